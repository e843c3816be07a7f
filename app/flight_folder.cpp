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
    const int fd = ::openat(dir_fd_, temp_name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) RaiseErrno(errno);
  }
  RaiseErrno(EEXIST);
}

void FlightFolder::WriteAll(int fd, net::Stream& source) {
  source.SetPosition(0);
  char buffer[64 * 1024];
  for (;;) {
    const size_t got = source.Read(buffer, sizeof buffer);
    if (got == 0) return;
    size_t done = 0;
    while (done < got) {
      const ssize_t n = ::write(fd, buffer + done, got - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) RaiseErrno(errno);
      done += size_t(n);
    }
  }
}

void FlightFolder::Save(const std::string& name, net::Stream& source,
                        std::optional<std::time_t> mtime) {
  std::string temp_name;
  const int fd = OpenTemporary(temp_name);
  PendingFile file(dir_fd_, fd, temp_name);
  WriteAll(file.Fd(), source);
  if (mtime) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = *mtime;
    times[1].tv_nsec = 0;
    if (::futimens(file.Fd(), times) != 0) RaiseErrno(errno);
  }
  if (::fsync(file.Fd()) != 0) RaiseErrno(errno);
  file.Close();
  if (::renameat(dir_fd_, temp_name.c_str(), dir_fd_, name.c_str()) != 0) RaiseErrno(errno);
  file.Commit();
}

void FlightFolder::Sync() {
  if (::fsync(dir_fd_) != 0) RaiseErrno(errno);
}

}  // namespace quillet::app
