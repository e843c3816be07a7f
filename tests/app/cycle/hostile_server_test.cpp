// The poll cycle against servers and proxies that break the protocol in ways seen in the
// field: a stray reply, a QUIT whose reply is lost, unique ids that are not unique, RETR
// answered with another message, a message or a reply that never ends. Whatever they send,
// no message is deleted whose flight was not saved, and no such session ends in "DONE".
// Every case runs with and without PIPELINING: the pipelined path reads its replies
// elsewhere and must meet the same checks.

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
// What the kernel's socket buffers may hold beyond what the client read, and more.
constexpr int64_t kBufferSlack = 16 * 1024 * 1024;

// A message of the mailbox: its unique id and its text.
struct Mail {
  std::string uid;
  std::string text;
};

// A message dated 14 May 2016 that carries one flight file, of the given number of fix
// lines; names of one length give messages of one size.
Mail Flight(const std::string& uid, const std::string& name, int fixes = 0) {
  std::string flight = "AFL flight " + name;
  for (int i = 0; i < fixes; ++i)
    flight += "\r\nB1101355206343N00006198WA0058700558";
  return {uid, test::MimeMessage("Subject: " + name + "\r\nDate: Sat, 14 May 2016 17:55:03\r\n", {},
                                 {{name, flight}})};
}

std::string Retr(const std::string& text) {
  return "+OK\r\n" + test::RetrData(text);
}

class HostileServerTest : public test::PollCycleFixture,
                          public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    PollCycleFixture::SetUp();
    cycle_.SetReadTimeout(2000);
  }
  bool Pipelined() const { return GetParam(); }

  // Greeting, CAPA (UIDL and TOP, and PIPELINING when the test runs pipelined), login, STAT,
  // and, unless the mailbox is empty, LIST with each message's true size and UIDL.
  std::string SessionStart(const std::vector<Mail>& mails) const {
    std::string script = "S: +OK ready\nC: CAPA\nS: +OK\nS: UIDL\nS: TOP\n";
    if (Pipelined()) script += "S: PIPELINING\n";
    script += "S: .\nC: USER pilot\nS: +OK\nC: PASS secret\nS: +OK\n";
    script += "C: STAT\nS: +OK " + std::to_string(mails.size()) + " 0\n";
    // An empty mailbox is not listed.
    if (mails.empty()) return script;
    script += "C: LIST\nS: +OK\n";
    for (size_t i = 0; i < mails.size(); ++i)
      script += "S: " + Number(i) + " " + std::to_string(mails[i].text.size()) + "\n";
    script += "S: .\nC: UIDL\nS: +OK\n";
    for (size_t i = 0; i < mails.size(); ++i)
      script += "S: " + Number(i) + " " + mails[i].uid + "\n";
    return script + "S: .\n";
  }

  // A whole session that fetches and deletes every message and signs off.
  void CleanSession(ScriptedPeer& peer, const std::vector<Mail>& mails,
                    std::vector<size_t> order = {}) const {
    peer.Transcript(SessionStart(mails));
    FetchAll(peer, mails, std::move(order));
    peer.Transcript("C: QUIT\nS: +OK\n").Close();
  }

  // RETR and DELE for every message (by index, in order; all in turn when none is given),
  // as the client sends them.
  void FetchAll(ScriptedPeer& peer, const std::vector<Mail>& mails,
                std::vector<size_t> order = {}) const {
    if (order.empty()) {
      for (size_t i = 0; i < mails.size(); ++i)
        order.push_back(i);
    }
    if (!Pipelined()) {
      for (size_t i : order) {
        peer.Transcript("C: RETR " + Number(i) + "\n").Send(Retr(mails[i].text));
        peer.Transcript("C: DELE " + Number(i) + "\nS: +OK\n");
      }
      return;
    }
    // Every RETR first; each DELE comes before the reply to the next RETR is needed.
    for (size_t i : order)
      peer.Transcript("C: RETR " + Number(i) + "\n");
    for (size_t k = 0; k < order.size(); ++k) {
      if (k > 0) peer.Transcript("C: DELE " + Number(order[k - 1]) + "\n");
      peer.Send(Retr(mails[order[k]].text));
    }
    peer.Transcript("C: DELE " + Number(order.back()) + "\n");
    for (size_t k = 0; k < order.size(); ++k)
      peer.Transcript("S: +OK\n");
  }

  static std::string Number(size_t index) { return std::to_string(index + 1); }

  std::vector<std::string> LogLines() const {
    return test::LogLines(Folder() / "quillet.LOG", std::regex(R"(^.*?\d\d:\d\d: )"));
  }
  bool Logged(const std::string& line) const {
    const std::vector<std::string> lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::string State() const {
    const fs::path path = Folder() / "quillet.STATE";
    return fs::exists(path) ? test::ReadFile(path) : std::string();
  }
  std::string StateHeader(const ScriptedPeer& peer) const {
    return "quillet leftover state 2\naccount pilot@127.0.0.1:" + std::to_string(peer.Port()) +
           "\n";
  }
};

INSTANTIATE_TEST_SUITE_P(InStepAndPipelined, HostileServerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Pipelined" : "InStep";
                         });

// A line no command asked for (a broken proxy) shifts every later reply by one: a reply is
// then read for the wrong command and a message's data for another message. The session
// must end without QUIT, name nothing it read as saved, and the next session must fetch
// every message again, message 3 included.
TEST_P(HostileServerTest, AStrayReplyNeverLetsAMessageGoUnfetched) {
  // Messages 2 and 3 have one size: the listing cannot tell one from the other.
  const std::vector<Mail> mails = {Flight("u1", "one.igc"), Flight("u2", "two.igc"),
                                   Flight("u3", "six.igc")};
  struct Case {
    const char* name;
    bool before_retr_2;  // the stray line comes before the reply to RETR 2 (else after DELE 1)
  };
  for (const Case c : {Case{"stray line after the reply to DELE 1", false},
                       Case{"stray line before the reply to RETR 2", true}}) {
    // Caught before RETR 2 went out, message 2 counts as the one that ended the session.
    const bool second_stalls = !Pipelined() && !c.before_retr_2;
    SCOPED_TRACE(c.name);
    fs::remove_all(Folder());
    ScriptedPeer peer;
    peer.Transcript(SessionStart(mails));
    if (!Pipelined()) {
      peer.Transcript("C: RETR 1\n").Send(Retr(mails[0].text));
      if (!c.before_retr_2) {
        // Waiting when RETR 2 is due: caught before it goes out.
        peer.Transcript("C: DELE 1\n").Send("+OK\r\n-ERR stray\r\n");
      } else {
        // Arrives after RETR 2 went out and is taken for its reply; the reply to RETR 2
        // is then read as message 3, and the reply to RETR 3 answers DELE 3.
        peer.Transcript("C: DELE 1\nS: +OK\nC: RETR 2\nS: -ERR stray\n");
        peer.Transcript("C: RETR 3\n").Send(Retr(mails[1].text));
        peer.Transcript("C: DELE 3\n").Send(Retr(mails[2].text));
      }
    } else if (!c.before_retr_2) {
      // The stray line is read for DELE 2, the reply to DELE 2 for DELE 3.
      peer.Transcript("C: RETR 1\nC: RETR 2\nC: RETR 3\n").Send(Retr(mails[0].text));
      peer.Transcript("C: DELE 1\n").Send(Retr(mails[1].text)).Send(Retr(mails[2].text));
      peer.Send("+OK\r\n-ERR stray\r\n");
      peer.Transcript("C: DELE 2\nC: DELE 3\n").Send("+OK\r\n+OK\r\n");
    } else {
      // Taken for the reply to RETR 2; message 2 is read as message 3, whose reply answers
      // DELE 1, and its data is left for DELE 3.
      peer.Transcript("C: RETR 1\nC: RETR 2\nC: RETR 3\n").Send(Retr(mails[0].text));
      peer.Transcript("C: DELE 1\n").Send("-ERR stray\r\n").Send(Retr(mails[1].text));
      peer.Send(Retr(mails[2].text)).Send("+OK\r\n");
      peer.Transcript("C: DELE 3\n");
    }
    peer.ReadToEnd().Close();
    CleanSession(peer, mails, second_stalls ? std::vector<size_t>{0, 2, 1} : std::vector<size_t>{});
    peer.Start();

    Run(peer);
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError) << ::testing::PrintToString(LogLines());
    EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos);
    EXPECT_EQ(LogLines().back(), kDropped);
    // Nothing of the session counts as saved; at most the message under way as stalled.
    EXPECT_EQ(State(), second_stalls ? StateHeader(peer) + "stalled u2\n" : "");

    Run(peer);
    EXPECT_TRUE(peer.Finished());
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
    EXPECT_EQ(test::ReadFile(Folder() / "six.igc"), "AFL flight six.igc");
    EXPECT_EQ(State(), "");
  }
}

// QUIT went out and its reply never came: the server may have committed the deletions or
// not. The next session must not trust the ids alone (a server may give a new message the
// id of one that is gone, as ids built from message numbers do): new messages under the old
// ids are fetched, and a clean end leaves no state behind, also with an empty mailbox.
TEST_P(HostileServerTest, AQuitWithoutReplyLeavesOnlyWhatTheServerCanProve) {
  const std::vector<Mail> old_mails = {Flight("1", "old1.igc"), Flight("2", "old2.igc")};
  // Same sizes as the old ones, other headers: only the header digest tells them apart.
  const std::vector<Mail> new_mails = {Flight("1", "new1.igc"), Flight("2", "new2.igc")};
  ScriptedPeer peer;
  // The QUIT arrives and the connection is cut before its answer.
  peer.Transcript(SessionStart(old_mails));
  FetchAll(peer, old_mails);
  peer.Transcript("C: QUIT\n").Reset();
  peer.Transcript(SessionStart(new_mails));
  peer.Transcript("C: TOP 1 0\n").Send(test::TopReply(new_mails[0].text));
  peer.Transcript("C: TOP 2 0\n").Send(test::TopReply(new_mails[1].text));
  FetchAll(peer, new_mails);
  peer.Transcript("C: QUIT\n").Reset();
  peer.Transcript(SessionStart({}) + "C: QUIT\nS: +OK\n").Close();
  peer.Start();

  Run(peer);
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError);
  EXPECT_EQ(LogLines().back(),
            "  QUIT got no clean reply: the server may have committed this session's deletions");
  const std::string size = std::to_string(old_mails[0].text.size());
  EXPECT_EQ(State(), StateHeader(peer) + "saved 1 " + size + " " +
                         test::HeaderDigest(old_mails[0].text) + "\nsaved 2 " + size + " " +
                         test::HeaderDigest(old_mails[1].text) + "\n");

  Run(peer);
  EXPECT_TRUE(
      Logged("  message 1 is not the one an earlier session saved under its id; fetching it"));
  EXPECT_EQ(test::ReadFile(Folder() / "new2.igc"), "AFL flight new2.igc");
  EXPECT_NE(State().find(test::HeaderDigest(new_mails[1].text)), std::string::npos) << State();

  Run(peer);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
  EXPECT_FALSE(fs::exists(Folder() / "quillet.STATE"));
}

// Two messages under one unique id (a server that broke their uniqueness): after a session
// that ended once the first was saved, neither may be deleted unfetched.
TEST_P(HostileServerTest, AnIdSharedByTwoMessagesProvesNeither) {
  const std::vector<Mail> mails = {Flight("same", "one.igc"), Flight("same", "two.igc")};
  ScriptedPeer peer;
  peer.Transcript(SessionStart(mails));
  if (!Pipelined()) {
    peer.Transcript("C: RETR 1\n").Send(Retr(mails[0].text));
    peer.Transcript("C: DELE 1\nS: +OK\nC: RETR 2\nS: +OK\nS: Subject: cut\n");
  } else {
    peer.Transcript("C: RETR 1\nC: RETR 2\n").Send(Retr(mails[0].text));
    peer.Transcript("C: DELE 1\nS: +OK\nS: Subject: cut\n");
  }
  peer.Wait(100).Reset();
  CleanSession(peer, mails);
  peer.Start();

  Run(peer);
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError);
  EXPECT_EQ(LogLines().back(), kDropped);
  EXPECT_EQ(State(), "");
  Run(peer);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
  EXPECT_EQ(test::ReadFile(Folder() / "two.igc"), "AFL flight two.igc");
}

// RETR answered with a message of another size than the listing gave (another message, or
// one cut short): it is not deleted, and nothing of it is saved.
TEST_P(HostileServerTest, AMessageThatDisagreesWithTheListingStays) {
  const std::vector<Mail> mails = {Flight("u1", "one.igc"), Flight("u2", "two.igc", 500)};
  // Another flight message, 2.2 times the size of message 2.
  const std::string other = Flight("u9", "other.igc", 1100).text;
  ScriptedPeer peer;
  peer.Transcript(SessionStart(mails));
  if (!Pipelined()) {
    peer.Transcript("C: RETR 1\n").Send(Retr(mails[0].text)).Transcript("C: DELE 1\nS: +OK\n");
    peer.Transcript("C: RETR 2\n").Send(Retr(other));
  } else {
    peer.Transcript("C: RETR 1\nC: RETR 2\n").Send(Retr(mails[0].text)).Send(Retr(other));
    peer.Transcript("C: DELE 1\nS: +OK\n");
  }
  peer.Transcript("C: QUIT\nS: +OK\n").Close();
  peer.Start();
  Run(peer);

  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDoneKept);
  EXPECT_EQ(cycle_.KeptMessages(), std::vector<int>{2});
  EXPECT_TRUE(Logged("  message 2 is " + std::to_string(other.size()) +
                     " octets, the listing said " + std::to_string(mails[1].text.size()) +
                     "; kept on the server"));
  EXPECT_FALSE(fs::exists(Folder() / "other.igc"));
  EXPECT_EQ(peer.Received().find("DELE 2"), std::string::npos);
}

// A message that never ends, at full speed: the session ends once the message goes past
// twice its listed size and a megabyte, however the endless data is built, and without
// QUIT. The message under way is tried last next time.
TEST_P(HostileServerTest, AMessageThatNeverEndsEndsTheSession) {
  const struct {
    const char* name;
    std::string start;
    std::string flood;
  } cases[] = {
      {"a header line without end", "+OK\r\nSubject: ", "AAAAAAAAAAAAAAAA"},
      {"folded header lines without end", "+OK\r\nSubject: A\r\n", " AAAAAAAAAAAAAA\r\n"},
      {"an attachment without end",
       "+OK\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
       "Content-Type: application/octet-stream; name=x.igc\r\n"
       "Content-Transfer-Encoding: base64\r\n\r\n",
       std::string(76, 'Q') + "\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Folder());
    const std::vector<Mail> mails = {{"u1", std::string(1000, 'x')}};
    const int64_t bound = 2 * 1000 + 1024 * 1024;
    ScriptedPeer peer;
    peer.Transcript(SessionStart(mails) + "C: RETR 1\n")
        .Send(c.start)
        .Flood(c.flood, bound + kBufferSlack);
    peer.ReadToEnd();
    peer.Start();
    Run(peer);

    EXPECT_TRUE(peer.Finished());
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError);
    EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos);
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "Message 1 goes on beyond " + std::to_string(bound) +
                  " octets, though the listing said 1000: the server is sending something else.");
    EXPECT_EQ(lines.back(), kDropped);
    EXPECT_EQ(State(), StateHeader(peer) + "stalled u1\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 2)
        << "only the log and the state stay in the folder";
  }
}

// A reply whose continuation lines never end (RFC 2449 allows "+OK-" lines): a greeting
// ends the cycle before the login is sent, a DELE reply ends the session without QUIT.
TEST_P(HostileServerTest, AReplyThatNeverEndsEndsTheSession) {
  const std::vector<Mail> mails = {Flight("u1", "one.igc")};
  const std::string flood = "x-" + std::string(62, 'a') + "\r\n";
  {
    SCOPED_TRACE("greeting");
    ScriptedPeer peer;
    peer.Send("+OK-hello\r\n").Flood(flood, kBufferSlack).ReadToEnd();
    peer.Start();
    Run(peer);
    EXPECT_TRUE(peer.Finished());
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError);
    EXPECT_EQ(peer.Received(), "");
    EXPECT_EQ(LogLines().back(), "The server's reply goes on beyond 256 lines or 64 KB.");
  }
  {
    SCOPED_TRACE("DELE reply");
    ScriptedPeer peer;
    peer.Transcript(SessionStart(mails));
    peer.Transcript("C: RETR 1\n").Send(Retr(mails[0].text));
    peer.Transcript("C: DELE 1\n").Send("+OK-marked\r\n").Flood(flood, kBufferSlack).ReadToEnd();
    peer.Start();
    Run(peer);
    EXPECT_TRUE(peer.Finished());
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError);
    EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos);
    EXPECT_EQ(LogLines().back(), kDropped);
    EXPECT_EQ(State(), "");
  }
}

}  // namespace
}  // namespace quillet::app
