/*
 * Reads a state file whole or not at all, and checks the fields that its lines are built from. The
 * checks also keep the format sound: an accepted id or digest holds no space or line break, so it
 * can be split off at blanks.
 */
#include "app/storage/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quillet::app {

namespace {

constexpr size_t kMaxUniqueIdLength = 70;
constexpr size_t kDigestLength = 64;

}  // namespace

StateFileText ReadStateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return {errno == ENOENT ? StateFileRead::kMissing : StateFileRead::kUnreadable, {}};
  }
  StateFileText file{StateFileRead::kRead, {}};
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    // Tested before the append, so text never grows past the limit; what was read so far is
    // dropped.
    if (n < 0 || file.text.size() + size_t(n) > kMaxStateFileSize) {
      file = {StateFileRead::kUnreadable, {}};
      break;
    }
    file.text.append(chunk, size_t(n));
  }
  ::close(fd);
  return file;
}

std::string AccountLine(const std::string& account) {
  std::string line = "account " + account;
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = '?';
  }
  return line;
}

bool IsUniqueId(const std::string& text) {
  if (text.empty() || text.size() > kMaxUniqueIdLength) return false;
  for (char c : text) {
    // Bytes above 0x7F fail whether char is signed (below 0x21) or not.
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

bool IsHeaderDigest(const std::string& text) {
  if (text.size() != kDigestLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace quillet::app
