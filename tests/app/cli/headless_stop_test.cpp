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
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <vector>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/file_contents.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/wait_until.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;


// A settings file for the peer, in a fresh folder under the temporary folder.
class HeadlessRun {
 public:
  HeadlessRun(const std::string& name, uint16_t port, int poll_interval,
              const std::string& password = "secret")
      : root_(fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "files");
    test::WritePrivateFile(
        root_ / "q.INI",
        "[SERVER]\r\nHOST=127.0.0.1\r\nUSER=pilot\r\nPWD=" + password +
            "\r\nPORT=" + std::to_string(port) + "\r\nSECURITY=none\r\n[OPTIONS]\r\nATTACHMENTS=" +
            (root_ / "files").string() + "\r\nPOLLINTERVAL=" + std::to_string(poll_interval) +
            "\r\n");
  }
  ~HeadlessRun() {
    if (child_ > 0 && !exited_) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  // Starts `quillet --headless` (or the options given) with its standard output on
  // stdout_fd, and its standard error too when stderr_fd is one; journal is the value of
  // JOURNAL_STREAM, none when empty.
  void Start(int stdout_fd, std::vector<std::string> options = {"--headless"},
             int stderr_fd = -1, const std::string& journal = "") {
    const std::string settings = (root_ / "q.INI").string();
    std::vector<std::string> args = {"quillet"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--settings", settings});
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::dup2(stdout_fd, STDOUT_FILENO);
      if (stderr_fd >= 0) ::dup2(stderr_fd, STDERR_FILENO);
      if (!journal.empty()) ::setenv("JOURNAL_STREAM", journal.c_str(), 1);
      // A user who allows core files, in a folder where one would land.
      const rlimit any_core{RLIM_INFINITY, RLIM_INFINITY};
      ::setrlimit(RLIMIT_CORE, &any_core);
      if (::chdir(root_.c_str()) != 0) ::_exit(126);
      ::signal(SIGPIPE, SIG_DFL);  // as a shell starts it, whatever this process does
      ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
      std::vector<char*> argv;
      for (std::string& arg : args)
        argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(QUILLET_EXECUTABLE, argv.data());
      ::_exit(127);
    }
  }
  // Sends the signal; the time until the program ended, or nothing when it did not within
  // 30 s.
  std::optional<std::chrono::milliseconds> Stop(int signal = SIGTERM) {
    const auto signalled = Clock::now();
    ::kill(child_, signal);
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
  fs::path Folder() const { return root_ / "files"; }
  fs::path Root() const { return root_; }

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
  ASSERT_TRUE(test::WaitForTextInFile(run.Log(), "Retreiving message 1", 1, 20000));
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

// timeout(1), cron and Ctrl+C stop --once as a service manager stops --headless: the
// session dropped without QUIT, the pending file of the attachment under way removed,
// "Stopped." in the log, and an exit status of its own.
TEST(HeadlessStopTest, SigtermOrSigintEndsOnceCleanlyWithExitFive) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    test::ScriptedPeer peer;
    peer.Transcript(
        "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: +OK\nC: PASS secret\nS: +OK\n"
        "C: STAT\nS: +OK 1 5000\nC: LIST\nS: +OK\nS: 1 5000\nS: .\nC: RETR 1\nS: +OK\n"
        "S: Subject: slow\nS: MIME-Version: 1.0\nS: Content-Type: multipart/mixed; boundary=b\n"
        "S: \nS: --b\nS: Content-Type: application/octet-stream\n"
        "S: Content-Disposition: attachment; filename=SLOW.IGC\n"
        "S: Content-Transfer-Encoding: base64\nS: \n");
    peer.Drip(std::string(4000, 'Q') + "\r\n", 250).ReadToEnd();
    peer.Start();
    HeadlessRun run("once_stop", peer.Port(), 60);
    const int out = ::open("/dev/null", O_WRONLY);
    run.Start(out, {"--once"});
    ::close(out);
    ASSERT_TRUE(test::WaitForTextInFile(run.Log(), "Retreiving message 1", 1, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const bool pending = std::any_of(fs::directory_iterator(run.Folder()), fs::directory_iterator(),
                                     [](const auto& e) { return e.path().extension() == ".part"; });
    const std::optional<std::chrono::milliseconds> took = run.Stop(signal);
    ASSERT_TRUE(took.has_value()) << "still running 30 s after the signal";
    ASSERT_TRUE(WIFEXITED(run.Status())) << "ended by signal " << WTERMSIG(run.Status());
    EXPECT_EQ(WEXITSTATUS(run.Status()), 5);
    EXPECT_TRUE(peer.Finished());
    EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos);
    EXPECT_EQ(peer.Received().find("DELE"), std::string::npos);
    EXPECT_TRUE(pending) << "the attachment was not under way when the signal came";
    for (const auto& entry : fs::directory_iterator(run.Folder()))
      EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    const std::string log = test::ReadFile(run.Log());
    EXPECT_NE(log.find(": Stopped.\r\n"), std::string::npos) << log;
    // Every line of the log is an entry of its own, with its time stamp.
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(std::regex_search(line, std::regex(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d: )")))
          << line;
  }
}

// Under systemd the journal reads the priority at each line's start; the cycle's error is in
// the echo, so it is not written to standard error again. --quiet leaves out the cycles that
// did nothing.
TEST(HeadlessStopTest, TheJournalGetsPrioritiesAndEachErrorOnceAndQuietCyclesStayOut) {
  const std::string empty_session =
      "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: +OK\nC: PASS secret\nS: +OK\n"
      "C: STAT\nS: +OK 0 0\nC: QUIT\nS: +OK\n";
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "every cycle");
    test::ScriptedPeer peer;
    peer.Transcript(empty_session).Close();
    peer.Transcript("S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: -ERR [SYS/PERM] gone\n")
        .ReadToEnd();
    peer.Start();
    HeadlessRun run("journal", peer.Port(), 1);
    const fs::path journal = run.Root() / "journal.txt";
    const int out = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    struct stat info {};
    ASSERT_EQ(::fstat(out, &info), 0);
    std::vector<std::string> options = {"--headless"};
    if (quiet) options.push_back("--quiet");
    run.Start(out, options, out,
              std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino));
    ::close(out);
    ASSERT_TRUE(test::WaitForTextInFile(journal, "gone", 1, 20000));
    ASSERT_TRUE(run.Stop().has_value());
    const std::string text = test::ReadFile(journal);
    EXPECT_NE(text.find("<3>"), std::string::npos) << text;
    std::istringstream lines(text);
    int errors = 0;
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(std::regex_search(line, std::regex("^<[346]>"))) << line;
      if (line.find("gone") != std::string::npos) {
        ++errors;
        EXPECT_TRUE(line.starts_with("<3>")) << line;
      }
    }
    EXPECT_EQ(errors, 1) << text;
    // The empty first cycle is echoed only without --quiet; the failed one always.
    EXPECT_EQ(text.find("<6>") != std::string::npos && text.find(": DONE") != std::string::npos,
              !quiet)
        << text;
    EXPECT_NE(text.find("<6>"), std::string::npos) << text;  // the failed cycle's other lines
  }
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

  ASSERT_TRUE(test::WaitForTextInFile(run.Log(), ": DONE\r\n", 3, 20000));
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
  ASSERT_TRUE(test::WaitForTextInFile(run.Log(), "Connection refused.", 2, 20000));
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
  ASSERT_TRUE(test::WaitForTextInFile(run.Log(), "POP connect", 1, 20000));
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
