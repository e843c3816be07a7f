// The whole-message archive against a scripted POP3 peer: a message that held no flight,
// or that could not be read cleanly, is found whole in unread/ (the bytes the peer sent,
// dot-stuffing undone) before its DELE goes out; ARCHIVE=none keeps the behaviour without
// it, ARCHIVE=all keeps every message, a copy that cannot be written keeps the message on
// the server, and old copies are removed at the start of a session. The main cases run with
// and without PIPELINING: the pipelined path reads its replies elsewhere.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cycle/poll_cycle.h"
#include "app/storage/message_archive.h"
#include "tests/support/file_contents.h"
#include "tests/support/log_lines.h"
#include "tests/support/mime_message.h"
#include "tests/support/poll_cycle_fixture.h"
#include "tests/support/retr_data.h"
#include "tests/support/scripted_peer.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;
using test::ScriptedPeer;

struct Mail {
  std::string text;
  bool deleted;             // the client is to send DELE for it
  std::string served = {};  // what RETR sends instead of text, when not empty
  const std::string& Served() const { return served.empty() ? text : served; }
};

const std::string kHeader = "From: pilot@example.org\r\nDate: Sat, 14 May 2016 17:55:03\r\n";

// Text only, with lines that start with a dot: the copy must hold them unstuffed.
std::string NoFlight() {
  return test::MimeMessage(kHeader + "Subject: no flight\r\n",
                           {"see you at the field", ".hidden", "..two dots"}, {});
}

std::string Flight() {
  return test::MimeMessage(kHeader + "Subject: flight\r\n", {"my flight"},
                           {{"flight.igc", "AFL flight\r\nB1101355206343N00006198WA0058700558"}});
}

// flight.igc in a transfer encoding the reader does not know: its bytes are not the flight.
std::string UnknownEncoding() {
  return kHeader +
         "Subject: gzip\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n"
         "\r\n--b\r\nContent-Type: application/octet-stream; name=\"flight.igc\"\r\n"
         "Content-Transfer-Encoding: x-gzip\r\n"
         "Content-Disposition: attachment; filename=\"flight.igc\"\r\n\r\n"
         "H4sIAAAAAAAAA3NzDjA0MDAwMDAw\r\n--b--\r\n";
}

// cut.igc's part ends with the message, its closing boundary missing: it may be cut short.
std::string MissingBoundary() {
  const std::string whole = test::MimeMessage(kHeader + "Subject: cut\r\n", {},
                                              {{"cut.igc", "AFL cut\r\nB1101355206343N"}});
  return whole.substr(0, whole.rfind("--sep--"));
}

// A header block beyond the reader's limit of a megabyte, then a body with a dotted line and
// a long one: the rest is read past unparsed, and must still reach the copy.
std::string OverLimit() {
  std::string text = kHeader + "Subject: too much header\r\n";
  const std::string filler = "X-Filler: " + std::string(1000, 'f') + "\r\n";
  while (text.size() < 1100 * 1024)
    text += filler;
  // A body line longer than the pieces the rest is read in.
  return text + "\r\nbody line\r\n.dotted body line\r\n" + std::string(40000, 'b') + "\r\n";
}

class MessageArchiveTest : public test::PollCycleFixture,
                           public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    PollCycleFixture::SetUp();
    cycle_.SetReadTimeout(5000);
    host_.archive = ArchiveMode::kUnread;
  }
  bool Pipelined() const { return GetParam(); }

  // The whole session: greeting, CAPA, login, STAT, LIST, each RETR and the DELEs of the
  // messages to delete, QUIT.
  void Session(ScriptedPeer& peer, const std::vector<Mail>& mails) const {
    std::string script = "S: +OK ready\nC: CAPA\nS: +OK\nS: TOP\n";
    if (Pipelined()) script += "S: PIPELINING\n";
    script += "S: .\nC: USER pilot\nS: +OK\nC: PASS secret\nS: +OK\n";
    script += "C: STAT\nS: +OK " + std::to_string(mails.size()) + " 0\n";
    // An empty mailbox is not listed.
    if (!mails.empty()) script += "C: LIST\nS: +OK\n";
    for (size_t i = 0; i < mails.size(); ++i)
      script += "S: " + Number(i) + " " + std::to_string(mails[i].text.size()) + "\n";
    peer.Transcript(script + (mails.empty() ? "" : "S: .\n"));
    if (!Pipelined()) {
      for (size_t i = 0; i < mails.size(); ++i) {
        peer.Transcript("C: RETR " + Number(i) + "\n").Send(Retr(mails[i].Served()));
        if (mails[i].deleted) peer.Transcript("C: DELE " + Number(i) + "\nS: +OK\n");
      }
    } else {
      int deletions = 0;
      for (size_t i = 0; i < mails.size(); ++i)
        peer.Transcript("C: RETR " + Number(i) + "\n");
      for (size_t i = 0; i < mails.size(); ++i) {
        if (i > 0 && mails[i - 1].deleted) peer.Transcript("C: DELE " + Number(i - 1) + "\n");
        peer.Send(Retr(mails[i].Served()));
        deletions += mails[i].deleted;
      }
      if (!mails.empty() && mails.back().deleted)
        peer.Transcript("C: DELE " + Number(mails.size() - 1) + "\n");
      for (int k = 0; k < deletions; ++k)
        peer.Transcript("S: +OK\n");
    }
    peer.Transcript("C: QUIT\nS: +OK\n").Close();
  }

  // The session for mails on peer, and one cycle against it.
  void ServeAndRun(ScriptedPeer& peer, const std::vector<Mail>& mails) {
    Session(peer, mails);
    peer.Start();
    Run(peer);
  }
  // The script played to its end, with every expectation met and every failure shown.
  static void ExpectFinishedCleanly(ScriptedPeer& peer) {
    EXPECT_TRUE(peer.Finished());
    for (const std::string& failure : peer.Failures())
      ADD_FAILURE() << failure;
  }

  static std::string Number(size_t index) { return std::to_string(index + 1); }
  static std::string Retr(const std::string& text) { return "+OK\r\n" + test::RetrData(text); }

  fs::path Unread() const { return Folder() / kUnreadFolder; }
  // The files of unread/ by name.
  std::vector<fs::path> Archived() const {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(Unread(), ec))
      files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }
  std::vector<std::string> ArchivedContents() const {
    std::vector<std::string> contents;
    for (const fs::path& file : Archived())
      contents.push_back(test::ReadFile(file));
    std::sort(contents.begin(), contents.end());
    return contents;
  }
  std::vector<std::string> LogLines() const {
    return test::LogLines(Folder() / "quillet.LOG", std::regex(R"(^.*?\d\d:\d\d: )"));
  }
  // Where the line that matches pattern is in the log; -1 when none does.
  long LogIndex(const std::string& pattern) const {
    const std::vector<std::string> lines = LogLines();
    const std::regex re(pattern);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (std::regex_match(lines[i], re)) return long(i);
    }
    return -1;
  }
};

INSTANTIATE_TEST_SUITE_P(InStepAndPipelined, MessageArchiveTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Pipelined" : "InStep";
                         });

const char kName[] = R"(unread/\d{8}-\d{6}-[0-9a-f]{12}\.eml)";

// Each kind of message that was not understood is kept whole, then deleted; the flight
// message beside them is saved and deleted as ever, with no copy.
TEST_P(MessageArchiveTest, WhatWasNotUnderstoodIsKeptWholeBeforeItsDeletion) {
  const std::vector<Mail> mails = {{NoFlight(), true},
                                   {UnknownEncoding(), true},
                                   {OverLimit(), true},
                                   {MissingBoundary(), true},
                                   {Flight(), true}};
  ScriptedPeer peer;
  ServeAndRun(peer, mails);

  ExpectFinishedCleanly(peer);
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
  std::vector<std::string> expected = {mails[0].text, mails[1].text, mails[2].text, mails[3].text};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ArchivedContents(), expected);
  EXPECT_EQ(host_.kept_unread, 4);
  EXPECT_TRUE(fs::exists(Folder() / "flight.igc"));
  EXPECT_FALSE(fs::exists(Folder() / "cut.igc"));
  const std::string why[] = {"no flight file", "unknown transfer encoding", "could not be read: .*",
                             "incomplete part"};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(why[i]);
    const long kept =
        LogIndex(std::string("  kept the whole message as ") + kName + " \\(" + why[i] + "\\)");
    ASSERT_GE(kept, 0);
    // In the log order of the cycle: the copy is kept before the DELE goes out.
    EXPECT_GT(LogIndex("Deleting message " + Number(i)), kept);
    EXPECT_GT(kept, LogIndex("Retreiving message " + Number(i)));
  }
  // Private mail: owner-only, as the folder that holds it.
  for (const fs::path& file : Archived()) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << file;
  }
  struct stat info {};
  ASSERT_EQ(::stat(Unread().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// Without the archive: the message without a flight is deleted with no copy, those that
// could not be read stay on the server, and unread/ is not made.
TEST_P(MessageArchiveTest, ArchiveNoneKeepsTheBehaviourWithoutIt) {
  host_.archive = ArchiveMode::kNone;
  const std::vector<Mail> mails = {
      {NoFlight(), true}, {UnknownEncoding(), false}, {OverLimit(), false}};
  ScriptedPeer peer;
  ServeAndRun(peer, mails);

  ExpectFinishedCleanly(peer);
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDoneKept);
  EXPECT_EQ(cycle_.KeptMessages(), (std::vector<int>{2, 3}));
  EXPECT_FALSE(fs::exists(Unread()));
  EXPECT_FALSE(fs::exists(Folder() / "flight.igc"));
  EXPECT_EQ(host_.kept_unread, 0);
}

// ARCHIVE=all keeps a message whose flight was saved as well, and it does not count as
// unread.
TEST_P(MessageArchiveTest, ArchiveAllKeepsEveryMessage) {
  host_.archive = ArchiveMode::kAll;
  const std::vector<Mail> mails = {{Flight(), true}, {NoFlight(), true}};
  ScriptedPeer peer;
  ServeAndRun(peer, mails);

  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
  EXPECT_TRUE(fs::exists(Folder() / "flight.igc"));
  std::vector<std::string> expected = {mails[0].text, mails[1].text};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ArchivedContents(), expected);
  EXPECT_GE(LogIndex(std::string("  kept the whole message as ") + kName +
                     " \\(every message is kept\\)"),
            0);
  EXPECT_EQ(host_.kept_unread, 1);
}

// A message far from its listed size (it may be another one) stays on
// the server with no copy: the archive keeps only what was asked for.
TEST_P(MessageArchiveTest, WhatMayBeAnotherMessageStaysWithoutACopy) {
  const std::string other = NoFlight() + std::string(4000, 'x') + "\r\n";
  const std::vector<Mail> mails = {{NoFlight(), false, other}, {NoFlight(), true}};
  ScriptedPeer peer;
  ServeAndRun(peer, mails);

  ExpectFinishedCleanly(peer);
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDoneKept);
  EXPECT_EQ(cycle_.KeptMessages(), std::vector<int>{1});
  EXPECT_EQ(ArchivedContents(), std::vector<std::string>{mails[1].text});
}

// A message whose flight was saved is deleted with no copy left anywhere, and unread/ is
// not made for it.
TEST_P(MessageArchiveTest, AMessageWhoseFlightWasSavedLeavesNoCopy) {
  const std::vector<Mail> mails = {{Flight(), true}};
  ScriptedPeer peer;
  ServeAndRun(peer, mails);

  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
  EXPECT_TRUE(fs::exists(Folder() / "flight.igc"));
  EXPECT_FALSE(fs::exists(Unread()));
  EXPECT_EQ(LogIndex("  kept the whole message.*"), -1);
}

// A copy that cannot be written (unread is a file, so even root cannot make the folder)
// keeps the message on the server: a failure, exit 4.
TEST_P(MessageArchiveTest, ACopyThatCannotBeWrittenKeepsTheMessage) {
  fs::create_directories(Folder());
  test::WriteFile(Unread(), "not a folder");
  const std::vector<Mail> mails = {{NoFlight(), false}, {Flight(), true}};
  ScriptedPeer peer;
  ServeAndRun(peer, mails);

  ExpectFinishedCleanly(peer);
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDoneKept);
  EXPECT_EQ(cycle_.KeptMessages(), std::vector<int>{1});
  EXPECT_GE(LogIndex("  could not keep the whole message: Not a directory"), 0);
  EXPECT_GE(LogIndex("Keeping message 1"), 0);
  EXPECT_EQ(test::ReadFile(Unread()), "not a folder");
  EXPECT_EQ(host_.kept_unread, 0);
}

// A session that archives removes the copies older than ARCHIVE_DAYS, and only those of
// its own naming; ARCHIVE_DAYS=0 and ARCHIVE=none remove none.
TEST_P(MessageArchiveTest, OldCopiesAreRemovedAtTheStartOfASession) {
  const struct {
    ArchiveMode mode;
    int days;
    bool old_removed;
  } cases[] = {{ArchiveMode::kUnread, 90, true},
               {ArchiveMode::kAll, 30, true},
               {ArchiveMode::kUnread, 0, false},
               {ArchiveMode::kNone, 90, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "days " << c.days << " mode " << int(c.mode));
    fs::remove_all(Folder());
    fs::create_directories(Unread());
    const std::time_t old = std::time(nullptr) - 100 * 24 * 3600;
    const std::string files[] = {"20160101-120000-0123456789ab.eml",
                                 "20160101-120000-0123456789ab (2).eml", "notes.eml",
                                 "20270101-120000-0123456789ab.eml"};
    for (const std::string& name : files)
      test::WriteFile(Unread() / name, name);
    // The first three are old; the last one is new.
    for (int i = 0; i < 3; ++i) {
      const struct timespec times[2] = {{old, 0}, {old, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (Unread() / files[i]).c_str(), times, 0), 0);
    }
    host_.archive = c.mode;
    host_.archive_days = c.days;
    ScriptedPeer peer;
    ServeAndRun(peer, {});

    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
    EXPECT_EQ(fs::exists(Unread() / files[0]), !c.old_removed);
    EXPECT_EQ(fs::exists(Unread() / files[1]), !c.old_removed);
    EXPECT_TRUE(fs::exists(Unread() / files[2]));
    EXPECT_TRUE(fs::exists(Unread() / files[3]));
    EXPECT_EQ(LogIndex("  removed 2 archived message\\(s\\) older than " + std::to_string(c.days) +
                       " days") >= 0,
              c.old_removed);
  }
}

using MessageArchiveCopyTest = test::PollCycleFixture;

// The copy on its own: named from the time and the digest, a clash numbered and the same
// bytes not written twice, and a message over the largest size (by its listing, or as it
// grows) never kept.
TEST_F(MessageArchiveCopyTest, NamesClashesAndTheLargestSize) {
  fs::create_directories(Folder());
  FlightFolder folder(Folder().string());
  MessageArchive archive(folder, 100);
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 4;
  when.tm_mday = 14;
  when.tm_hour = 17;
  when.tm_min = 55;
  when.tm_sec = 3;
  when.tm_isdst = -1;
  const std::time_t at = std::mktime(&when);
  const std::string digest = "3fa2c1d09b7e" + std::string(52, '0');
  const auto keep = [&](const std::string& bytes, int64_t listed) {
    net::Stream* copy = archive.StartCopy(listed);
    if (copy == nullptr) return std::string("no copy");
    copy->Write(bytes.data(), bytes.size());
    try {
      return archive.KeepCopy(at, digest);
    } catch (const SaveError& error) {
      return net::ToUtf8(error.Message());
    }
  };
  EXPECT_EQ(keep("first", 5), "unread/20260514-175503-3fa2c1d09b7e.eml");
  EXPECT_EQ(keep("first", 5), "unread/20260514-175503-3fa2c1d09b7e.eml");
  EXPECT_EQ(keep("second", -1), "unread/20260514-175503-3fa2c1d09b7e (2).eml");
  EXPECT_EQ(keep("x", 101), "no copy");
  EXPECT_TRUE(archive.TooLarge());
  EXPECT_EQ(keep(std::string(101, 'x'), 50), "the message is larger than 100 octets");
  EXPECT_EQ(test::ReadFile(Folder() / kUnreadFolder / "20260514-175503-3fa2c1d09b7e.eml"), "first");
  EXPECT_EQ(test::ReadFile(Folder() / kUnreadFolder / "20260514-175503-3fa2c1d09b7e (2).eml"),
            "second");
  EXPECT_EQ(
      std::distance(fs::directory_iterator(Folder() / kUnreadFolder), fs::directory_iterator()), 2);
  EXPECT_TRUE(IsArchivedMessageName("20260514-175503-3fa2c1d09b7e (2).eml"));
  EXPECT_FALSE(IsArchivedMessageName("20260514-175503-3FA2C1D09B7E.eml"));
  EXPECT_FALSE(IsArchivedMessageName(".quillet-12.part"));
}

}  // namespace
}  // namespace quillet::app
