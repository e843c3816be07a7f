// The poll cycle with a server that takes pipelined commands: which commands go out before
// which replies (the scripted peer holds its replies back until it has seen them), and that
// a refusal or a reply out of step inside a batch keeps the deletion contract.

#include <algorithm>
#include <filesystem>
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

using test::kDropped;

std::string Login(const std::string& capabilities) {
  std::string script = "S: +OK ready\nC: CAPA\nS: +OK\n";
  for (size_t start = 0, end; start < capabilities.size(); start = end + 1) {
    end = capabilities.find(' ', start);
    if (end == std::string::npos) end = capabilities.size();
    script += "S: " + capabilities.substr(start, end - start) + "\n";
  }
  return script + "S: .\nC: USER pilot\nS: +OK\nC: PASS secret\nS: +OK\n";
}

// STAT and LIST for messages of the given sizes.
std::string Listing(const std::vector<int>& sizes) {
  std::string script = "C: STAT\nS: +OK " + std::to_string(sizes.size()) + " 0\nC: LIST\nS: +OK\n";
  for (size_t i = 0; i < sizes.size(); ++i)
    script += "S: " + std::to_string(i + 1) + " " + std::to_string(sizes[i]) + "\n";
  return script + "S: .\n";
}

// The positive reply to RETR with a message that carries the flight file name.
std::string RetrFlight(const std::string& name) {
  return "+OK\r\n" + test::RetrData(test::MimeMessage("Subject: " + name + "\r\n", {},
                                                      {{name, "AFL " + name}}));
}

class PollCyclePipeliningTest : public test::PollCycleFixture {
 protected:
  void SetUp() override {
    PollCycleFixture::SetUp();
    cycle_.SetReadTimeout(3000);
  }
  std::vector<std::string> LogLines() const {
    return test::LogLines(Folder() / "quillet.LOG", std::regex(R"(^.*?\d\d:\d\d: )"));
  }
  bool Saved(const std::string& name) const { return fs::exists(Folder() / name); }
};

// The peer expects every RETR before it answers the first, and each DELE before it answers
// the RETR after it: a client that waited for a reply before its next command would leave
// the peer waiting for a line that never comes.
TEST_F(PollCyclePipeliningTest, CommandsGoOutBeforeTheRepliesToEarlierOnes) {
  ScriptedPeer peer;
  peer.Transcript(Login("PIPELINING") + Listing({400, 400, 400}));
  peer.Transcript("C: RETR 1\nC: RETR 2\nC: RETR 3\n").Send(RetrFlight("one.igc"));
  peer.Transcript("C: DELE 1\n").Send(RetrFlight("two.igc"));
  peer.Transcript("C: DELE 2\n").Send(RetrFlight("three.igc"));
  peer.Transcript("C: DELE 3\nS: +OK\nS: +OK\nS: +OK\nC: QUIT\nS: +OK\n").Close();
  peer.Start();
  Run(peer);

  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
  EXPECT_TRUE(Saved("one.igc") && Saved("two.igc") && Saved("three.igc"));
  EXPECT_EQ(test::ReadFile(Folder() / "two.igc"), "AFL two.igc");
  EXPECT_EQ(LogLines().back(), "DONE");
}

// The session start in groups: USER, PASS and STAT in one piece, then LIST and UIDL
// together; the peer answers none of a group before it has seen all of it, so a client that
// waited for a reply in between would stall. An empty mailbox is not listed: QUIT follows
// STAT.
TEST_F(PollCyclePipeliningTest, TheSessionStartGoesOutInGroups) {
  const std::string start =
      "S: +OK ready\nC: CAPA\nS: +OK\nS: PIPELINING\nS: UIDL\nS: .\n"
      "C: USER pilot\nC: PASS secret\nC: STAT\nS: +OK\nS: +OK\n";
  const struct {
    const char* name;
    std::string script;
    std::vector<std::string> commands;
  } cases[] = {
      {"empty mailbox",
       start + "S: +OK 0 0\nC: QUIT\nS: +OK\n",
       {"CAPA", "USER pilot", "PASS secret", "STAT", "QUIT"}},
      {"one message",
       start + "S: +OK 1 400\nC: LIST\nC: UIDL\nS: +OK\nS: 1 400\nS: .\nS: +OK\nS: 1 u-one\n"
               "S: .\nC: RETR 1\n",
       {"CAPA", "USER pilot", "PASS secret", "STAT", "LIST", "UIDL", "RETR 1", "DELE 1", "QUIT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.Transcript(c.script);
    if (c.commands.size() > 5) {
      peer.Send(RetrFlight("one.igc")).Transcript("C: DELE 1\nS: +OK\nC: QUIT\nS: +OK\n");
    }
    peer.Close();
    peer.Start();
    Run(peer);
    EXPECT_TRUE(peer.Finished());
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone) << ::testing::PrintToString(LogLines());
    EXPECT_EQ(peer.Lines(), c.commands);
  }
}

// A login refused inside the group: no QUIT, and STAT's reply, which comes after the
// refusal, does not keep the closed connection counting as connected.
TEST_F(PollCyclePipeliningTest, ARefusedLoginInTheGroupEndsWithoutQuit) {
  ScriptedPeer peer;
  peer.Transcript("S: +OK ready\nC: CAPA\nS: +OK\nS: PIPELINING\nS: .\n");
  peer.Transcript("C: USER pilot\nC: PASS secret\nC: STAT\nS: +OK\nS: -ERR [AUTH] no\n");
  peer.Transcript("S: -ERR not logged in\n").ReadToEnd();
  peer.Start();
  Run(peer);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kLoginRefused);
  EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos);
  EXPECT_FALSE(cycle_.SessionLeftOpen());
}

// The sizes from LIST bound the window: a second large message is asked for only once the
// first has been read. (The messages sent are far smaller than listed, so both stay on the
// server as not the messages asked for.)
TEST_F(PollCyclePipeliningTest, TheWindowHoldsBackMessagesBeyondItsBytes) {
  const int large = int(MailboxWalk::kRetrWindowBytes * 3 / 4);
  ScriptedPeer peer;
  peer.Transcript(Login("PIPELINING") + Listing({large, large}));
  peer.Transcript("C: RETR 1\n").ExpectQuiet(300).Send(RetrFlight("one.igc"));
  peer.Transcript("C: RETR 2\n").Send(RetrFlight("two.igc"));
  peer.Transcript("C: QUIT\nS: +OK\n").Close();
  peer.Start();
  Run(peer);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDoneKept) << ::testing::PrintToString(LogLines());
  EXPECT_EQ(cycle_.KeptMessages(), (std::vector<int>{1, 2}));
}

// The count bounds the window as well: of many small messages, kRetrWindow are asked for
// before the first is read (counted at the peer, which stays quiet meanwhile), and the next
// one once it has been.
TEST_F(PollCyclePipeliningTest, TheWindowHoldsBackMessagesBeyondItsCount) {
  const int window = MailboxWalk::kRetrWindow;
  auto name = [](int i) { return "f" + std::to_string(i) + ".igc"; };
  std::string first_batch, replies, deletes;
  for (int i = 1; i <= window; ++i)
    first_batch += "C: RETR " + std::to_string(i) + "\n";
  for (int i = 2; i <= window; ++i)
    replies += RetrFlight(name(i));
  for (int i = 2; i <= window + 1; ++i)
    deletes += "C: DELE " + std::to_string(i) + "\n";
  ScriptedPeer peer;
  peer.Transcript(Login("PIPELINING") + Listing(std::vector<int>(size_t(window) + 1, 400)));
  peer.Transcript(first_batch).ExpectQuiet(300).Send(RetrFlight(name(1)));
  peer.Transcript("C: DELE 1\nC: RETR " + std::to_string(window + 1) + "\n");
  peer.Send(replies + "+OK\r\n" + RetrFlight(name(window + 1)));
  peer.Transcript(deletes);
  for (int i = 2; i <= window + 1; ++i)
    peer.Send("+OK\r\n");
  peer.Transcript("C: QUIT\nS: +OK\n").Close();
  peer.Start();
  Run(peer);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone) << ::testing::PrintToString(LogLines());
  EXPECT_TRUE(Saved(name(1)) && Saved(name(window)) && Saved(name(window + 1)));
}

// A refused RETR and a refused DELE inside a batch keep exactly their own messages; the
// others are saved and deleted.
TEST_F(PollCyclePipeliningTest, ARefusalInsideABatchKeepsExactlyThatMessage) {
  ScriptedPeer peer;
  peer.Transcript(Login("PIPELINING") + Listing({400, 400, 400, 400}));
  peer.Transcript("C: RETR 1\nC: RETR 2\nC: RETR 3\nC: RETR 4\n");
  peer.Send(RetrFlight("one.igc")).Send("-ERR [IN-USE] locked\r\n").Send(RetrFlight("three.igc"));
  peer.Send(RetrFlight("four.igc"));
  peer.Transcript("C: DELE 1\nC: DELE 3\nC: DELE 4\nS: +OK\nS: +OK\nS: -ERR not now\n");
  peer.Transcript("C: QUIT\nS: +OK\n").Close();
  peer.Start();
  Run(peer);

  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDoneKept);
  EXPECT_EQ(cycle_.KeptMessages(), (std::vector<int>{2, 4}));
  EXPECT_TRUE(Saved("one.igc") && Saved("three.igc") && Saved("four.igc"));
  const std::vector<std::string> lines = LogLines();
  for (const char* line : {"  retrieve failed: locked", "  delete of message 4 refused: not now",
                           "  kept on server: 2 (messages 2, 4)"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

// A reply that fits no command in flight leaves the place in the stream unknown: no QUIT,
// nothing committed. Any reply before it may have answered another command, so nothing of
// the session counts as saved for the next one; the message under way is the one that
// stalled.
TEST_F(PollCyclePipeliningTest, AReplyOutOfStepDropsTheSessionWithoutQuit) {
  const struct {
    const char* name;
    std::string second_reply;
    const char* error;
  } cases[] = {
      {"text where a status is due", "Subject: stray\r\n",
       "The server's reply does not fit the command it answers: Subject: stray"},
      {"a blank line where a status is due", "\r\n",
       "The server's reply does not fit the command it answers: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Folder());
    ScriptedPeer peer;
    peer.Transcript(Login("PIPELINING UIDL") + Listing({400, 400, 400}));
    peer.Transcript("C: UIDL\nS: +OK\nS: 1 u-one\nS: 2 u-two\nS: 3 u-three\nS: .\n");
    peer.Transcript("C: RETR 1\nC: RETR 2\nC: RETR 3\n").Send(RetrFlight("one.igc"));
    peer.Transcript("C: DELE 1\n").Send(c.second_reply).ReadToEnd();
    peer.Start();
    Run(peer);

    EXPECT_TRUE(peer.Finished());
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError);
    EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos);
    EXPECT_FALSE(cycle_.SessionLeftOpen());
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], c.error);
    EXPECT_EQ(lines.back(), kDropped);
    EXPECT_EQ(test::ReadFile(Folder() / "quillet.STATE"),
              "quillet leftover state 2\naccount pilot@127.0.0.1:" + std::to_string(peer.Port()) +
                  "\nstalled u-two\n");
  }
}

// The deletions left by a dropped session go out before anything else, but never more than
// a window's worth without their replies read: a server that stops reading while its replies
// wait would otherwise leave both sides blocked on a full connection.
TEST_F(PollCyclePipeliningTest, LeftoverDeletionsGoOutAWindowAtATime) {
  const int count = MailboxWalk::kRetrWindow + 6;
  ScriptedPeer peer;
  std::string state =
      "quillet leftover state 2\naccount pilot@127.0.0.1:" + std::to_string(peer.Port()) + "\n";
  std::string uidl = "C: UIDL\nS: +OK\n";
  std::string tops;
  for (int i = 1; i <= count; ++i) {
    const std::string header = "Subject: " + std::to_string(i) + "\r\n\r\n";
    state += "saved u-" + std::to_string(i) + " 400 " + test::HeaderDigest(header) + "\n";
    uidl += "S: " + std::to_string(i) + " u-" + std::to_string(i) + "\n";
    tops += "C: TOP " + std::to_string(i) + " 0\nS: +OK\nS: Subject: " + std::to_string(i) +
            "\nS: \nS: .\n";
  }
  fs::create_directories(Folder());
  test::WriteFile(Folder() / "quillet.STATE", state);

  auto deletions = [](int first, int last) {
    std::string script;
    for (int i = first; i <= last; ++i)
      script += "C: DELE " + std::to_string(i) + "\n";
    for (int i = first; i <= last; ++i)
      script += "S: +OK\n";
    return script;
  };
  peer.Transcript(Login("PIPELINING UIDL TOP") + Listing(std::vector<int>(size_t(count), 400)) +
                  uidl + "S: .\n" + tops);
  // The first window, then nothing until its replies have been sent.
  const std::string first = deletions(1, MailboxWalk::kRetrWindow);
  peer.Transcript(first.substr(0, first.find("S: ")))
      .ExpectQuiet(200)
      .Transcript(first.substr(first.find("S: ")));
  peer.Transcript(deletions(MailboxWalk::kRetrWindow + 1, count) + "C: QUIT\nS: +OK\n").Close();
  peer.Start();
  Run(peer);

  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone) << ::testing::PrintToString(LogLines());
  EXPECT_FALSE(fs::exists(Folder() / "quillet.STATE"));
}

// Without PIPELINING the peer holds every reply back a while and sees nothing meanwhile.
TEST_F(PollCyclePipeliningTest, WithoutPipeliningOneCommandAtATime) {
  ScriptedPeer peer;
  peer.Transcript("S: +OK ready\nC: CAPA\nS: +OK\nS: UIDL\nS: .\n");
  for (const char* command : {"USER pilot", "PASS secret"})
    peer.Transcript(std::string("C: ") + command + "\n").ExpectQuiet(100).Transcript("S: +OK\n");
  peer.Transcript("C: STAT\n").ExpectQuiet(100).Transcript("S: +OK 2 0\n");
  peer.Transcript("C: LIST\n").ExpectQuiet(100).Transcript("S: +OK\nS: 1 400\nS: 2 400\nS: .\n");
  peer.Transcript("C: UIDL\n")
      .ExpectQuiet(100)
      .Transcript("S: +OK\nS: 1 u-one\nS: 2 u-two\nS: .\n");
  for (const char* n : {"1", "2"}) {
    peer.Transcript(std::string("C: RETR ") + n + "\n").ExpectQuiet(150);
    peer.Send(RetrFlight(std::string("f") + n + ".igc"));
    peer.Transcript(std::string("C: DELE ") + n + "\n").ExpectQuiet(150).Transcript("S: +OK\n");
  }
  peer.Transcript("C: QUIT\nS: +OK\n").Close();
  peer.Start();
  Run(peer);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
  EXPECT_TRUE(Saved("f1.igc") && Saved("f2.igc"));
}

}  // namespace
}  // namespace quillet::app
