// Mail left on the server (DELETE=0, --keep): each message is read once, what is new is
// read at the next cycle, and DELETE_AFTER_DAYS removes what has been there long enough,
// with and without pipelining.
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cycle/poll_cycle.h"
#include "tests/support/file_contents.h"
#include "tests/support/header_digest.h"
#include "tests/support/log_lines.h"
#include "tests/support/mime_message.h"
#include "tests/support/poll_cycle_fixture.h"
#include "tests/support/retr_data.h"
#include "tests/support/scripted_peer.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;
using test::ScriptedPeer;

std::string Flight(const std::string& name) {
  return test::MimeMessage("From: anna@club.example\r\nSubject: " + name + "\r\n", {},
                           {{name, "AFL " + name}});
}

// A mailbox of messages by unique id, and the script of a session that reads some of them.
struct Mailbox {
  std::vector<std::pair<std::string, std::string>> messages;  // uid, message
  std::string capabilities = "UIDL TOP";

  std::string Login() const {
    std::string script = "S: +OK ready\nC: CAPA\nS: +OK\n";
    for (size_t start = 0, end; start < capabilities.size(); start = end + 1) {
      end = capabilities.find(' ', start);
      if (end == std::string::npos) end = capabilities.size();
      script += "S: " + capabilities.substr(start, end - start) + "\n";
    }
    script += "S: .\nC: USER pilot\nS: +OK\nC: PASS secret\nS: +OK\n";
    script += "C: STAT\nS: +OK " + std::to_string(messages.size()) + " 0\nC: LIST\nS: +OK\n";
    for (size_t i = 0; i < messages.size(); ++i)
      script += "S: " + Index(i) + " " + std::to_string(messages[i].second.size()) + "\n";
    script += "S: .\n";
    if (capabilities.find("UIDL") == std::string::npos) return script;
    script += "C: UIDL\nS: +OK\n";
    for (size_t i = 0; i < messages.size(); ++i)
      script += "S: " + Index(i) + " " + messages[i].first + "\n";
    return script + "S: .\n";
  }
  static std::string Index(size_t i) { return std::to_string(i + 1); }
  bool Pipelined() const { return capabilities.find("PIPELINING") != std::string::npos; }
};

class LeftOnServerTest : public test::PollCycleFixture,
                         public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    PollCycleFixture::SetUp();
    cycle_.SetReadTimeout(3000);
    host_.deletion = Deletion::kKeep;
    if (GetParam()) box_.capabilities += " PIPELINING";
  }
  std::vector<std::string> LogLines() const {
    return test::LogLines(Folder() / "quillet.LOG", std::regex(R"(^.*?\d\d:\d\d: )"));
  }
  bool Logged(const std::string& line) const {
    const std::vector<std::string> lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // A session that retrieves the messages of indexes (1-based) and deletes those of
  // deleted, then QUIT.
  void Session(ScriptedPeer& peer, const std::vector<int>& indexes,
               const std::vector<int>& deleted = {}) {
    peer.Transcript(box_.Login());
    if (box_.Pipelined()) {
      std::string sent;
      for (int i : indexes)
        sent += "C: RETR " + std::to_string(i) + "\n";
      if (!sent.empty()) peer.Transcript(sent);
      std::string replies;
      for (int i : indexes) {
        replies += "+OK\r\n" + test::RetrData(box_.messages[size_t(i - 1)].second);
      }
      if (!replies.empty()) peer.Send(replies);
      std::string deletes;
      for (int i : deleted)
        deletes += "C: DELE " + std::to_string(i) + "\n";
      for (size_t k = 0; k < deleted.size(); ++k)
        deletes += "S: +OK\n";
      peer.Transcript(deletes + "C: QUIT\nS: +OK\n").Close();
      return;
    }
    for (int i : indexes) {
      peer.Transcript("C: RETR " + std::to_string(i) + "\n")
          .Send("+OK\r\n" + test::RetrData(box_.messages[size_t(i - 1)].second));
      if (std::find(deleted.begin(), deleted.end(), i) != deleted.end())
        peer.Transcript("C: DELE " + std::to_string(i) + "\nS: +OK\n");
    }
    for (int i : deleted) {
      if (std::find(indexes.begin(), indexes.end(), i) == indexes.end())
        peer.Transcript("C: DELE " + std::to_string(i) + "\nS: +OK\n");
    }
    peer.Transcript("C: QUIT\nS: +OK\n").Close();
  }
  std::string Account(const ScriptedPeer& peer) const {
    return "pilot@127.0.0.1:" + std::to_string(peer.Port());
  }
  fs::path Memory() const { return Folder() / "quillet.FETCHED"; }
  // The memory line of the message at index, first read at first_fetched.
  std::string MemoryLine(size_t index, std::time_t first_fetched) const {
    const auto& [uid, message] = box_.messages[index - 1];
    return "fetched " + uid + " " + std::to_string(message.size()) + " " +
           test::HeaderDigest(message) + " " + std::to_string(first_fetched) + "\n";
  }
  void WriteMemory(const std::string& account, const std::string& lines) {
    fs::create_directories(Folder());
    std::ofstream(Memory()) << "quillet fetched messages 1\naccount " << account << "\n" << lines;
  }

  Mailbox box_;
};

INSTANTIATE_TEST_SUITE_P(Pipelining, LeftOnServerTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "On" : "Off"; });

// The second cycle on an unchanged mailbox reads nothing and writes no file; a message that
// arrives between cycles is the only one read at the next.
TEST_P(LeftOnServerTest, EachMessageIsReadOnceAndOnlyWhatIsNewLater) {
  box_.messages = {{"u-one", Flight("one.igc")}, {"u-two", Flight("two.igc")}};
  ScriptedPeer peer;
  Session(peer, {1, 2});
  Session(peer, {});
  box_.messages.push_back({"u-three", Flight("three.igc")});
  Session(peer, {3});
  peer.Start();
  Run(peer);
  ASSERT_EQ(cycle_.LastOutcome(), PollOutcome::kDone) << net::ToUtf8(cycle_.LastError());
  EXPECT_EQ(test::ReadFile(Folder() / "one.igc"), "AFL one.igc");
  fs::remove(Folder() / "one.igc");
  fs::remove(Folder() / "two.igc");
  Run(peer);
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
  EXPECT_TRUE(Logged("  2 messages already read, 0 new"));
  EXPECT_FALSE(fs::exists(Folder() / "one.igc"));
  EXPECT_FALSE(fs::exists(Folder() / "two.igc"));

  Run(peer);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
  EXPECT_TRUE(Logged("  2 messages already read, 1 new"));
  EXPECT_TRUE(fs::exists(Folder() / "three.igc"));
  EXPECT_FALSE(fs::exists(Folder() / "one.igc"));
}

// DELETE_AFTER_DAYS: only what was first read long enough ago goes; unread when TOP shows
// the same message, read and saved once more when it does not.
TEST_P(LeftOnServerTest, DeleteAfterDaysDeletesExactlyTheOldOnes) {
  host_.delete_after_days = 10;
  box_.messages = {{"u-old", Flight("old.igc")},
                   {"u-new", Flight("new.igc")},
                   {"u-changed", Flight("changed.igc")}};
  const std::time_t now = std::time(nullptr);
  const std::time_t eleven_days_ago = now - 11 * 24 * 3600;
  ScriptedPeer peer;
  WriteMemory("pilot@127.0.0.1:" + std::to_string(peer.Port()),
              MemoryLine(1, eleven_days_ago) + MemoryLine(2, now - 9 * 24 * 3600));
  // u-changed was read eleven days ago, but its header now differs.
  {
    std::ofstream(Memory(), std::ios::app)
        << "fetched u-changed " << box_.messages[2].second.size() << " "
        << test::HeaderDigest(Flight("other.igc")) << " " << eleven_days_ago << "\n";
  }
  peer.Transcript(box_.Login());
  peer.Transcript("C: TOP 1 0\n").Send(test::TopReply(box_.messages[0].second));
  peer.Transcript("C: TOP 3 0\n").Send(test::TopReply(box_.messages[2].second));
  if (box_.Pipelined()) {
    peer.Transcript("C: DELE 1\nC: RETR 3\nS: +OK\n")
        .Send("+OK\r\n" + test::RetrData(box_.messages[2].second));
    peer.Transcript("C: DELE 3\nS: +OK\nC: QUIT\nS: +OK\n").Close();
  } else {
    peer.Transcript("C: DELE 1\nS: +OK\nC: RETR 3\n")
        .Send("+OK\r\n" + test::RetrData(box_.messages[2].second));
    peer.Transcript("C: DELE 3\nS: +OK\nC: QUIT\nS: +OK\n").Close();
  }
  peer.Start();
  Run(peer);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone) << net::ToUtf8(cycle_.LastError());
  EXPECT_TRUE(Logged("Deleting message 1 (left on the server for its days)"));
  EXPECT_FALSE(fs::exists(Folder() / "old.igc"));
  EXPECT_EQ(test::ReadFile(Folder() / "changed.igc"), "AFL changed.igc");
  // Deletions are committed by QUIT; their entries go once the listing no longer has them.
  const std::string memory = test::ReadFile(Memory());
  EXPECT_NE(memory.find(MemoryLine(2, now - 9 * 24 * 3600)), std::string::npos) << memory;
}

// Without UIDL nothing can be told from a new message: every one is read, each cycle.
TEST_P(LeftOnServerTest, AServerWithoutUidlHasEveryMessageReadEachTime) {
  box_.capabilities = GetParam() ? "TOP PIPELINING" : "TOP";
  box_.messages = {{"", Flight("one.igc")}};
  ScriptedPeer peer;
  Session(peer, {1});
  Session(peer, {1});
  peer.Start();
  Run(peer);
  Run(peer);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
  EXPECT_TRUE(Logged(
      "  the server offers no UIDL: every message is read, as none can be told from a new one"));
  EXPECT_FALSE(fs::exists(Memory()));
}

// A file that is not this account's whole memory names nothing: everything is read once
// more, nothing is deleted by it, and it is replaced by this account's.
TEST_P(LeftOnServerTest, AMemoryOfAnotherAccountOrADamagedOneIsNotUsed) {
  host_.delete_after_days = 1;
  box_.messages = {{"u-one", Flight("one.igc")}};
  const std::time_t long_ago = std::time(nullptr) - 100 * 24 * 3600;
  const struct {
    const char* why;
    bool other_account;
    const char* line;
  } cases[] = {
      {"another account", true,
       "  the memory of messages read is another account's: every message is read as new"},
      {"damaged", false,
       "  the memory of messages read is damaged: every message is read as new, and none is "
       "deleted by it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ScriptedPeer peer;
    const std::string line = MemoryLine(1, long_ago);
    WriteMemory(c.other_account ? "pilot@elsewhere.example:995" : Account(peer),
                c.other_account ? line : line.substr(0, line.size() - 5));
    Session(peer, {1});
    peer.Start();
    Run(peer);
    EXPECT_TRUE(peer.Finished());
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
    EXPECT_TRUE(Logged(c.line));
    EXPECT_EQ(test::ReadFile(Memory()).rfind("quillet fetched messages 1\naccount " +
                                                 Account(peer) + "\nfetched u-one ",
                                             0),
              0u);
  }
}

// --refetch: every message is read again this once; what was known keeps its first reading.
TEST_P(LeftOnServerTest, RefetchReadsEverythingAgainAndKeepsTheFirstReading) {
  box_.messages = {{"u-one", Flight("one.igc")}, {"u-two", Flight("two.igc")}};
  ScriptedPeer peer;
  const std::time_t long_ago = 1700000000;
  WriteMemory(Account(peer), MemoryLine(1, long_ago));
  host_.refetch = true;
  Session(peer, {1, 2});
  peer.Start();
  Run(peer);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
  EXPECT_TRUE(Logged("  1 messages already read, 1 new; reading every one again (--refetch)"));
  EXPECT_TRUE(fs::exists(Folder() / "one.igc") && fs::exists(Folder() / "two.igc"));
  EXPECT_NE(test::ReadFile(Memory()).find(MemoryLine(1, long_ago)), std::string::npos);
}

// A server that gives an id to another message (another size) has it read as new.
TEST_P(LeftOnServerTest, AnIdReusedForAnotherMessageIsReadAsNew) {
  box_.messages = {{"u-one", Flight("a-longer-name.igc")}};
  ScriptedPeer peer;
  WriteMemory(Account(peer), "fetched u-one 12 " + std::string(64, 'a') + " 1700000000\n");
  Session(peer, {1});
  peer.Start();
  Run(peer);
  EXPECT_TRUE(peer.Finished());
  EXPECT_TRUE(Logged("  0 messages already read, 1 new"));
  EXPECT_TRUE(fs::exists(Folder() / "a-longer-name.igc"));
}

}  // namespace
}  // namespace quillet::app
