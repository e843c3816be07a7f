/*
 * Writes each file under a temporary name and renames it into place once its bytes are flushed.
 * Save ties the steps together: OpenTemporary creates the file, PendingFile looks after its
 * descriptor and name, and DescriptorStream lets the writer fill it. Names are resolved against
 * dir_fd_, which the constructor opens and the destructor closes, so they stay with that folder
 * even if it is renamed meanwhile. Sync is a step of its own, which the caller runs after its
 * saves.
 */
#include "app/flight_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "net/text_encoding.h"

namespace quillet::app {

namespace {

[[noreturn]] void RaiseErrno(int error) {
  throw SaveError(net::FromUtf8(std::strerror(error)));
}

// Closes a descriptor and removes the temporary file unless the save got as far as the
// rename.
class PendingFile {
 public:
  PendingFile(int dir_fd, int fd, std::string name)
      : dir_fd_(dir_fd), fd_(fd), name_(std::move(name)) {}
  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlinkat(dir_fd_, name_.c_str(), 0);
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int Fd() const { return fd_; }
  // A failing close() is where network and quota-limited file systems report late write
  // errors, so its result counts.
  void Close() {
    // fd_ is cleared before the call so that the destructor does not close the same number again
    // when this raises; by then another thread could own it.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) RaiseErrno(errno);
  }
  void Commit() { committed_ = true; }

 private:
  int dir_fd_;
  int fd_;
  std::string name_;
  bool committed_ = false;
};

// The new file as a stream that only takes writes, each one checked.
class DescriptorStream : public net::Stream {
 public:
  explicit DescriptorStream(int fd) : fd_(fd) {}
  size_t Read(void*, size_t) override { throw net::StreamError(u"A file being saved is not read"); }
  size_t Write(const void* buffer, size_t count) override {
    for (;;) {
      const ssize_t n = ::write(fd_, buffer, count);
      // The count can be less than was asked for and is returned as it is; only a call interrupted
      // by a signal is repeated here.
      if (n >= 0) return size_t(n);
      if (errno != EINTR) RaiseErrno(errno);
    }
  }
  int64_t Seek(int64_t, net::SeekOrigin) override {
    throw net::StreamError(u"A file being saved cannot seek");
  }
  int64_t Size() const override { throw net::StreamError(u"A file being saved has no size yet"); }
  void SetSize(int64_t) override { throw net::StreamError(u"A file being saved has no size yet"); }

 private:
  int fd_;
};

}  // namespace

FlightFolder::FlightFolder(const std::string& path) {
  dir_fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) RaiseErrno(errno);
}

FlightFolder::~FlightFolder() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

int FlightFolder::OpenTemporary(std::string& temp_name) {
  static thread_local std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_name = ".quillet-" + std::to_string(random() % 1000000000u) + ".part";
    // O_EXCL makes an existing name, even a dangling link, fail with EEXIST, so no other file is
    // opened by chance. Only that error is worth another random name.
    const int fd = ::openat(dir_fd_, temp_name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) RaiseErrno(errno);
  }
  RaiseErrno(EEXIST);
}

void FlightFolder::Save(const std::string& name, const Writer& write,
                        std::optional<std::time_t> mtime) {
  std::string temp_name;
  const int fd = OpenTemporary(temp_name);
  PendingFile file(dir_fd_, fd, temp_name);
  DescriptorStream stream(file.Fd());
  write(stream);
  if (mtime) {
    struct timespec times[2];
    // UTIME_OMIT leaves the access time alone. The times are set after the writer is done, because
    // a later write would move the modification time again.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = *mtime;
    times[1].tv_nsec = 0;
    if (::futimens(file.Fd(), times) != 0) RaiseErrno(errno);
  }
  // Flush and close come before the rename, so a late write error still leaves an older file of
  // that name untouched.
  if (::fsync(file.Fd()) != 0) RaiseErrno(errno);
  file.Close();
  if (::renameat(dir_fd_, temp_name.c_str(), dir_fd_, name.c_str()) != 0) RaiseErrno(errno);
  // From here on the temporary name is gone; on any earlier exception the destructor of file
  // unlinks it.
  file.Commit();
}

void FlightFolder::Save(const std::string& name, net::Stream& source,
                        std::optional<std::time_t> mtime) {
  Save(
      name, [&source](net::Stream& file) { file.CopyFrom(source, 0); }, mtime);
}

void FlightFolder::Sync() {
  if (::fsync(dir_fd_) != 0) RaiseErrno(errno);
}

void FlightFolder::Remove(const std::string& name) {
  if (::unlinkat(dir_fd_, name.c_str(), 0) != 0 && errno != ENOENT) RaiseErrno(errno);
}

}  // namespace quillet::app
