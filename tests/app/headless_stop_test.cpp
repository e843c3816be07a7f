// Stopping the headless runner while a read is blocked: the real program, a scripted server
// that sends a message a byte at a time, and SIGTERM.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
  // The deadline is set once and the whole file is read again every 20 ms, so text written in two
  // parts is still found. A timeout of 0 gives false without a read.
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < end) {
    if (test::ReadFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(HeadlessStopTest, SigtermEndsABlockedReadAtOnceAndDropsTheSessionWithoutQuit) {
  const fs::path root = fs::temp_directory_path() / ("headless_stop_" + std::to_string(::getpid()));
  // A failed ASSERT returns before the remove_all at the end, so a folder left by an earlier
  // process with the same id is cleared first.
  fs::remove_all(root);
  fs::create_directories(root / "files");
  test::ScriptedPeer peer;
  peer.Transcript(
      "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: +OK\nC: PASS secret\nS: +OK\n"
      "C: STAT\nS: +OK 1 100\nC: LIST\nS: +OK\nS: .\nC: RETR 1\nS: +OK\nS: Subject: slow\n");
  // These 200 bytes hold no line end and come one at a time, which keeps the client waiting in the
  // middle of message 1.
  peer.Drip(std::string(200, 'x'), 250).ReadToEnd();
  peer.Start();
  test::WriteFile(root / "q.INI",
                  "[SERVER]\r\nHOST=127.0.0.1\r\nUSER=pilot\r\nPWD=secret\r\nPORT=" +
                      std::to_string(peer.Port()) + "\r\nSSL=\r\n[OPTIONS]\r\nATTACHMENTS=" +
                      (root / "files").string() + "\r\nPOLLINTERVAL=60\r\n");
  const fs::path out = root / "stdout.txt";
  const std::string settings = (root / "q.INI").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The program started by execl inherits this stdout, which is how the parent can follow it in
    // the file. On failure _exit ends the forked copy without running the test program's exit
    // handlers or flushing its copied buffers.
    if (!std::freopen(out.c_str(), "w", stdout)) ::_exit(126);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    ::execl(QUILLET_EXECUTABLE, "quillet", "--headless", "--settings", settings.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_TRUE(WaitForText(out, "Retreiving message 1", 20000));
  // The text shows that the fetch has begun; the pause gives the program time to settle into the
  // blocked read.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto signalled = Clock::now();
  ::kill(child, SIGTERM);
  int status = 0;
  // With WNOHANG waitpid returns 0 while the child runs, so the loop ends when the child has been
  // collected or after 30 seconds.
  while (::waitpid(child, &status, WNOHANG) == 0 &&
         Clock::now() - signalled < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
  if (!WIFEXITED(status)) ::kill(child, SIGKILL);
  ASSERT_TRUE(WIFEXITED(status)) << "still running after " << took.count() << " ms";
  // Within a second on a plain build; the margin is for sanitizer builds on a busy machine.
  EXPECT_LT(took.count(), 5000);
  std::printf("stopped %lld ms after SIGTERM\n", static_cast<long long>(took.count()));

  EXPECT_TRUE(peer.Finished());
  // A POP3 server carries out deletions only after QUIT, so a session dropped without it leaves
  // the mailbox as it was.
  EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos);
  const std::string log = test::ReadFile(root / "files" / "quillet.LOG");
  EXPECT_NE(log.find(": Stopped.\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("connection dropped without QUIT"), std::string::npos) << log;
  fs::remove_all(root);
}

}  // namespace
}  // namespace quillet::app
