// One Quillet per attachment folder: a cycle holds its folder from start to end, a cycle
// that finds it held touches nothing and tries again later, and a cycle that holds it
// removes the temporary files an earlier run left behind.
#include "app/storage/folder_lock.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cli/headless_runner.h"
#include "app/cycle/cycle_failure.h"
#include "tests/support/file_contents.h"
#include "tests/support/log_lines.h"
#include "tests/support/poll_cycle_fixture.h"
#include "tests/support/scripted_peer.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;
using test::ScriptedPeer;

const std::regex kAnyStamp(R"(\d{2}\.\d{2}\.\d{4}(?: \d{2}:\d{2}:\d{2})?: )");

const char* const kEmptySession =
    "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: +OK\nC: PASS secret\nS: +OK\n"
    "C: STAT\nS: +OK 0 0\nC: QUIT\nS: +OK\n";

// Looks whether the folder is held while the cycle runs.
class ProbingHost : public test::TestHost {
 public:
  void MessagesFound(int) override { held_during_cycle = FolderLock(net::ToUtf8(folder)).InUse(); }
  std::optional<bool> held_during_cycle;
};

class FolderLockTest : public test::PollCycleFixture {
 protected:
  void SetUp() override {
    PollCycleFixture::SetUp();
    fs::create_directories(Folder());
    cycle_.Log().SetFormats({"%d.%m.%Y", "%H:%M:%S"});
    cycle_.SetReadTimeout(5000);
  }
  std::vector<std::string> LogLines() const {
    return test::LogLines(Folder() / "quillet.LOG", kAnyStamp);
  }
};

TEST(FolderLock, IsHeldUntilItGoesAndNeverLeavesAFileBehind) {
  const fs::path dir = fs::temp_directory_path() / ("folder_lock_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    FolderLock first(dir.string());
    EXPECT_FALSE(first.InUse());
    EXPECT_TRUE(FolderLock(dir.string()).InUse());
  }
  EXPECT_FALSE(FolderLock(dir.string()).InUse());
  EXPECT_TRUE(fs::is_empty(dir));
  // A folder that cannot be opened is not "in use": what uses it next says what is wrong.
  EXPECT_FALSE(FolderLock((dir / "missing").string()).InUse());
  fs::remove_all(dir);
}

// Another Quillet's cycle holds the folder: this one connects to nobody, writes nothing and
// leaves the other's temporary files alone, and ends as a failure to try again later. Once
// the folder is free, the next cycle holds it while it runs, removes what was left behind,
// and lets go at its end.
TEST_F(FolderLockTest, ACycleWaitsForAFolderHeldByAnotherAndHoldsItWhileItRuns) {
  test::WriteFile(Folder() / ".quillet-4711.part", "the other's message, half decoded");
  ScriptedPeer peer;
  peer.Transcript(kEmptySession).Close();
  ProbingHost host;
  host.folder = net::FromUtf8(Folder().string());
  host.port = net::IntToText(peer.Port());
  {
    FolderLock other(Folder().string());
    cycle_.Execute(host.Config(), host);
  }
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kTryLater);
  EXPECT_EQ(ExitCodeFor(cycle_.LastOutcome()), kExitTryLater);
  EXPECT_EQ(cycle_.LastError(), kFolderInUse);
  EXPECT_EQ(host.deferred, std::vector<std::u16string>{kFolderInUse});
  EXPECT_EQ(peer.Connections(), 0);
  EXPECT_FALSE(fs::exists(Folder() / "quillet.LOG"));
  EXPECT_TRUE(fs::exists(Folder() / ".quillet-4711.part"));

  peer.Start();
  cycle_.Execute(host.Config(), host);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
  EXPECT_EQ(host.held_during_cycle, true);
  EXPECT_FALSE(FolderLock(Folder().string()).InUse());
  EXPECT_FALSE(fs::exists(Folder() / ".quillet-4711.part"));
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "  removed 1 temporary file(s) left in the folder by an earlier run");
}

// A dry run changes nothing in the folder but its log: it still waits for the folder, but
// leaves what an earlier run left there.
TEST_F(FolderLockTest, ADryRunHoldsTheFolderButRemovesNothing) {
  test::WriteFile(Folder() / ".quillet-4711.part", "left by a crash");
  host_.deletion = Deletion::kDryRun;
  {
    FolderLock other(Folder().string());
    ScriptedPeer unused;
    Run(unused);
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kTryLater);
  }
  ScriptedPeer peer;
  peer.Transcript(kEmptySession).Close();
  peer.Start();
  Run(peer);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
  EXPECT_TRUE(fs::exists(Folder() / ".quillet-4711.part"));
}

}  // namespace
}  // namespace quillet::app
