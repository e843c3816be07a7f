// Stopping the headless runner while a read is blocked: the real program, a scripted server
// that sends a message a byte at a time, and SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/file_contents.h"
#include "tests/support/scripted_peer.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Waits up to timeout_ms for text to show in the file; whether it did.
bool WaitForText(const fs::path& file, const std::string& text, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (test::ReadFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Waits up to timeout_ms for text to show count times in the file; whether it did.
bool WaitForCount(const fs::path& file, const std::string& text, int count, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    const std::string data = test::ReadFile(file);
    int seen = 0;
    for (size_t at = data.find(text); at != std::string::npos; at = data.find(text, at + 1))
      ++seen;
    if (seen >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A settings file for the peer, in a fresh folder under the temporary folder.
class HeadlessRun {
 public:
  HeadlessRun(const std::string& name, uint16_t port, int poll_interval,
              const std::string& password = "secret")
      : root_(fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "files");
    test::WritePrivateFile(
        root_ / "q.INI", "[SERVER]\r\nHOST=127.0.0.1\r\nUSER=pilot\r\nPWD=" + password +
                             "\r\nPORT=" + std::to_string(port) +
                             "\r\nSSL=\r\n[OPTIONS]\r\nATTACHMENTS=" + (root_ / "files").string() +
                             "\r\nPOLLINTERVAL=" + std::to_string(poll_interval) + "\r\n");
  }
  ~HeadlessRun() {
    if (child_ > 0 && !exited_) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  // Starts `quillet --headless` with its standard output on stdout_fd.
  void Start(int stdout_fd) {
    const std::string settings = (root_ / "q.INI").string();
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::dup2(stdout_fd, STDOUT_FILENO);
      // A user who allows core files, in a folder where one would land.
      const rlimit any_core{RLIM_INFINITY, RLIM_INFINITY};
      ::setrlimit(RLIMIT_CORE, &any_core);
      if (::chdir(root_.c_str()) != 0) ::_exit(126);
      ::signal(SIGPIPE, SIG_DFL);  // as a shell starts it, whatever this process does
      ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
      ::execl(QUILLET_EXECUTABLE, "quillet", "--headless", "--settings", settings.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // Sends SIGTERM; the time until the program ended, or nothing when it did not within 30 s.
  std::optional<std::chrono::milliseconds> Stop() {
    const auto signalled = Clock::now();
    ::kill(child_, SIGTERM);
    while (Clock::now() - signalled < std::chrono::seconds(30)) {
      if (::waitpid(child_, &status_, WNOHANG) == child_) {
        exited_ = true;
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  // Ends the program with signal and waits for it; whether it ended.
  bool Kill(int signal) {
    ::kill(child_, signal);
    exited_ = ::waitpid(child_, &status_, 0) == child_;
    return exited_;
  }
  int Status() const { return status_; }
  pid_t Pid() const { return child_; }
  // Files whose name starts with "core" where the program ran.
  int CoreFiles() const {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(root_))
      count += entry.path().filename().string().rfind("core", 0) == 0 ? 1 : 0;
    return count;
  }
  fs::path Log() const { return root_ / "files" / "quillet.LOG"; }

 private:
  fs::path root_;
  pid_t child_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

TEST(HeadlessStopTest, SigtermEndsABlockedReadAtOnceAndDropsTheSessionWithoutQuit) {
  test::ScriptedPeer peer;
  peer.Transcript(
      "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: +OK\nC: PASS secret\nS: +OK\n"
      "C: STAT\nS: +OK 1 100\nC: LIST\nS: +OK\nS: .\nC: RETR 1\nS: +OK\nS: Subject: slow\n");
  peer.Drip(std::string(200, 'x'), 250).ReadToEnd();
  peer.Start();
  HeadlessRun run("headless_stop", peer.Port(), 60);
  const int out = ::open("/dev/null", O_WRONLY);
  run.Start(out);
  ::close(out);
  ASSERT_TRUE(WaitForText(run.Log(), "Retreiving message 1", 20000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::optional<std::chrono::milliseconds> took = run.Stop();
  ASSERT_TRUE(took.has_value()) << "still running 30 s after SIGTERM";
  // Within a second on a plain build; the margin is for sanitizer builds on a busy machine.
  EXPECT_LT(took->count(), 5000);
  std::printf("stopped %lld ms after SIGTERM\n", static_cast<long long>(took->count()));
  EXPECT_TRUE(WIFEXITED(run.Status()));

  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos);
  const std::string log = test::ReadFile(run.Log());
  EXPECT_NE(log.find(": Stopped.\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("connection dropped without QUIT"), std::string::npos) << log;
}

// `quillet --headless | head -1`: once the reader has gone, polling goes on without the echo
// and the program still ends cleanly on SIGTERM.
TEST(HeadlessStopTest, AClosedStandardOutputEndsTheEchoNotThePolling) {
  const std::string empty_session =
      "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: +OK\nC: PASS secret\nS: +OK\n"
      "C: STAT\nS: +OK 0 0\nC: QUIT\nS: +OK\n";
  test::ScriptedPeer peer;
  for (int i = 0; i < 3; ++i)
    peer.Transcript(empty_session).Close();
  peer.Start();
  HeadlessRun run("headless_pipe", peer.Port(), 1);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);  // the child keeps no read end open
  run.Start(pipe_fds[1]);
  ::close(pipe_fds[1]);
  char first = 0;
  ASSERT_EQ(::read(pipe_fds[0], &first, 1), 1);  // the reader takes a little, then goes
  ::close(pipe_fds[0]);

  ASSERT_TRUE(WaitForCount(run.Log(), ": DONE\r\n", 3, 20000));
  const std::optional<std::chrono::milliseconds> took = run.Stop();
  ASSERT_TRUE(took.has_value());
  ASSERT_TRUE(WIFEXITED(run.Status())) << "ended by signal " << WTERMSIG(run.Status());
  EXPECT_EQ(WEXITSTATUS(run.Status()), 0);
  EXPECT_TRUE(peer.Finished());
}

// A service that only ever failed must not look like a clean stop to its manager.
TEST(HeadlessStopTest, StoppedAfterOnlyFailuresExitsWithTheLastCyclesCode) {
  HeadlessRun run("headless_failing", test::RefusedPort(), 1);
  const int out = ::open("/dev/null", O_WRONLY);
  run.Start(out);
  ::close(out);
  ASSERT_TRUE(WaitForCount(run.Log(), "Connection refused.", 2, 20000));
  ASSERT_TRUE(run.Stop().has_value());
  ASSERT_TRUE(WIFEXITED(run.Status()));
  EXPECT_EQ(WEXITSTATUS(run.Status()), 1);
}

// The process holds the password in memory: a crash, or a user's SIGABRT, must not leave it
// in a core file.
TEST(HeadlessStopTest, NoCoreFileIsWrittenWhileACycleRuns) {
  test::SilentListener server;
  HeadlessRun run("headless_core", server.Port(), 60);
  const int out = ::open("/dev/null", O_WRONLY);
  run.Start(out);
  ::close(out);
  ASSERT_TRUE(WaitForText(run.Log(), "POP connect", 20000));
  ASSERT_TRUE(run.Kill(SIGABRT));
  ASSERT_TRUE(WIFSIGNALED(run.Status()));
  EXPECT_EQ(WTERMSIG(run.Status()), SIGABRT);
  EXPECT_FALSE(WCOREDUMP(run.Status()));
  EXPECT_EQ(run.CoreFiles(), 0);
}

// How often needle occurs in the readable memory of process pid (root only: the program is
// not dumpable, so only a privileged reader may look). Mappings larger than any heap of this
// program (a sanitizer's shadow memory) are passed over.
int CountInMemory(pid_t pid, const std::string& needle) {
  constexpr unsigned long kLargestMapping = 1ul << 30;
  constexpr size_t kChunk = 1 << 20;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  if (mem < 0) return -1;
  int count = 0;
  std::string data;
  for (std::string line; std::getline(maps, line);) {
    unsigned long begin = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) != 3 || perms[0] != 'r' ||
        end - begin > kLargestMapping || line.find("[vvar]") != std::string::npos) {
      continue;
    }
    // In chunks that overlap by less than the needle, so that each find is counted once.
    for (unsigned long at = begin; at < end; at += kChunk) {
      data.resize(std::min<size_t>(kChunk + needle.size() - 1, end - at));
      const ssize_t n = ::pread(mem, data.data(), data.size(), off_t(at));
      if (n <= 0) break;
      data.resize(size_t(n));
      for (size_t hit = data.find(needle); hit != std::string::npos && hit < kChunk;
           hit = data.find(needle, hit + 1)) {
        ++count;
      }
    }
  }
  ::close(mem);
  return count;
}

// Once logged in, the program keeps no copy of the password in its memory but the one it
// needs for the next cycle: the settings file's bytes, the client's copy and the command
// that carried it are wiped, in use or freed.
TEST(HeadlessStopTest, NoCopyOfThePasswordIsLeftInMemoryAfterLogin) {
  if (::geteuid() != 0) GTEST_SKIP() << "reading another process's memory needs root";
  const std::string password = "pw-Zq8rT3vLx0Nc5mKe2Wj7Hy4Fb9Gd1Sa6Up";
  std::string utf16;
  for (char c : password) {
    utf16 += c;
    utf16 += '\0';
  }
  test::ScriptedPeer peer;
  peer.Transcript("S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: +OK\nC: PASS " + password +
                  "\nS: +OK\nC: STAT\n");
  peer.Wait(4000).Close();
  peer.Start();
  HeadlessRun run("headless_memory", peer.Port(), 60, password);
  const int out = ::open("/dev/null", O_WRONLY);
  run.Start(out);
  ::close(out);
  for (int i = 0; i < 1000 && peer.Received().find("STAT") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(peer.Received().find("STAT"), std::string::npos);
  EXPECT_EQ(CountInMemory(run.Pid(), password), 0) << "UTF-8 copies";
  // The one copy the runner keeps for its next cycles, in wiped memory.
  EXPECT_EQ(CountInMemory(run.Pid(), utf16), 1) << "UTF-16 copies";
  run.Kill(SIGKILL);
  EXPECT_TRUE(peer.Finished());
}

}  // namespace
}  // namespace quillet::app
