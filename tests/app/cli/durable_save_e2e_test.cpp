// The deletion contract on real files, against the real program: `quillet --once` fetches
// from the scripted peer, and a flight may be deleted on the server only once its file is
// complete on stable storage.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_contents.h"
#include "tests/support/log_lines.h"
#include "tests/support/mime_message.h"
#include "tests/support/once_process.h"
#include "tests/support/retr_data.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_folder.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;
using test::ScriptedPeer;

const std::regex kStamp(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d: )");

// A flight file of random bytes, so that a file of zeros or of old blocks cannot pass.
std::string RandomFlight(size_t size) {
  std::mt19937 random(20160514);
  std::string bytes(size, '\0');
  for (char& c : bytes)
    c = char(random());
  return bytes;
}

// The exit status of a shell command, its output thrown away.
int Shell(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DurableSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::FreshTestFolder("durable_save_");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // One message with the flight in it; it is deleted only when delete_it.
  void Serve(ScriptedPeer& peer, const std::string& flight, bool delete_it) {
    const std::string message = test::MimeMessage(
        "Subject: flight\r\nDate: Sat, 14 May 2016 17:55:03 +0000\r\n", {}, {{kName, flight}});
    peer.Transcript(
        "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: +OK\nC: PASS secret\nS: +OK\n");
    peer.Transcript("C: STAT\nS: +OK 1 100\nC: LIST\n").Send("+OK\r\n.\r\n");
    peer.Transcript("C: RETR 1\n").Send("+OK\r\n" + test::RetrData(message));
    if (delete_it) peer.Transcript("C: DELE 1\nS: +OK\n");
    peer.Transcript("C: QUIT\nS: +OK\n").Close();
    peer.Start();
  }

  test::OnceRun RunOnce(const ScriptedPeer& peer, const fs::path& folder,
                        const std::string& before = "", const std::string& options = "",
                        const std::string& more_settings = "") {
    test::WritePrivateFile(
        root_ / "q.INI",
        "[SERVER]\nHOST=127.0.0.1\nUSER=pilot\nPWD=secret\nSECURITY=none\nPORT=" +
            std::to_string(peer.Port()) + "\n[OPTIONS]\nATTACHMENTS=" + folder.string() + "\n" +
            more_settings);
    return test::RunOnceProcess(QUILLET_EXECUTABLE, root_ / "q.INI", root_ / "stderr.txt", before,
                                options);
  }

  static constexpr const char* kName = "65EXXX51.IGC";
  fs::path root_;
};

TEST_F(DurableSaveTest, AFailingCloseKeepsTheMessageAndExitsWith4) {
  const fs::path folder = root_ / "files";
  fs::create_directories(folder);
  ScriptedPeer peer;
  Serve(peer, RandomFlight(20000), /*delete_it=*/false);
  // An instrumented program checks that its sanitizer runtime is loaded first; the preloaded
  // library comes before it, which is harmless here.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const test::OnceRun run =
      RunOnce(peer, folder,
              std::string("LD_PRELOAD='") + QUILLET_FAIL_CLOSE_LIBRARY +
                  "' QUILLET_FAIL_CLOSE_DIR='" + folder.string() + "' ASAN_OPTIONS='" +
                  (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0'");

  EXPECT_EQ(run.exit_code, 4) << run.stderr_text;
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(peer.Received().find("DELE"), std::string::npos);
  const std::vector<std::string> lines = test::LogLines(folder / "quillet.LOG", kStamp);
  const std::string saved = "      saved to file: " + (folder / kName).string();
  const auto at = std::find(lines.begin(), lines.end(), saved);
  ASSERT_NE(at, lines.end());
  ASSERT_LT(at + 1, lines.end());
  EXPECT_EQ(at[1], "      save failed: Input/output error");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "  kept on server: 1 (messages 1)");
  // Neither the file nor its temporary name is left behind.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"quillet.LOG"});
}

// The whole message of one without a flight goes to unread/ as a flight would go to the
// folder: when the copy's close reports a late write error, the message stays on the
// server, the run exits 4 and no temporary file is left.
TEST_F(DurableSaveTest, AFailingCloseOfAKeptMessageKeepsItOnTheServer) {
  const fs::path folder = root_ / "files";
  fs::create_directories(folder / "unread");
  ScriptedPeer peer;
  peer.Transcript(
      "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: +OK\nC: PASS secret\nS: +OK\n");
  peer.Transcript("C: STAT\nS: +OK 1 100\nC: LIST\n").Send("+OK\r\n.\r\n");
  peer.Transcript("C: RETR 1\n")
      .Send("+OK\r\n" + test::RetrData("Subject: hi\r\n\r\nno flight\r\n"));
  peer.Transcript("C: QUIT\nS: +OK\n").Close();
  peer.Start();
  const char* asan = std::getenv("ASAN_OPTIONS");
  const test::OnceRun run =
      RunOnce(peer, folder,
              std::string("LD_PRELOAD='") + QUILLET_FAIL_CLOSE_LIBRARY +
                  "' QUILLET_FAIL_CLOSE_DIR='" + (folder / "unread").string() + "' ASAN_OPTIONS='" +
                  (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0'");

  EXPECT_EQ(run.exit_code, 4) << run.stderr_text;
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(peer.Received().find("DELE"), std::string::npos);
  const std::vector<std::string> lines = test::LogLines(folder / "quillet.LOG", kStamp);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "  could not keep the whole message: Input/output error"),
            lines.end())
      << testing::PrintToString(lines);
  EXPECT_TRUE(fs::is_empty(folder / "unread"));
}

// The one flush before QUIT fails (the disk reports a write error): every file of the
// session is named as not safe, the session's deletions are taken back with RSET before
// QUIT, and every message counts as kept (exit 4).
TEST_F(DurableSaveTest, AFailedFlushKeepsEveryMessageOfTheSession) {
  const fs::path folder = root_ / "files";
  fs::create_directories(folder);
  ScriptedPeer peer;
  peer.Transcript(
      "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: +OK\nC: PASS secret\nS: +OK\n");
  peer.Transcript("C: STAT\nS: +OK 2 200\nC: LIST\n").Send("+OK\r\n.\r\n");
  for (const char* n : {"1", "2"}) {
    // Two flights, not one twice: a second copy would not be saved again.
    const std::string message =
        test::MimeMessage("Subject: flight\r\nDate: Sat, 14 May 2016 17:55:03 +0000\r\n", {},
                          {{std::string("F") + n + ".IGC", RandomFlight(2000 + size_t(*n))}});
    peer.Transcript(std::string("C: RETR ") + n + "\n").Send("+OK\r\n" + test::RetrData(message));
    peer.Transcript(std::string("C: DELE ") + n + "\nS: +OK\n");
  }
  peer.Transcript("C: RSET\nS: +OK\nC: QUIT\nS: +OK\n").Close();
  peer.Start();
  const char* asan = std::getenv("ASAN_OPTIONS");
  const test::OnceRun run =
      RunOnce(peer, folder,
              std::string("LD_PRELOAD='") + QUILLET_FAIL_CLOSE_LIBRARY +
                  "' QUILLET_FAIL_SYNCFS=1 ASAN_OPTIONS='" + (asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0'");

  EXPECT_EQ(run.exit_code, 4) << run.stderr_text;
  EXPECT_TRUE(peer.Finished());
  EXPECT_NE(run.stderr_text.find("(messages 1, 2)"), std::string::npos) << run.stderr_text;
  std::vector<std::string> lines = test::LogLines(folder / "quillet.LOG", kStamp);
  const auto flush = std::find(lines.begin(), lines.end(), "  flush failed: Input/output error");
  ASSERT_NE(flush, lines.end()) << testing::PrintToString(lines);
  EXPECT_EQ(
      std::vector<std::string>(flush + 1, lines.end()),
      (std::vector<std::string>{"  not safe on disk: " + (folder / "F1.IGC").string(),
                                "  not safe on disk: " + (folder / "flights.csv").string(),
                                "  not safe on disk: " + (folder / "F2.IGC").string(),
                                "  every message of this session stays on the server",
                                "POP Disconnect", "  kept on server: 2 (messages 1, 2)", "DONE"}));
}

// The system calls of a run that replaces a file of the same name: the new content is
// flushed before its rename takes the old file's place (a crash in between leaves one or
// the other, never an empty file), and the session's one flush comes before QUIT.
TEST_F(DurableSaveTest, AReplacedFileIsFlushedBeforeItsRenameAndTheSessionBeforeQuit) {
  if (Shell("strace -V") != 0) GTEST_SKIP() << "strace is not installed";
  const fs::path folder = root_ / "files";
  fs::create_directories(folder);
  test::WriteFile(folder / kName, "an older flight");
  const std::string flight = RandomFlight(5000);
  ScriptedPeer peer;
  Serve(peer, flight, /*delete_it=*/true);
  const fs::path trace = root_ / "trace.txt";
  // LeakSanitizer cannot work under a tracer; the other tests check for leaks.
  const test::OnceRun run =
      RunOnce(peer, folder,
              "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -s 32 "
              "-e trace=fsync,fdatasync,syncfs,rename,renameat,renameat2,write,sendto -o '" +
                  trace.string() + "'");
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(test::ReadFile(folder / kName), flight);

  const std::string calls = test::ReadFile(trace);
  std::smatch replace;
  ASSERT_TRUE(std::regex_search(
      calls, replace,
      std::regex(std::string(R"(rename\w*\([^\n]*")") + kName + R"("[^\n]*\) = 0)")))
      << calls;
  const size_t renamed = size_t(replace.position(0));
  const size_t content = calls.rfind("fsync(", renamed);
  const size_t session = calls.find("syncfs(", renamed);
  const size_t quit = calls.find("\"QUIT\\r\\n\"");
  EXPECT_NE(content, std::string::npos) << calls;
  ASSERT_NE(quit, std::string::npos) << calls;
  EXPECT_LT(session, quit) << calls;
  EXPECT_LT(calls.find("\"DELE 1\\r\\n\""), session) << calls;
}

// What a power cut right after the run leaves: the block device as it stands, with nothing
// more written back. The file system is an ext4 image on a loop device whose journal is
// committed only every 10 minutes, so that only the program's own flushes put the flight on
// the device before the copy is taken.
TEST_F(DurableSaveTest, AFileDeletedOnTheServerSurvivesAPowerCutRightAfterTheRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices and mounts need root";
  if (Shell("command -v mkfs.ext4 && command -v e2fsck && command -v losetup") != 0)
    GTEST_SKIP() << "e2fsprogs or losetup missing";
  const fs::path image = root_ / "disk.img", copy = root_ / "cut.img";
  const fs::path mounted = root_ / "mnt", after = root_ / "after";
  fs::create_directories(mounted);
  fs::create_directories(after);
  ASSERT_EQ(Shell("truncate -s 32M '" + image.string() + "'"), 0);
  ASSERT_EQ(
      Shell("mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 '" + image.string() + "'"),
      0);
  if (Shell("mount -t ext4 -o loop,commit=600 '" + image.string() + "' '" + mounted.string() +
            "'") != 0) {
    GTEST_SKIP() << "no loop device available";
  }

  const std::string flight = RandomFlight(150000);
  ScriptedPeer peer;
  Serve(peer, flight, /*delete_it=*/true);
  const test::OnceRun run = RunOnce(peer, mounted / "Files");
  // Right away: no unmount, no sync before the copy.
  std::error_code copy_error;
  fs::copy_file(image, copy, copy_error);
  Shell("umount '" + mounted.string() + "'");
  ASSERT_FALSE(copy_error) << copy_error.message();
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_TRUE(peer.Finished());

  // e2fsck replays the journal as the next boot would; 1 means it mended something.
  EXPECT_LE(Shell("e2fsck -fy '" + copy.string() + "'"), 1);
  ASSERT_EQ(Shell("mount -t ext4 -o loop,ro '" + copy.string() + "' '" + after.string() + "'"), 0);
  const std::string survived = test::ReadFile(after / "Files" / kName);
  const std::string index = test::ReadFile(after / "Files" / "flights.csv");
  Shell("umount '" + after.string() + "'");
  EXPECT_EQ(survived.size(), flight.size());
  EXPECT_TRUE(survived == flight) << "the flight file is not byte-exact after the power cut";
  // Its row was flushed with it: random bytes are no IGC file.
  EXPECT_EQ(index.find("received,file,status,"), 0u) << index;
  EXPECT_NE(index.find("," + std::string(kName) + ",not igc,,"), std::string::npos) << index;
}

// Trying Quillet on the club's real mailbox deletes nothing: --keep and DELETE=0 save the
// flight and leave the message, --dry-run only says where the flight would go. None of them
// counts the message as kept by a failure.
TEST_F(DurableSaveTest, KeepAndDryRunLeaveTheMailboxAsItWas) {
  const struct {
    const char* name;
    const char* options;
    const char* settings;
    bool saves;
  } cases[] = {
      {"--keep", "--keep", "", true},
      {"DELETE=0", "", "DELETE=0\n", true},
      {"--dry-run", "--dry-run", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root_ / "files";
    fs::remove_all(folder);
    fs::create_directories(folder);
    ScriptedPeer peer;
    const std::string flight = RandomFlight(3000);
    Serve(peer, flight, /*delete_it=*/false);
    const test::OnceRun run = RunOnce(peer, folder, "", c.options, c.settings);
    EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
    EXPECT_TRUE(peer.Finished());  // QUIT came, DELE did not
    const std::string log = test::ReadFile(folder / "quillet.LOG");
    EXPECT_NE(log.find("Leaving message 1 on the server"), std::string::npos) << log;
    if (c.saves) {
      EXPECT_EQ(test::ReadFile(folder / kName), flight);
    } else {
      EXPECT_FALSE(fs::exists(folder / kName));
      EXPECT_NE(log.find("dry run: no flight file is written and no message deleted"),
                std::string::npos);
      EXPECT_NE(run.stdout_text.find("      would save to file: " + (folder / kName).string()),
                std::string::npos)
          << run.stdout_text;
      // The row it would write, and no index written.
      EXPECT_NE(run.stdout_text.find("      flights.csv row: "), std::string::npos);
      EXPECT_NE(run.stdout_text.find("," + std::string(kName) + ",not igc,,"), std::string::npos)
          << run.stdout_text;
      EXPECT_FALSE(fs::exists(folder / "flights.csv"));
    }
  }
}

// --verbose shows the exchange as it happens, and never the password.
TEST_F(DurableSaveTest, VerboseShowsTheExchangeWithThePasswordMasked) {
  const fs::path folder = root_ / "files";
  fs::create_directories(folder);
  ScriptedPeer peer;
  Serve(peer, RandomFlight(1000), /*delete_it=*/true);
  const test::OnceRun run = RunOnce(peer, folder, "", "--verbose");
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_TRUE(peer.Finished());
  for (const char* line : {"S: +OK ready\n", "C: USER pilot\n", "C: PASS ********\n", "C: RETR 1\n",
                           "C: DELE 1\n", "C: QUIT\n"}) {
    EXPECT_NE(run.stderr_text.find(line), std::string::npos) << line << run.stderr_text;
  }
  EXPECT_EQ(run.stderr_text.find("secret"), std::string::npos) << run.stderr_text;
}

}  // namespace
}  // namespace quillet::app
