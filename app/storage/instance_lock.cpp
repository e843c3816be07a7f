#include "app/storage/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace quillet::app {

namespace {

// EWOULDBLOCK when another holds it; 0 when taken.
int TryLock(int fd) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? 0 : errno;
}

long ReadHolder(int fd) {
  char text[32] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

}  // namespace

InstanceLock::InstanceLock(const std::string& settings_file) {
  // Never through a link: the lock file is made here, 0600, or opened as it is.
  bool own_file = true;
  fd_ = ::open((settings_file + ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    own_file = false;
    fd_ = ::open(settings_file.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd_ < 0) return;
  const int error = TryLock(fd_);
  if (error == 0) {
    if (own_file) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      if (::ftruncate(fd_, 0) == 0 && ::pwrite(fd_, pid.data(), pid.size(), 0) < 0) {
        // The number only helps the message of a second start; the lock holds without it.
      }
    }
    return;
  }
  // A file system without locks (ENOLCK) holds nothing back.
  in_use_ = error == EWOULDBLOCK;
  if (in_use_ && own_file) holder_ = ReadHolder(fd_);
  ::close(fd_);
  fd_ = -1;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quillet::app
