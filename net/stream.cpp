#include "net/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/text_encoding.h"

namespace quillet {

void TIdStream::WriteBuffer(const void* buffer, size_t count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    size_t n = Write(p, count);
    if (n == 0) throw EIdStreamError(u"Stream write error");
    p += n;
    count -= n;
  }
}

void TIdStream::ReadBuffer(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    size_t n = Read(p, count);
    if (n == 0) throw EIdStreamError(u"Stream read error");
    p += n;
    count -= n;
  }
}

int64_t TIdStream::CopyFrom(TIdStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  std::vector<uint8_t> chunk(size_t(std::min<int64_t>(count, 1 << 16)));
  int64_t left = count;
  while (left > 0) {
    size_t want = size_t(std::min<int64_t>(left, int64_t(chunk.size())));
    source.ReadBuffer(chunk.data(), want);
    WriteBuffer(chunk.data(), want);
    left -= int64_t(want);
  }
  return count;
}

size_t TIdMemoryStream::Read(void* buffer, size_t count) {
  if (FPosition >= FData.size()) return 0;
  size_t n = std::min(count, FData.size() - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, n);
  FPosition += n;
  return n;
}

size_t TIdMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  if (FPosition + count > FData.size()) FData.resize(FPosition + count);
  std::memcpy(FData.data() + FPosition, buffer, count);
  FPosition += count;
  return count;
}

int64_t TIdMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0
                 : origin == TSeekOrigin::soCurrent ? int64_t(FPosition)
                                                    : int64_t(FData.size());
  FPosition = size_t(std::max<int64_t>(0, base + offset));
  return int64_t(FPosition);
}

void TIdMemoryStream::SetSize(int64_t size) {
  FData.resize(size_t(std::max<int64_t>(0, size)));
  FPosition = std::min(FPosition, FData.size());
}

void TIdMemoryStream::Clear() {
  FData.clear();
  FPosition = 0;
}

static int OpenFlags(TFileMode mode) {
  switch (mode) {
    case TFileMode::fmOpenRead: return O_RDONLY;
    case TFileMode::fmOpenReadWrite: return O_RDWR;
    case TFileMode::fmCreate: return O_RDWR | O_CREAT | O_TRUNC;
    case TFileMode::fmCreateNew: return O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
  }
  return O_RDONLY;
}

TIdFileStream::TIdFileStream(const std::string& utf8Path, TFileMode mode) : FPath(utf8Path) {
  mode_t perms = mode == TFileMode::fmCreateNew ? 0600 : 0666;
  FHandle = ::open(utf8Path.c_str(), OpenFlags(mode) | O_CLOEXEC, perms);
  if (FHandle < 0) {
    int err = errno;
    const char16_t* what = (mode == TFileMode::fmCreate || mode == TFileMode::fmCreateNew)
                               ? u"Cannot create file \""
                               : u"Cannot open file \"";
    throw EIdStreamError(what + FromUtf8(utf8Path) + u"\". " + FromUtf8(std::strerror(err)));
  }
}

TIdFileStream::~TIdFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

size_t TIdFileStream::Read(void* buffer, size_t count) {
  for (;;) {
    ssize_t n = ::read(FHandle, buffer, count);
    if (n >= 0) return size_t(n);
    if (errno != EINTR) return 0;
  }
}

size_t TIdFileStream::Write(const void* buffer, size_t count) {
  for (;;) {
    ssize_t n = ::write(FHandle, buffer, count);
    if (n >= 0) return size_t(n);
    if (errno != EINTR) return 0;
  }
}

int64_t TIdFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
               : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                  : SEEK_END;
  off_t r = ::lseek(FHandle, off_t(offset), whence);
  return r < 0 ? -1 : int64_t(r);
}

int64_t TIdFileStream::Size() const {
  struct stat st {};
  if (::fstat(FHandle, &st) != 0) return -1;
  return int64_t(st.st_size);
}

void TIdFileStream::SetSize(int64_t size) {
  if (::ftruncate(FHandle, off_t(size)) != 0) throw EIdStreamError(u"Stream write error");
}

}  // namespace quillet
