/*
 * Finds the test servers through environment variables and handles their mailbox directly as
 * Maildir files, without going through POP3. FindDovecotServers yields the settings that the other
 * functions take. Tests can thus deliver mail, empty the mailbox and count what is left
 * independently of the client under test. MailboxLock keeps processes that share the mailbox apart
 * for as long as each holds one.
 */
#include "tests/support/dovecot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quillet::test {

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one look the same to callers.
  return value ? value : "";
}

uint16_t PortEnv(const char* name) {
  // atoi gives 0 for empty or non-numeric text, and a value out of range such as 70000 also
  // becomes 0, so 0 stands for "no port".
  int port = std::atoi(Env(name).c_str());
  return port > 0 && port < 65536 ? uint16_t(port) : 0;
}

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// A name no other delivery uses: the Maildir convention of time, process and a counter.
std::string UniqueName() {
  static std::atomic<unsigned> counter{0};
  // The process id separates test processes and the counter separates deliveries within one
  // second, as in "1700000000.Q42_0.quillet-test".
  return std::to_string(::time(nullptr)) + ".Q" + std::to_string(::getpid()) + "_" +
         std::to_string(counter++) + ".quillet-test";
}

void WriteAll(int fd, const uint8_t* data, size_t count, const std::string& path) {
  while (count > 0) {
    ssize_t n = ::write(fd, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail("cannot write", path);
    }
    // write may take less than asked: if 600 of 1000 bytes go out, the loop continues with the
    // remaining 400.
    data += n;
    count -= size_t(n);
  }
}

int CountIn(const fs::path& dir) {
  int count = 0;
  std::error_code ec;
  // With the error code overload a directory that cannot be opened gives an empty range, so the
  // count is 0 instead of an exception.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) ++count;
  }
  return count;
}

}  // namespace

std::optional<DovecotServers> FindDovecotServers() {
  DovecotServers servers;
  servers.host = Env("QUILLET_POP3_HOST");
  servers.host6 = Env("QUILLET_POP3_HOST6");
  servers.plain_port = PortEnv("QUILLET_POP3_PORT");
  servers.tls_port = PortEnv("QUILLET_POP3S_PORT");
  servers.untrusted_port = PortEnv("QUILLET_POP3S_UNTRUSTED_PORT");
  servers.wrong_name_port = PortEnv("QUILLET_POP3S_WRONGNAME_PORT");
  servers.tls13_port = PortEnv("QUILLET_POP3S_TLS13_PORT");
  servers.weak_port = PortEnv("QUILLET_POP3S_WEAK_PORT");
  servers.no_stls_port = PortEnv("QUILLET_POP3_NOSTLS_PORT");
  servers.user = Env("QUILLET_POP3_USER");
  servers.password = Env("QUILLET_POP3_PASSWORD");
  servers.maildir = Env("QUILLET_POP3_MAILDIR");
  servers.ca_file = Env("QUILLET_TEST_CA_FILE");
  servers.server_cert_file = Env("QUILLET_TEST_SERVER_CERT");
  servers.server_key_file = Env("QUILLET_TEST_SERVER_KEY");
  servers.log_dir = Env("QUILLET_SERVERS_DIR") + "/log";
  // One missing value makes the whole set unavailable. The password, IPv6 host, certificate files
  // and log directory are not checked here, so they may be unset in a returned result.
  if (servers.host.empty() || servers.plain_port == 0 || servers.tls_port == 0 ||
      servers.untrusted_port == 0 || servers.wrong_name_port == 0 || servers.tls13_port == 0 ||
      servers.weak_port == 0 || servers.no_stls_port == 0 || servers.user.empty() ||
      servers.maildir.empty() || !fs::is_directory(fs::path(servers.maildir) / "new")) {
    return std::nullopt;
  }
  return servers;
}

MailboxLock::MailboxLock(const DovecotServers& servers) {
  // The lock file lies beside the Maildir, not in it, so emptying or counting the mailbox does not
  // touch it.
  const std::string path = (fs::path(servers.maildir).parent_path() / "quillet-test.lock").string();
  handle_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (handle_ < 0) Fail("cannot open", path);
  while (::flock(handle_, LOCK_EX) != 0) {
    // A signal merely restarts the wait. On other errors the descriptor is closed by hand, since
    // the destructor does not run for an object whose constructor throws.
    if (errno != EINTR) {
      ::close(handle_);
      Fail("cannot lock", path);
    }
  }
}

MailboxLock::~MailboxLock() {
  // Closing the descriptor releases the lock; the file stays for the next user.
  if (handle_ >= 0) ::close(handle_);
}

void PutMessage(const DovecotServers& servers, const std::vector<uint8_t>& message) {
  const fs::path maildir(servers.maildir);
  const std::string name = UniqueName();
  // The message is written under tmp and then renamed into new, so the server does not pick up a
  // half-written file.
  const std::string temp = (maildir / "tmp" / name).string();
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot create", temp);
  try {
    WriteAll(fd, message.data(), message.size(), temp);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  // When the tests run as root the server reads mail as the Maildir's owner instead.
  struct stat owner {};
  // The change of owner comes last in the condition, so it is tried only when running as root on a
  // Maildir owned by someone else. It happens before the rename, so the file is readable to the
  // server once it appears in new.
  if (::stat(servers.maildir.c_str(), &owner) == 0 && ::geteuid() == 0 && owner.st_uid != 0 &&
      ::fchown(fd, owner.st_uid, owner.st_gid) != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    Fail("cannot hand over", temp);
  }
  ::close(fd);
  const std::string final = (maildir / "new" / name).string();
  if (::rename(temp.c_str(), final.c_str()) != 0) {
    ::unlink(temp.c_str());
    Fail("cannot deliver", final);
  }
}

void PutMessage(const DovecotServers& servers, std::string_view message) {
  PutMessage(servers, std::vector<uint8_t>(message.begin(), message.end()));
}

void EmptyMailbox(const DovecotServers& servers) {
  const fs::path maildir(servers.maildir);
  // Messages are found in new before the server has taken note of them and in cur afterwards, so
  // both are cleared.
  for (const char* sub : {"new", "cur"}) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(maildir / sub, ec)) {
      // A file that has vanished in the meantime is no error for remove.
      if (entry.is_regular_file()) fs::remove(entry.path(), ec);
    }
  }
}

int CountMessages(const DovecotServers& servers) {
  const fs::path maildir(servers.maildir);
  // A session can move messages from new to cur, so just the sum stays steady while none is added
  // or deleted.
  return CountIn(maildir / "new") + CountIn(maildir / "cur");
}

std::string ServerLog(const DovecotServers& servers, std::string_view instance) {
  std::ifstream file(fs::path(servers.log_dir) / (std::string(instance) + ".log"),
                     std::ios::binary);
  // A log that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace quillet::test
