/*
 * Moves bytes between streams held in memory or in files. Read and Write may transfer less than
 * asked, and the base class builds the all-or-error forms ReadBuffer, WriteBuffer and CopyFrom on
 * top of them by looping. The file stream reports a failed read or write as 0 bytes, which those
 * loops turn into StreamError. Reads and writes share one position per stream.
 */
#include "net/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/text_encoding.h"

namespace quillet::net {

void Stream::WriteBuffer(const void* buffer, size_t count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    size_t n = Write(p, count);
    // Zero means no progress; without this exit the loop would repeat the same call forever.
    if (n == 0) throw StreamError(u"Stream write error");
    p += n;
    count -= n;
  }
}

void Stream::ReadBuffer(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    size_t n = Read(p, count);
    if (n == 0) throw StreamError(u"Stream read error");
    p += n;
    count -= n;
  }
}

int64_t Stream::CopyFrom(Stream& source, int64_t count) {
  if (count == 0) {
    // A count of 0 rewinds the source, so its current position is ignored; the destination keeps
    // its own position.
    source.SetPosition(0);
    count = source.Size();
  }
  // The buffer is capped at 64 KiB: a count of 100000 is copied as 65536 and then 34464 bytes.
  std::vector<uint8_t> chunk(size_t(std::min<int64_t>(count, 1 << 16)));
  int64_t left = count;
  while (left > 0) {
    size_t want = size_t(std::min<int64_t>(left, int64_t(chunk.size())));
    // A source that ends early raises here, and the blocks copied before that stay written.
    source.ReadBuffer(chunk.data(), want);
    WriteBuffer(chunk.data(), want);
    left -= int64_t(want);
  }
  return count;
}

size_t MemoryStream::Read(void* buffer, size_t count) {
  if (position_ >= data_.size()) return 0;
  size_t n = std::min(count, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

size_t MemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  // Growing also fills a gap left by seeking past the end: with 4 bytes stored and position 10,
  // writing 2 bytes gives size 12 and zeros at offsets 4 to 9.
  if (position_ + count > data_.size()) data_.resize(position_ + count);
  std::memcpy(data_.data() + position_, buffer, count);
  position_ += count;
  return count;
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t base = origin == SeekOrigin::kBeginning ? 0
                 : origin == SeekOrigin::kCurrent ? int64_t(position_)
                                                  : int64_t(data_.size());
  // The position is held at 0 from below but may lie beyond the end, where Read returns 0.
  position_ = size_t(std::max<int64_t>(0, base + offset));
  return int64_t(position_);
}

void MemoryStream::SetSize(int64_t size) {
  data_.resize(size_t(std::max<int64_t>(0, size)));
  // Shrinking pulls the position back to the new end; growing leaves it alone.
  position_ = std::min(position_, data_.size());
}

void MemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

static int OpenFlags(FileMode mode) {
  switch (mode) {
    case FileMode::kOpenRead:
      return O_RDONLY;
    case FileMode::kOpenReadWrite:
      return O_RDWR;
    case FileMode::kCreate:
      return O_RDWR | O_CREAT | O_TRUNC;
    case FileMode::kCreateNew:
      // With O_EXCL a name that already exists fails the open, even when it is a symbolic link.
      return O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
  }
  return O_RDONLY;
}

FileStream::FileStream(const std::string& utf8_path, FileMode mode) : path_(utf8_path) {
  // These bits matter just when the open creates the file, and the process umask still narrows
  // them.
  mode_t perms = mode == FileMode::kCreateNew ? 0600 : 0666;
  handle_ = ::open(utf8_path.c_str(), OpenFlags(mode) | O_CLOEXEC, perms);
  if (handle_ < 0) {
    // errno is saved first because building the message may call functions that change it.
    int err = errno;
    const char16_t* what = (mode == FileMode::kCreate || mode == FileMode::kCreateNew)
                               ? u"Cannot create file \""
                               : u"Cannot open file \"";
    throw StreamError(what + FromUtf8(utf8_path) + u"\". " + FromUtf8(std::strerror(err)));
  }
}

FileStream::~FileStream() {
  if (handle_ >= 0) ::close(handle_);
}

size_t FileStream::Read(void* buffer, size_t count) {
  for (;;) {
    ssize_t n = ::read(handle_, buffer, count);
    if (n >= 0) return size_t(n);
    // A call interrupted by a signal before it moved data is repeated; other errors end as 0.
    if (errno != EINTR) return 0;
  }
}

size_t FileStream::Write(const void* buffer, size_t count) {
  for (;;) {
    ssize_t n = ::write(handle_, buffer, count);
    if (n >= 0) return size_t(n);
    if (errno != EINTR) return 0;
  }
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::kBeginning ? SEEK_SET
               : origin == SeekOrigin::kCurrent ? SEEK_CUR
                                                : SEEK_END;
  off_t r = ::lseek(handle_, off_t(offset), whence);
  return r < 0 ? -1 : int64_t(r);
}

int64_t FileStream::Size() const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) return -1;
  return int64_t(st.st_size);
}

void FileStream::SetSize(int64_t size) {
  if (::ftruncate(handle_, off_t(size)) != 0) throw StreamError(u"Stream write error");
}

}  // namespace quillet::net
