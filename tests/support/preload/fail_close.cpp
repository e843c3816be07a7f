// A library for LD_PRELOAD in tests: close() of a flight file being saved fails with EIO,
// the way network and quota-limited file systems report a late write error. It touches only
// descriptors of files named ".quillet-*" (the saver's temporary files) directly inside the
// folder that QUILLET_FAIL_CLOSE_DIR names; those are still closed, the failure is only
// reported. With QUILLET_FAIL_SYNCFS=1, every syncfs() fails with EIO as well (after it
// has flushed), as when the disk reports a write error. Built without sanitizers, so it can
// be preloaded into any build of the program.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool IsTemporaryFileInFolder(int fd) {
  const char* folder = std::getenv("QUILLET_FAIL_CLOSE_DIR");
  if (folder == nullptr || *folder == '\0') return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  const size_t folder_length = std::strlen(folder);
  if (std::strncmp(path, folder, folder_length) != 0 || path[folder_length] != '/') return false;
  const char* name = path + folder_length + 1;
  return std::strchr(name, '/') == nullptr && std::strncmp(name, ".quillet-", 9) == 0;
}

}  // namespace

extern "C" int close(int fd) {
  using CloseFunction = int (*)(int);
  static const auto real_close = reinterpret_cast<CloseFunction>(::dlsym(RTLD_NEXT, "close"));
  const bool fail = IsTemporaryFileInFolder(fd);
  const int result = real_close(fd);
  if (result != 0 || !fail) return result;
  errno = EIO;
  return -1;
}

extern "C" int syncfs(int fd) {
  using SyncfsFunction = int (*)(int);
  static const auto real_syncfs = reinterpret_cast<SyncfsFunction>(::dlsym(RTLD_NEXT, "syncfs"));
  const int result = real_syncfs(fd);
  const char* fail = std::getenv("QUILLET_FAIL_SYNCFS");
  if (result != 0 || fail == nullptr || std::strcmp(fail, "1") != 0) return result;
  errno = EIO;
  return -1;
}
