// A session dropped half-way leaves the next one a list of what it saved, which that one
// then deletes without fetching it again. The list may name a message only once its file is
// on stable storage: here the folder's flush fails, and the list must name nothing saved.
// syncfs, the folder's flush, is replaced in this program (calls from the linked libraries
// resolve to it), failing a set number of flushes of one folder the way a network file
// system reports a lost write.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/file_contents.h"
#include "tests/support/poll_cycle_fixture.h"
#include "tests/support/retr_data.h"
#include "tests/support/scripted_peer.h"

namespace {

std::string g_failing_folder;  // the folder whose flushes fail
int g_failures_left = 0;       // how many more of them

bool IsFailingFolder(int fd) {
  struct stat info {};
  if (g_failing_folder.empty() || ::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  return n > 0 && std::string(path, size_t(n)) == g_failing_folder;
}

}  // namespace

extern "C" int syncfs(int fd) {
  using Syncfs = int (*)(int);
  static const auto real_syncfs = reinterpret_cast<Syncfs>(::dlsym(RTLD_NEXT, "syncfs"));
  if (g_failures_left > 0 && IsFailingFolder(fd)) {
    --g_failures_left;
    errno = EIO;
    return -1;
  }
  return real_syncfs(fd);
}

namespace quillet::app {
namespace {

namespace fs = std::filesystem;
using test::ScriptedPeer;

constexpr char kFlight[] =
    "Subject: flight\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
    "--b\r\nContent-Type: application/octet-stream; name=\"a.igc\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nQUZMIExYTg==\r\n--b--\r\n";

class DroppedSessionFlushTest : public test::PollCycleFixture {};

TEST_F(DroppedSessionFlushTest, AFailedFolderFlushNamesNothingAsSaved) {
  const std::string login =
      "S: +OK ready\nC: CAPA\nS: +OK\nS: UIDL\nS: TOP\nS: .\n"
      "C: USER pilot\nS: +OK\nC: PASS secret\nS: +OK\n";
  const std::string size = std::to_string(std::string(kFlight).size());
  ScriptedPeer peer;
  peer.Transcript(login + "C: STAT\nS: +OK 2 400\nC: LIST\nS: +OK\nS: 1 " + size + "\nS: 2 " +
                  size + "\nS: .\nC: UIDL\nS: +OK\nS: 1 u-one\nS: 2 u-two\nS: .\n");
  peer.Transcript("C: RETR 1\n").Send("+OK\r\n" + test::RetrData(kFlight));
  peer.Transcript("C: DELE 1\nS: +OK\n");
  peer.Transcript("C: RETR 2\nS: +OK\nS: Subject: stalls\n").ReadToEnd().Close();
  peer.Start();
  cycle_.SetReadTimeout(300);
  fs::create_directories(Folder());
  g_failing_folder = fs::canonical(Folder()).string();
  g_failures_left = 1;
  Run(peer);
  const int unused = g_failures_left;
  g_failing_folder.clear();

  EXPECT_EQ(unused, 0) << "the folder was never flushed";
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError);
  EXPECT_TRUE(fs::exists(Folder() / "a.igc"));
  EXPECT_EQ(test::ReadFile(Folder() / "quillet.STATE"),
            "quillet leftover state 2\naccount pilot@127.0.0.1:" + std::to_string(peer.Port()) +
                "\nstalled u-two\n");
}

}  // namespace
}  // namespace quillet::app
