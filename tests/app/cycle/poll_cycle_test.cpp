// The poll cycle against a scripted POP3 peer: the exact commands, the exact log, the saved
// files, and each way a cycle can end.
#include "app/cycle/poll_cycle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cycle/mail_session.h"
#include "app/storage/file_time.h"
#include "mime/read_limits.h"
#include "mime/temp_files.h"
#include "tests/support/file_contents.h"
#include "tests/support/header_digest.h"
#include "tests/support/log_lines.h"
#include "tests/support/mime_message.h"
#include "tests/support/poll_cycle_fixture.h"
#include "tests/support/retr_data.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_host.h"
#include "tests/support/wait_until.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;
using test::ScriptedPeer;

using test::TestHost;

constexpr char kClearWarning[] = "  WARNING: the password is sent unencrypted";

// 14 May 2016 18:02:10 local.
constexpr mime::DateTime kNow = 42504.0 + (18 * 3600 + 2 * 60 + 10) / 86400.0;

const char* const kLogin =
    "S: +OK ready\n"
    "C: CAPA\n"
    "S: -ERR\n"
    "C: USER pilot\n"
    "S: +OK\n"
    "C: PASS secret\n"
    "S: +OK\n";

const char* const kFlightMessage =
    "From: Anna Pilot <anna@club.example>\r\n"
    "Subject: flight\r\n"
    "Date: Sat, 14 May 2016 17:55:03\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b\"\r\n"
    "\r\n"
    "preamble\r\n"
    "--b\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "one\r\ntwo\r\nthree\r\n"
    "--b\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"65EXXX51.IGC\"\r\n"
    "\r\n"
    "QUZMIExYTg==\r\n"
    "--b--\r\n";

const char* const kTextMessage =
    "From: bob@club.example\r\n"
    "Subject: hello\r\n"
    "\r\n"
    "no flight today\r\n";

// The positive answer to RETR with the message.
std::string Retr(const std::string& message) {
  return "+OK\r\n" + test::RetrData(message);
}

// A message dated 14 May 2016 that carries one file.
std::string FlightMail(const std::string& name, const std::string& bytes) {
  return test::MimeMessage("Subject: flight\r\nDate: Sat, 14 May 2016 17:55:03\r\n", {},
                           {{name, bytes}});
}

// The script of a session that retrieves each message and deletes it.
void ServeAndDelete(ScriptedPeer& peer, const std::vector<std::string>& messages) {
  peer.Transcript(kLogin);
  peer.Transcript("C: STAT\nS: +OK " + std::to_string(messages.size()) + " 100\n");
  // An empty mailbox is not listed.
  if (!messages.empty()) peer.Transcript("C: LIST\n").Send("+OK\r\n.\r\n");
  for (size_t i = 0; i < messages.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    peer.Transcript("C: RETR " + number + "\n").Send(Retr(messages[i]));
    peer.Transcript("C: DELE " + number + "\nS: +OK\n");
  }
  peer.Transcript("C: QUIT\nS: +OK\n").Close();
}

// The lines that follow the first line starting with first, up to count of them.
std::vector<std::string> LinesAfter(const std::vector<std::string>& lines, const std::string& first,
                                    size_t count) {
  auto at = std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.starts_with(first); });
  std::vector<std::string> found;
  for (; at != lines.end() && found.size() < count; ++at)
    found.push_back(*at);
  return found;
}

// Every entry is stamped with the fixed clock's time in the test's formats.
const std::regex kStamp(R"(14\.05\.2016 18:02:10: )");

class PollCycleTest : public test::PollCycleFixture {
 protected:
  void SetUp() override {
    PollCycleFixture::SetUp();
    cycle_.Log().SetClock([] { return kNow; });
    cycle_.Log().SetFormats({"%d.%m.%Y", "%H:%M:%S"});
    cycle_.SetReadTimeout(5000);
  }

  // The log's lines without their time stamps; every line must end in CR LF.
  std::vector<std::string> LogLines() const {
    return test::LogLines(Folder() / "quillet.LOG", kStamp);
  }
  // One cycle on a mailbox whose messages it retrieves and deletes: the exchange is the
  // script's and the cycle ends with DONE.
  void RunServing(const std::vector<std::string>& messages) {
    ScriptedPeer peer;
    ServeAndDelete(peer, messages);
    peer.Start();
    Run(peer);
    EXPECT_TRUE(peer.Finished());
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
  }
};

// Connects and reads must give up on a silent server on both paths: a cycle that waited for
// ever would never reach its next poll.
TEST(PollCycleDefaults, ReadsAndTransfersAreBoundedByFiniteDefaults) {
  // Finite (0 and -1 mean no limit) and long enough for a slow link.
  EXPECT_GE(MailSession::kDefaultReadTimeoutMs, 10000);
  EXPECT_LE(MailSession::kDefaultReadTimeoutMs, 600000);
  EXPECT_GE(MailSession::kDefaultTransferFloor.grace_ms, 10000);
  EXPECT_LE(MailSession::kDefaultTransferFloor.grace_ms, 600000);
  EXPECT_GE(MailSession::kDefaultTransferFloor.bytes_per_second, 100);
  EXPECT_LE(MailSession::kDefaultTransferFloor.bytes_per_second, 64 * 1024);
}

TEST_F(PollCycleTest, ASilentServerTimesOutOnThePlainAndTheTlsPath) {
  cycle_.SetReadTimeout(300);
  const struct {
    Security security;
    const char16_t* error;
  } paths[] = {{Security::kNone, u"Read timed out."},
               {Security::kTls,
                u"Socket Error # 10060\r\nConnection timed out.\r\nTLS handshake with 127.0.0.1:"}};
  for (const auto& [security, error] : paths) {
    SCOPED_TRACE(security == Security::kTls ? "TLS" : "plain");
    ScriptedPeer peer;
    peer.ReadToEnd();  // not a word, until the client gives up
    peer.Start();
    host_.security = security;
    const auto started = std::chrono::steady_clock::now();
    Run(peer);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_TRUE(peer.Finished());
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError);
    // The TLS path names the server it waited for.
    EXPECT_EQ(cycle_.LastError(),
              error + (security == Security::kTls ? net::IntToText(peer.Port()) : std::u16string()));
    // Only the TLS path spoke first: its handshake record.
    EXPECT_EQ(!peer.Received().empty() && peer.Received()[0] == '\x16', security == Security::kTls);
  }
}

TEST_F(PollCycleTest, EmptyMailboxWritesTheShortLog) {
  ScriptedPeer peer;
  peer.Transcript(kLogin);
  peer.Transcript("C: STAT\nS: +OK 0 0\n");
  peer.Transcript("C: QUIT\nS: +OK bye\n").Close();
  peer.Start();
  Run(peer);

  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"-------------", "Execute entry", "POP connect",
                                      kClearWarning, "  message count: 0", "  message size: 0KB",
                                      "POP Disconnect", "DONE"}));
  EXPECT_FALSE(cycle_.SessionLeftOpen());
}

TEST_F(PollCycleTest, SavesFlightFilesWarnsOnTextAndDeletesEveryMessage) {
  ScriptedPeer peer;
  peer.Transcript(kLogin);
  // Message 2 is listed with its true size; message 1 within what servers are seen to differ.
  peer.Transcript("C: STAT\nS: +OK 2 2048\nC: LIST\n")
      .Send("+OK\r\n1 1500\r\n2 " + std::to_string(std::string(kTextMessage).size()) + "\r\n.\r\n");
  peer.Transcript("C: RETR 1\n").Send(Retr(kFlightMessage));
  peer.Transcript("C: DELE 1\nS: +OK\n");
  peer.Transcript("C: RETR 2\n").Send(Retr(kTextMessage));
  peer.Transcript("C: DELE 2\nS: -ERR refused\n");
  peer.Transcript("C: QUIT\nS: +OK\n").Close();
  peer.Start();
  Run(peer);

  EXPECT_TRUE(peer.Finished());
  const std::string target = (Folder() / "65EXXX51.IGC").string();
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"-------------",
                                                  "Execute entry",
                                                  "POP connect",
                                                  kClearWarning,
                                                  "  message count: 2",
                                                  "  message size: 1KB",
                                                  "Retreiving message 1",
                                                  "  from: Anna Pilot <anna@club.example>",
                                                  "  subject: flight",
                                                  "  date: 14.05.2016 17:55:03",
                                                  "  body lines: 1",
                                                  "  attachments",
                                                  "    text: 3 lines",
                                                  "    filename: 65EXXX51.IGC",
                                                  "      saved to file: " + target,
                                                  "Deleting message 1",
                                                  "Retreiving message 2",
                                                  "  from: bob@club.example",
                                                  "  subject: hello",
                                                  "  date: 30.12.1899",
                                                  "  body lines: 1",
                                                  "  attachments",
                                                  "  WARNING: flight not found - text?",
                                                  "Deleting message 2",
                                                  "  delete refused: refused",
                                                  "POP Disconnect",
                                                  "  kept on server: 1 (messages 2)",
                                                  "DONE"}));
  // A refused deletion keeps a message on the server: the run does not count as clean.
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDoneKept);
  EXPECT_EQ(test::ReadFile(Folder() / "65EXXX51.IGC"), "AFL LXN");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  std::tm local{};
  localtime_r(&info.st_mtime, &local);
  EXPECT_EQ(local.tm_year + 1900, 2016);
  EXPECT_EQ(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, 17 * 3600 + 55 * 60 + 2);
}

TEST(CycleConfig, PortFieldIsReadAsAnIntegerIn16Bits) {
  const struct {
    const char16_t* field;
    uint16_t port;
  } cases[] = {{u"abc", 110}, {u"70000", 4464}, {u" 15", 15}, {u"0x6E", 110}, {u"15 ", 110}};
  for (const auto& c : cases) {
    SettingsValues values;
    values.port = c.field;
    EXPECT_EQ(CycleConfigFor(values).port, c.port) << net::ToUtf8(c.field);
  }
}

// TLS moves the regular port to the implicit-TLS one; nothing else moves a port.
TEST(MailSession, OnlyTlsMovesTheRegularPort) {
  const struct {
    Security security;
    uint16_t given, used;
  } cases[] = {{Security::kTls, 110, 995},       {Security::kTls, 995, 995},
               {Security::kTls, 2995, 2995},     {Security::kNone, 995, 995},
               {Security::kNone, 110, 110},      {Security::kStartTls, 110, 110},
               {Security::kStartTls, 2110, 2110}};
  for (const auto& c : cases)
    EXPECT_EQ(SessionPort(c.security, c.given), c.used) << c.given;
}

TEST_F(PollCycleTest, AnEmptyHostFailsWithAnEmptyErrorEntry) {
  host_.host = u"";
  host_.port = u"110";
  cycle_.Execute(host_.Config(), host_);
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"-------------", "Execute entry", "POP connect",
                                                  kClearWarning, ""}));
}

// Each cycle sets the mode anew, whatever the one before it had: TLS from the first byte,
// STLS before anything else, or the clear; always on the port given.
TEST_F(PollCycleTest, SecurityModeIsSetAnewInEveryCycle) {
  const struct {
    Security security;
    const char* logged;
    const char* first_bytes;  // of what the client sent
  } cycles[] = {
      {Security::kTls, "POP SSL connect", "\x16\x03"},
      {Security::kTls, "POP SSL connect", "\x16\x03"},
      {Security::kNone, "POP connect", "CAPA\r\n"},
      {Security::kTls, "POP SSL connect", "\x16\x03"},
      {Security::kStartTls, "POP STARTTLS connect", "CAPA\r\nSTLS\r\n\x16\x03"},
      {Security::kNone, "POP connect", "CAPA\r\n"},
      {Security::kStartTls, "POP STARTTLS connect", "CAPA\r\nSTLS\r\n\x16\x03"},
  };
  size_t logged = 0;
  for (const auto& c : cycles) {
    SCOPED_TRACE(c.logged);
    ScriptedPeer peer;
    switch (c.security) {
      case Security::kTls:
        break;
      case Security::kStartTls:
        peer.Transcript("S: +OK ready\nC: CAPA\n").Send("+OK\r\nSTLS\r\n.\r\n");
        peer.Transcript("C: STLS\nS: +OK begin TLS\n");
        break;
      case Security::kNone:
        peer.Transcript(kLogin).Transcript("C: STAT\nS: +OK 0 0\n");
        peer.Transcript("C: QUIT\nS: +OK\n");
        break;
    }
    // No TLS server answers: the handshake fails.
    if (c.security != Security::kNone) peer.Wait(100).Send("-ERR this is no TLS\r\n");
    peer.ReadToEnd();
    peer.Start();
    host_.security = c.security;
    Run(peer);

    EXPECT_TRUE(peer.Finished());
    EXPECT_EQ(cycle_.LastOutcome(),
              c.security == Security::kNone ? PollOutcome::kDone : PollOutcome::kError);
    EXPECT_TRUE(peer.Received().starts_with(c.first_bytes));
    const std::vector<std::string> lines = LogLines();
    ASSERT_GT(lines.size(), logged + 3);
    EXPECT_EQ(lines[logged + 2], c.logged);
    // Only the clear text says so, once, right after the connect line.
    EXPECT_EQ(lines[logged + 3] == kClearWarning, c.security == Security::kNone);
    logged = lines.size();
  }
}

TEST_F(PollCycleTest, StartTlsSendsStlsFirstAndNeverTheLoginWithoutTls) {
  const struct {
    const char* what;
    const char* capabilities;
    const char* after_capa;  // the rest of the exchange in the clear
    const char* explained;
    const char* error;
  } cases[] = {
      {"not offered", "+OK\r\nUSER\r\nUIDL\r\n.\r\n", "C: QUIT\nS: +OK\n",
       "  STARTTLS failed: the server does not offer STLS; the login was not sent; if the server "
       "has no TLS at all, choose None (SECURITY=none): the password then travels in the clear",
       "Start SSL negotiation command failed."},
      {"refused", "+OK\r\nSTLS\r\nUSER\r\n.\r\n", "C: STLS\nS: -ERR not now\nC: QUIT\nS: +OK\n",
       "  STARTTLS failed: no TLS session; the login was not sent",
       "SSL is not available on this server."},
      // Whatever answers the go-ahead is no TLS server: the handshake fails, and says why.
      {"handshake failed", "+OK\r\nSTLS\r\n.\r\n", "C: STLS\nS: +OK begin TLS\n",
       "  STARTTLS failed: no TLS session; the login was not sent",
       "SSL is not available on this server. Error connecting with SSL. error:0A00010B:SSL "
       "routines::wrong version number. TLS handshake with 127.0.0.1:"},
  };
  host_.security = Security::kStartTls;
  size_t logged = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedPeer peer;
    peer.Transcript("S: +OK ready\nC: CAPA\n").Send(c.capabilities).Transcript(c.after_capa);
    if (std::string(c.what) == "handshake failed") {
      peer.Wait(100).Send("-ERR this is no TLS\r\n").ReadToEnd();
    } else {
      peer.Close();
    }
    peer.Start();
    Run(peer);

    EXPECT_TRUE(peer.Finished());
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError);
    EXPECT_FALSE(cycle_.SessionLeftOpen());
    EXPECT_EQ(peer.Received().find("USER"), std::string::npos);
    EXPECT_EQ(peer.Received().find("PASS"), std::string::npos);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), logged + 5);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + long(logged) + 2, lines.end() - 1),
              (std::vector<std::string>{"POP STARTTLS connect", c.explained}));
    // The handshake's error ends with the server it was tried with.
    const bool handshake = std::string(c.what) == "handshake failed";
    EXPECT_EQ(lines.back(), c.error + (handshake ? std::to_string(peer.Port()) : std::string()));
    logged = lines.size();
  }
}

TEST_F(PollCycleTest, FolderThatCannotBeMadeStopsTheTimerAndLogsNothing) {
  std::ofstream(root_ / "plain-file") << "x";
  host_.folder = net::FromUtf8((root_ / "plain-file" / "sub").string());
  cycle_.Execute(host_.Config(), host_);
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kNoFolder);
  EXPECT_TRUE(host_.stopped);
  ASSERT_EQ(host_.messages.size(), 1u);
  EXPECT_EQ(host_.messages[0], u"Cannot create attachment folder [" + host_.folder + u"/] !");
  EXPECT_FALSE(fs::exists(root_ / "plain-file" / "sub"));
}

TEST_F(PollCycleTest, LogHeldByAnotherWriterEndsTheCycleSilently) {
  ScriptedPeer peer;  // never spoken to
  peer.Start();
  fs::create_directories(Folder());
  int other = ::open((Folder() / "quillet.LOG").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  Run(peer);
  ::close(other);

  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kLogFailed);
  EXPECT_FALSE(host_.stopped);
  EXPECT_TRUE(host_.messages.empty());
  EXPECT_EQ(fs::file_size(Folder() / "quillet.LOG"), 0u);
  EXPECT_EQ(peer.Connections(), 0);
}

TEST_F(PollCycleTest, RefusedAndUnreadableMessagesStayAndTheRestGoesOn) {
  // 1: refused. 2: a uuencode block of no known kind, stopped in the middle of the data.
  // 3: a BinHex part that fails only after the end line was read. 4: a header line beyond
  // the header block's limit. 5: a good one, deleted.
  const std::string bad_uue = "Subject: uue\r\n\r\nbegin 644 a.igc\r\nzzzz\r\nmore\r\n";
  const std::string bad_bin_hex =
      "Subject: binhex\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
      "Content-Type: application/mac-binhex40\r\n\r\nno colon at all\r\n";
  const std::string long_line = "Subject: long\r\nX-Long: " +
                                std::string(size_t(mime::ReadLimits().header_bytes), 'x') +
                                "\r\n\r\nend\r\n";
  ScriptedPeer peer;
  peer.Transcript(kLogin);
  peer.Transcript("C: STAT\nS: +OK 5 100\nC: LIST\n").Send("+OK\r\n.\r\n");
  peer.Transcript("C: RETR 1\nS: -ERR no such message\n");
  // No guessing where an unreadable message ended: each is read to its end line, so the
  // next command follows at once.
  peer.Transcript("C: RETR 2\n").Send(Retr(bad_uue));
  peer.Transcript("C: RETR 3\n").Send(Retr(bad_bin_hex));
  peer.Transcript("C: RETR 4\n").Send(Retr(long_line));
  peer.Transcript("C: RETR 5\n").Send(Retr(kTextMessage));
  peer.Transcript("C: DELE 5\nS: +OK\nC: QUIT\nS: +OK\n").Close();
  peer.Start();
  Run(peer);

  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDoneKept);
  std::vector<std::string> lines = LogLines();
  const std::vector<std::string> expected = {
      "Retreiving message 1", "  retrieve failed: no such message",
      "Retreiving message 2", "Unrecognized UUE encoding scheme.",
      "Retreiving message 3", "Block passed to BinHex4Decoder.Decode is missing a starting colon :",
      "Retreiving message 4", "Max line length exceeded.",
      "Retreiving message 5"};
  ASSERT_GE(lines.size(), 6 + expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.begin() + 6 + long(expected.size())),
            expected);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "  kept on server: 4 (messages 1, 2, 3, 4)");
  EXPECT_EQ(lines.back(), "DONE");
}

TEST_F(PollCycleTest, AFlightSentInlineAsTextIsSavedByteForByte) {
  // Phones send an IGC file, which is text, as a text part with a file name.
  const std::string message =
      "Subject: inline\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
      "boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n"
      "Content-Disposition: inline; filename=\"phone.igc\"\r\n\r\n"
      "AXXX001 Pilot M=C3=BCller\r\nB1604114=\r\n807N\r\n--b--\r\n";
  RunServing({message});

  // The quoted-printable is undone, the charset is not: the file keeps its UTF-8 bytes.
  // The line break before the boundary is the boundary's.
  EXPECT_EQ(test::ReadFile(Folder() / "phone.igc"), "AXXX001 Pilot M\xC3\xBCller\r\nB1604114807N");
  const std::vector<std::string> lines = LogLines();
  const std::vector<std::string> expected = {
      "    text: 2 lines", "    filename: phone.igc",
      "      saved to file: " + (Folder() / "phone.igc").string(), "Deleting message 1"};
  const auto at = std::find(lines.begin(), lines.end(), expected[0]);
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(std::vector<std::string>(at, at + long(expected.size())), expected);
}

TEST_F(PollCycleTest, PartsThatOnlyPointToAFileAreNeverSavedAsOne) {
  // A flight-looking name on a reference to a file stored elsewhere and on one piece of a
  // split message: their bodies are headers and fragments, not the flight.
  const std::string message =
      "Subject: refs\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
      "--b\r\nContent-Type: message/external-body; access-type=URL; name=\"far.igc\"\r\n\r\n"
      "Content-Type: application/octet-stream\r\n\r\n"
      "--b\r\nContent-Type: Message/Partial; id=\"x\"; number=1; total=2\r\n"
      "Content-Disposition: attachment; filename=\"piece.igc\"\r\n\r\nhalf\r\n--b--\r\n";
  RunServing({message});

  const std::vector<std::string> lines = LogLines();
  for (const char* line :
       {"      not saved: message/external-body", "      not saved: Message/Partial",
        "  WARNING: flight not found - text?"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
  EXPECT_FALSE(fs::exists(Folder() / "far.igc"));
  EXPECT_FALSE(fs::exists(Folder() / "piece.igc"));
}

TEST_F(PollCycleTest, AStatusLikeBodyLineAndSilenceAreNotTakenForTheEndOfAMessage) {
  // An unreadable message whose next line looks like a reply and is followed by silence:
  // the end line has not come, so the message is not over and nothing may be deleted.
  const std::string bad_uue = "Subject: uue\r\n\r\nbegin 644 a.igc\r\nzzzz\r\n+OK fake\r\n";
  ScriptedPeer peer;
  peer.Transcript(kLogin);
  peer.Transcript("C: STAT\nS: +OK 2 100\nC: LIST\n").Send("+OK\r\n.\r\n");
  peer.Transcript("C: RETR 1\n").Send("+OK\r\n" + bad_uue).Wait(1500);
  peer.Send(".\r\n").Transcript("C: RETR 2\n").Send(Retr(kFlightMessage));
  peer.Transcript("C: DELE 2\nS: +OK\nC: QUIT\nS: +OK\n").Close();
  peer.Start();
  cycle_.SetReadTimeout(5000);
  Run(peer);

  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDoneKept);
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "  kept on server: 1 (messages 1)");
  EXPECT_EQ(peer.Received().find("DELE 1"), std::string::npos);
}

TEST_F(PollCycleTest, AMessageCountThatCannotBeWalkedEndsTheCycle) {
  // The peer does not answer the sign-off's QUIT: the client gives up on it and closes.
  cycle_.SetReadTimeout(300);
  for (const char* reply : {"+OK", "+OK -1 0", "+OK 2147483647 0"}) {
    SCOPED_TRACE(reply);
    ScriptedPeer peer;
    peer.Transcript(kLogin);
    peer.Transcript(std::string("C: STAT\nS: ") + reply + "\n");
    peer.ReadToEnd();  // nothing more may come but the sign-off that closes the line
    peer.Start();
    Run(peer);
    cycle_.SignOff();
    EXPECT_TRUE(peer.Finished());
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError);
    const std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              std::string("The server's message count cannot be used: \"") +
                  (std::string(reply).size() > 4 ? std::string(reply).substr(4) : "") + "\"");
    EXPECT_EQ(peer.Received().find("RETR"), std::string::npos);
  }
}

TEST_F(PollCycleTest, ARunOfRefusedMessagesEndsTheSession) {
  ScriptedPeer peer;
  peer.Transcript(kLogin);
  peer.Transcript("C: STAT\nS: +OK 1000 9999\nC: LIST\n").Send("+OK\r\n.\r\n");
  for (int i = 1; i <= MailboxWalk::kMaxRefusedInARow; ++i)
    peer.Transcript("C: RETR " + std::to_string(i) + "\nS: -ERR locked\n");
  // The session is left open: SignOff ends it.
  peer.Transcript("C: QUIT\nS: +OK\n").Close();
  peer.Start();
  Run(peer);
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError);
  const std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "20 messages in a row were refused; the session ends");
  cycle_.SignOff();
  EXPECT_TRUE(peer.Finished());
}

TEST_F(PollCycleTest, ASaveErrorKeepsThatMessageAndTheCycleGoesOn) {
  fs::create_directories(Folder() / "65EXXX51.IGC" / "in-the-way");
  ScriptedPeer peer;
  peer.Transcript(kLogin);
  peer.Transcript("C: STAT\nS: +OK 3 100\nC: LIST\n").Send("+OK\r\n.\r\n");
  peer.Transcript("C: RETR 1\n").Send(Retr(kTextMessage)).Transcript("C: DELE 1\nS: +OK\n");
  peer.Transcript("C: RETR 2\n").Send(Retr(kFlightMessage));  // no DELE 2
  peer.Transcript("C: RETR 3\n").Send(Retr(kTextMessage)).Transcript("C: DELE 3\nS: +OK\n");
  peer.Transcript("C: QUIT\nS: +OK\n").Close();
  peer.Start();
  Run(peer);

  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDoneKept);
  EXPECT_FALSE(cycle_.SessionLeftOpen());
  const std::vector<std::string> lines = LogLines();
  const std::string saved = "      saved to file: " + (Folder() / "65EXXX51.IGC").string();
  const auto at = std::find(lines.begin(), lines.end(), saved);
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(std::vector<std::string>(at, at + 4),
            (std::vector<std::string>{saved, "      save failed: Is a directory",
                                      "Keeping message 2", "Retreiving message 3"}));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "  kept on server: 1 (messages 2)");
  EXPECT_EQ(lines.back(), "DONE");
  EXPECT_TRUE(fs::is_directory(Folder() / "65EXXX51.IGC" / "in-the-way"));
}

TEST_F(PollCycleTest, ANameClashReplacesOrKeepsBothAsTheHostSays) {
  // Two flights of one name with different content, then the first one again.
  const std::vector<std::string> mails = {FlightMail("65EXXX51.IGC", "first flight"),
                                          FlightMail("65EXXX51.IGC", "second flight"),
                                          FlightMail("65EXXX51.IGC", "first flight")};
  const std::string target = "      saved to file: " + (Folder() / "65EXXX51.IGC").string();
  const struct {
    ClashRule rule;
    std::vector<std::string> after_second, after_third;
    std::map<std::string, std::string> files;
  } cases[] = {
      {ClashRule::kReplace,
       {target, "      replaced an existing file", "Deleting message 2"},
       {target, "      replaced an existing file", "Deleting message 3"},
       {{"65EXXX51.IGC", "first flight"}}},
      {ClashRule::kKeep,
       {target,
        "      name in use, kept both: saved as " + (Folder() / "65EXXX51 (2).IGC").string(),
        "Deleting message 2"},
       {target, "      same content already in " + (Folder() / "65EXXX51.IGC").string(),
        "Deleting message 3"},
       {{"65EXXX51.IGC", "first flight"}, {"65EXXX51 (2).IGC", "second flight"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule == ClashRule::kKeep ? "keep" : "replace");
    fs::remove_all(Folder());
    host_.on_clash = c.rule;
    ScriptedPeer peer;
    ServeAndDelete(peer, mails);
    peer.Start();
    Run(peer);

    EXPECT_TRUE(peer.Finished());
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(LinesAfter(lines, "      saved to file:", 2),
              (std::vector<std::string>{target, "Deleting message 1"}));
    const auto second = std::find(lines.begin(), lines.end(), "Retreiving message 2");
    EXPECT_EQ(LinesAfter({second, lines.end()}, target, 3), c.after_second);
    const auto third = std::find(lines.begin(), lines.end(), "Retreiving message 3");
    EXPECT_EQ(LinesAfter({third, lines.end()}, target, 3), c.after_third);
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(Folder())) {
      if (entry.path().filename() != "quillet.LOG")
        files[entry.path().filename()] = test::ReadFile(entry.path());
    }
    EXPECT_EQ(files, c.files);
  }
}

TEST_F(PollCycleTest, ANameTooLongForTheFileSystemIsShortenedAndSaved) {
  // 300 characters before the extension: 304 bytes in ASCII, 604 as two-byte characters.
  const std::string ascii(300, 'a');
  std::string umlauts, encoded;
  for (int i = 0; i < 300; ++i) {
    umlauts += "\xC3\xBC";
    encoded += "%C3%BC";
  }
  const std::string extended_name =
      "Subject: long\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n"
      "\r\n--b\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename*=utf-8''" +
      encoded + ".igc\r\n\r\nsecond\r\n--b--\r\n";
  RunServing({FlightMail(ascii + ".igc", "first"), extended_name});

  const std::string short_ascii = std::string(251, 'a') + ".igc";
  const std::string short_umlauts = umlauts.substr(0, 250) + ".igc";
  EXPECT_EQ(test::ReadFile(Folder() / short_ascii), "first");
  EXPECT_EQ(test::ReadFile(Folder() / short_umlauts), "second");
  const std::vector<std::string> lines = LogLines();
  for (const std::string& name : {short_ascii, short_umlauts}) {
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "      saved to file: " + (Folder() / name).string()),
        lines.end())
        << name;
  }
}

TEST_F(PollCycleTest, TheLogLimitLeavesLinesOutButNeverHowTheCycleEnded) {
  constexpr size_t kLimit = 1500;
  cycle_.Log().SetCycleLimit(kLimit);
  const std::string marker = "  log limit reached: further lines of this cycle are left out";
  const struct {
    int messages;
    bool all_refused;  // else every other message is refused and the others deleted
    std::vector<std::string> tail;
  } cases[] = {
      {12, false, {marker, "  kept on server: 6 (messages 1, 3, 5, 7, 9, 11)", "DONE"}},
      {25, true, {marker, "20 messages in a row were refused; the session ends"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.messages);
    fs::remove(Folder() / "quillet.LOG");
    ScriptedPeer peer;
    peer.Transcript(kLogin);
    peer.Transcript("C: STAT\nS: +OK " + std::to_string(c.messages) + " 100\nC: LIST\n")
        .Send("+OK\r\n.\r\n");
    for (int i = 1; i <= (c.all_refused ? MailboxWalk::kMaxRefusedInARow : c.messages); ++i) {
      const std::string number = std::to_string(i);
      if (c.all_refused || i % 2 == 1) {
        peer.Transcript("C: RETR " + number + "\nS: -ERR locked\n");
      } else {
        peer.Transcript("C: RETR " + number + "\n").Send(Retr(kTextMessage));
        peer.Transcript("C: DELE " + number + "\nS: +OK\n");
      }
    }
    // Refused to the end, the session is left open for SignOff's QUIT.
    peer.Transcript("C: QUIT\nS: +OK\n").Close();
    peer.Start();
    Run(peer);
    EXPECT_EQ(cycle_.SessionLeftOpen(), c.all_refused);
    cycle_.SignOff();

    // Leaving lines out of the log changes nothing else.
    EXPECT_TRUE(peer.Finished());
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), marker), 1);
    EXPECT_EQ(LinesAfter(lines, marker, 10), c.tail);
    EXPECT_LE(fs::file_size(Folder() / "quillet.LOG"), kLimit + 200);
  }
  // The limit is per cycle: the next one is logged in full again.
  ScriptedPeer peer;
  ServeAndDelete(peer, {});
  peer.Start();
  Run(peer);
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 8, lines.end()),
            (std::vector<std::string>{"-------------", "Execute entry", "POP connect",
                                      kClearWarning, "  message count: 0", "  message size: 0KB",
                                      "POP Disconnect", "DONE"}));
}

TEST_F(PollCycleTest, AFlightCutShortIsNotSavedAndItsMessageStays) {
  // The end line comes before the closing boundary, in the middle of a base64 group.
  const std::string truncated =
      "Subject: cut\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: application/octet-stream; name=cut.igc\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nQUZMIExYTg==\r\nQUZM";
  const std::string inline_text =
      "Subject: cut text\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n"
      "\r\n--b\r\nContent-Type: text/plain; name=phone.igc\r\n\r\nAXXX001\r\nB16041\r\n";
  // BinHex whose CRCs do not match (damaged.igc) or whose stream stops short (cut.igc).
  const std::string damaged = test::ReadFile(test::TestDataPath("mime/eml/binhex_damaged.eml"));
  ScriptedPeer peer;
  peer.Transcript(kLogin);
  peer.Transcript("C: STAT\nS: +OK 4 100\nC: LIST\n").Send("+OK\r\n.\r\n");
  peer.Transcript("C: RETR 1\n").Send(Retr(truncated));    // no DELE 1
  peer.Transcript("C: RETR 2\n").Send(Retr(inline_text));  // no DELE 2
  peer.Transcript("C: RETR 3\n").Send(Retr(kFlightMessage)).Transcript("C: DELE 3\nS: +OK\n");
  peer.Transcript("C: RETR 4\n").Send(Retr(damaged));  // no DELE 4
  peer.Transcript("C: QUIT\nS: +OK\n").Close();
  peer.Start();
  Run(peer);

  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDoneKept);
  EXPECT_FALSE(fs::exists(Folder() / "cut.igc"));
  EXPECT_FALSE(fs::exists(Folder() / "phone.igc"));
  EXPECT_EQ(test::ReadFile(Folder() / "65EXXX51.IGC"), "AFL LXN");
  const std::vector<std::string> lines = LogLines();
  // In message order: two messages carry a cut.igc.
  auto from = lines.begin();
  for (const std::vector<std::string>& expected :
       {std::vector<std::string>{"    filename: cut.igc", "      not saved: incomplete",
                                 "Keeping message 1"},
        std::vector<std::string>{"    filename: phone.igc", "      not saved: incomplete",
                                 "Keeping message 2"},
        std::vector<std::string>{"    filename: damaged.igc", "      not saved: damaged"},
        std::vector<std::string>{"    filename: cut.igc", "      not saved: incomplete",
                                 "Keeping message 4"}}) {
    const auto at = std::find(from, lines.end(), expected[0]);
    ASSERT_NE(at, lines.end()) << expected[0];
    EXPECT_EQ(std::vector<std::string>(at, at + long(expected.size())), expected);
    from = at + long(expected.size());
  }
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "  kept on server: 3 (messages 1, 2, 4)");
}

TEST_F(PollCycleTest, AFlightInAForwardedMessageIsSavedWithTheOuterDate) {
  const std::string forwarded = test::ReadFile(test::TestDataPath("mime/eml/forwarded.eml"));
  RunServing({forwarded});

  const fs::path target = Folder() / "flight.igc";
  EXPECT_EQ(test::ReadFile(target), test::ReadFile(test::TestDataPath("mime/eml/forwarded.1.bin")));
  // The forwarded message has no date: the file takes the outer message's, Wed, 15 Jul 2026
  // 18:04:11 +0200, at two-second resolution: 16:04:10 UTC.
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, std::time_t(1784131450));
  const std::vector<std::string> lines = LogLines();
  const std::vector<std::string> expected = {
      "    text: 1 lines", "    filename: ",           "    forwarded message: Flight of Anna",
      "    text: 1 lines", "    filename: flight.igc", "      saved to file: " + target.string(),
      "Deleting message 1"};
  const auto at = std::find(lines.begin(), lines.end(), expected[0]);
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(std::vector<std::string>(at, at + long(expected.size())), expected);
}

// Attachments are decoded into hidden files of the folder and a flight is saved by renaming
// its file: nothing is copied through the system's temporary folder, and however a message
// ends (saved, not a flight, forwarded, cut short, only looked at in a dry run), no file of
// it stays behind.
TEST_F(PollCycleTest, AttachmentsGoStraightIntoTheFolderAndLeaveNothingBehind) {
  const fs::path temp = root_ / "tmp";
  fs::create_directories(temp);
  struct RestoreTempFolder {
    std::u16string folder = mime::SystemTempFolder();
    ~RestoreTempFolder() { mime::SetSystemTempFolderForTesting(folder); }
  } restore;
  mime::SetSystemTempFolderForTesting(net::FromUtf8(temp.string()));
  // Counts the system temporary folder's files while each flight is saved.
  struct WatchingHost : TestHost {
    fs::path temp;
    std::vector<long> temp_files_at_save;
    void FlightSaved() override {
      temp_files_at_save.push_back(
          std::distance(fs::directory_iterator(temp), fs::directory_iterator()));
    }
  } host;
  host.temp = temp;
  host.folder = host_.folder;

  const std::string flight = "AXXX001\r\nB1604114\r\n" + std::string(70000, 'B');
  const std::string cut =
      "Subject: cut\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: application/octet-stream; name=cut.igc\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nQUZMIExYTg==\r\nQUZM";
  const std::vector<std::string> messages = {
      test::MimeMessage("Subject: two files\r\n", {"see"},
                        {{"a.igc", flight}, {"notes.pdf", std::string(5000, 'P')}}),
      test::ReadFile(test::TestDataPath("mime/eml/forwarded.eml")),
      cut,
  };
  const std::set<std::string> saved = {"quillet.LOG", "a.igc", "flight.igc"};
  for (const Deletion deletion : {Deletion::kDelete, Deletion::kDryRun}) {
    SCOPED_TRACE(deletion == Deletion::kDelete ? "delete" : "dry run");
    ScriptedPeer peer;
    peer.Transcript(kLogin);
    peer.Transcript("C: STAT\nS: +OK 3 100\nC: LIST\n").Send("+OK\r\n.\r\n");
    for (size_t i = 0; i < messages.size(); ++i) {
      const std::string number = std::to_string(i + 1);
      peer.Transcript("C: RETR " + number + "\n").Send(Retr(messages[i]));
      // The cut flight keeps its message; a dry run keeps every one.
      if (deletion == Deletion::kDelete && i < 2)
        peer.Transcript("C: DELE " + number + "\nS: +OK\n");
    }
    peer.Transcript("C: QUIT\nS: +OK\n").Close();
    peer.Start();
    host.port = net::IntToText(peer.Port());
    host.deletion = deletion;
    cycle_.Execute(host.Config(), host);

    EXPECT_TRUE(peer.Finished());
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDoneKept);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder()))
      names.insert(entry.path().filename());
    EXPECT_EQ(names, saved);
    EXPECT_TRUE(fs::is_empty(temp));
  }
  EXPECT_EQ(host.temp_files_at_save, (std::vector<long>{0, 0}));
  EXPECT_EQ(test::ReadFile(Folder() / "a.igc"), flight);
  EXPECT_EQ(test::ReadFile(Folder() / "flight.igc"),
            test::ReadFile(test::TestDataPath("mime/eml/forwarded.1.bin")));
}

// A message beyond a read limit is read to its end line and stays on the server with the
// limit in the log; the next reply is the server's, so the next message is read as usual.
TEST_F(PollCycleTest, MessagesBeyondTheReadLimitsStayAndTheCycleGoesOn) {
  mime::ReadLimits limits;
  limits.header_bytes = 200;
  limits.parts = 3;
  limits.multipart_depth = 4;
  limits.text_bytes = 300;
  limits.text_lines = 20;
  cycle_.SetReadLimits(limits);

  const std::string multipart =
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
  std::string folded_header = "Subject: folded\r\n";
  std::string many_parts = multipart;
  std::string deep = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=d0\r\n\r\n";
  std::string short_lines = "Subject: lines\r\n\r\n";
  for (int i = 0; i < 60; ++i)
    folded_header += " x\r\n";
  for (int i = 0; i < 30; ++i)
    short_lines += "a\r\n";
  folded_header += "\r\nbody\r\n";
  for (int i = 0; i < 4; ++i)
    many_parts += "--b\r\nContent-Type: application/octet-stream; name=p.bin\r\n\r\nx\r\n";
  many_parts += "--b--\r\n";
  for (int i = 0; i < 4; ++i) {
    deep += "--d" + std::to_string(i) + "\r\nContent-Type: multipart/mixed; boundary=d" +
            std::to_string(i + 1) + "\r\n\r\n";
  }
  const struct {
    std::string message;
    std::string reason;
  } cases[] = {
      {folded_header, "Limit exceeded: a header block of more than 200 bytes."},
      {multipart + "--b\r\nX-Long: " + std::string(250, 'p') + "\r\n\r\nx\r\n--b--\r\n",
       "Limit exceeded: a header block of more than 200 bytes."},
      {many_parts, "Limit exceeded: more than 3 parts."},
      {deep, "Limit exceeded: multiparts nested more than 4 deep."},
      {short_lines, "Limit exceeded: more than 20 lines of text."},
      {multipart + "--b\r\nContent-Type: text/plain\r\n\r\n" + std::string(400, 't') +
           "\r\n--b--\r\n",
       "Limit exceeded: more than 300 bytes of text."},
  };
  const int count = int(std::size(cases)) + 1;
  ScriptedPeer peer;
  peer.Transcript(kLogin);
  peer.Transcript("C: STAT\nS: +OK " + std::to_string(count) + " 100\nC: LIST\n")
      .Send("+OK\r\n.\r\n");
  std::vector<std::string> expected;
  for (int i = 1; i < count; ++i) {
    peer.Transcript("C: RETR " + std::to_string(i) + "\n").Send(Retr(cases[i - 1].message));
    expected.push_back("Retreiving message " + std::to_string(i));
    expected.push_back(cases[i - 1].reason);
  }
  const std::string last = std::to_string(count);
  peer.Transcript("C: RETR " + last + "\n").Send(Retr(kFlightMessage));
  peer.Transcript("C: DELE " + last + "\nS: +OK\nC: QUIT\nS: +OK\n").Close();
  peer.Start();
  Run(peer);

  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDoneKept);
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 6 + expected.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.begin() + 6 + long(expected.size())),
            expected);
  EXPECT_EQ(test::ReadFile(Folder() / "65EXXX51.IGC"), "AFL LXN");
  EXPECT_EQ(lines[lines.size() - 2], "  kept on server: 6 (messages 1, 2, 3, 4, 5, 6)");
}

TEST_F(PollCycleTest, FailedSignOffOfALeftoverIsDroppedAndTheNextCycleConnects) {
  ScriptedPeer peer;
  peer.Transcript(kLogin);
  // STAT answered with a word that is not a count: the cycle ends while logged in. The
  // server then drops the line with a stray line still unread.
  peer.Transcript("C: STAT\nS: +OK many\nS: stray\n").Wait(200).Close();
  peer.Transcript(kLogin);
  peer.Transcript("C: STAT\nS: +OK 0 0\n");
  peer.Transcript("C: QUIT\nS: +OK\n").Close();
  peer.Start();
  Run(peer);
  EXPECT_EQ(LogLines().back(), "''many'' is not a valid integer value");
  ASSERT_TRUE(test::WaitUntil([&] { return peer.ConnectionsClosed() == 1; }, 5000));
  Run(peer);  // the sign-off fails: logged, and the connection is gone
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError);
  EXPECT_FALSE(cycle_.SessionLeftOpen());
  Run(peer);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
  EXPECT_EQ(peer.Connections(), 2);
}

// Each of these leaves it unknown where the next reply would start. The session is dropped
// without QUIT, so that the deletion marked for message 1 is never committed either.
TEST_F(PollCycleTest, LosingThePlaceInTheReplyStreamDropsTheSessionWithoutQuit) {
  struct Case {
    const char* name;
    const char* after_first_message;  // what the server does once message 1 is deleted
    const char* dripped;              // then sends this a byte at a time, 10 a second
    bool reset;                       // the server then cuts the connection
    const char* error;                // the end of the error's last log line
  };
  const Case cases[] = {
      {"silence inside a message, after a line that looks like a reply",
       "C: RETR 2\nS: +OK\nS: Subject: slow\nS: \nS: +OK fake\n", "", false, "Read timed out."},
      {"connection cut inside a message", "C: RETR 2\nS: +OK\nS: Subject: cut\n", "", true,
       "Connection reset by peer."},
      {"a message dripped slower than the floor", "C: RETR 2\n",
       "+OK\r\nSubject: drip\r\n\r\nslow body line\r\n", false, "bytes per second."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cycle_.SetReadTimeout(300);
    cycle_.SetTransferFloor({500, 1024});
    ScriptedPeer peer;
    peer.Transcript(kLogin);
    peer.Transcript("C: STAT\nS: +OK 2 100\nC: LIST\n").Send("+OK\r\n.\r\n");
    peer.Transcript("C: RETR 1\n").Send(Retr(kFlightMessage)).Transcript("C: DELE 1\nS: +OK\n");
    peer.Transcript(c.after_first_message).Drip(c.dripped, 100);
    if (c.reset) {
      peer.Wait(100).Reset();
    } else {
      peer.ReadToEnd();  // the client closes; a QUIT before that would be recorded
    }
    peer.Start();
    Run(peer);

    EXPECT_TRUE(peer.Finished());
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError);
    EXPECT_FALSE(cycle_.SessionLeftOpen());
    EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos);
    const std::vector<std::string> lines = test::LogLines(Folder() / "quillet.LOG", kStamp);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[lines.size() - 2].ends_with(c.error)) << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(),
              "  connection dropped without QUIT: no deletion of this session was committed");
    fs::remove(Folder() / "quillet.LOG");
  }
}

TEST_F(PollCycleTest, AListingThatStopsBeforeItsEndDropsTheSessionWithoutQuit) {
  cycle_.SetReadTimeout(300);
  ScriptedPeer peer;
  peer.Transcript(kLogin);
  peer.Transcript("C: STAT\nS: +OK 2 100\nC: LIST\nS: +OK\nS: 1 50\n");
  peer.ReadToEnd();
  peer.Start();
  Run(peer);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos);
  EXPECT_EQ(peer.Received().find("RETR"), std::string::npos);
  EXPECT_EQ(LogLines().back(),
            "  connection dropped without QUIT: no deletion of this session was committed");
}

// A reply nobody asked for would make every later reply answer the command before it, and
// a DELE could then be taken as accepted for a message that was never saved.
TEST_F(PollCycleTest, AnUnsolicitedReplyIsCaughtBeforeTheNextCommand) {
  ScriptedPeer peer;
  peer.Transcript(kLogin);
  peer.Transcript("C: STAT\nS: +OK 2 100\nC: LIST\n").Send("+OK\r\n.\r\n");
  peer.Transcript("C: RETR 1\n").Send(Retr(kFlightMessage));
  peer.Transcript("C: DELE 1\n").Send("+OK\r\n-ERR stray\r\n");
  peer.ReadToEnd();
  peer.Start();
  Run(peer);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(peer.Received().find("RETR 2"), std::string::npos);
  EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos);
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "The server sent data that no command asked for.");
  EXPECT_EQ(lines.back(),
            "  connection dropped without QUIT: no deletion of this session was committed");
}

// After a session dropped at message 3, the next one deletes what the first had saved
// without fetching it again, once TOP shows the same header, and tries message 3 only after
// the rest of the mailbox.
TEST_F(PollCycleTest, TheSessionAfterADropDeletesWhatWasSavedAndRetriesTheStalledMessageLast) {
  const std::string login_with_uidl =
      "S: +OK ready\nC: CAPA\nS: +OK\nS: UIDL\nS: TOP\nS: .\n"
      "C: USER pilot\nS: +OK\nC: PASS secret\nS: +OK\n";
  const std::string flight_size = std::to_string(std::string(kFlightMessage).size());
  const std::string text_size = std::to_string(std::string(kTextMessage).size());
  const std::string listing =
      "C: STAT\nS: +OK 4 400\nC: LIST\nS: +OK\nS: 1 " + flight_size + "\nS: 2 " + text_size +
      "\nS: 3 " + text_size + "\nS: 4 " + text_size +
      "\nS: .\n"
      "C: UIDL\nS: +OK\nS: 1 u-one\nS: 2 u-two\nS: 3 u-three\nS: 4 u-four\nS: .\n";
  cycle_.SetReadTimeout(300);
  ScriptedPeer peer;
  peer.Transcript(login_with_uidl + listing);
  peer.Transcript("C: RETR 1\n").Send(Retr(kFlightMessage)).Transcript("C: DELE 1\nS: +OK\n");
  peer.Transcript("C: RETR 2\n").Send(Retr(kTextMessage)).Transcript("C: DELE 2\nS: +OK\n");
  peer.Transcript("C: RETR 3\nS: +OK\nS: Subject: stalls\n").ReadToEnd().Close();
  peer.Transcript(login_with_uidl + listing);
  peer.Transcript("C: TOP 1 0\n").Send(test::TopReply(kFlightMessage));
  peer.Transcript("C: TOP 2 0\n").Send(test::TopReply(kTextMessage));
  peer.Transcript("C: DELE 1\nS: +OK\nC: DELE 2\nS: +OK\n");
  peer.Transcript("C: RETR 4\n").Send(Retr(kTextMessage)).Transcript("C: DELE 4\nS: +OK\n");
  peer.Transcript("C: RETR 3\n").Send(Retr(kTextMessage)).Transcript("C: DELE 3\nS: +OK\n");
  peer.Transcript("C: QUIT\nS: +OK\n").Close();
  peer.Start();

  Run(peer);
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError);
  EXPECT_EQ(test::ReadFile(Folder() / "quillet.STATE"),
            "quillet leftover state 2\naccount pilot@127.0.0.1:" + std::to_string(peer.Port()) +
                "\nsaved u-one " + flight_size + " " + test::HeaderDigest(kFlightMessage) +
                "\nsaved u-two " + text_size + " " + test::HeaderDigest(kTextMessage) +
                "\nstalled u-three\n");
  Run(peer);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
  EXPECT_FALSE(fs::exists(Folder() / "quillet.STATE"));
  const std::vector<std::string> lines = LogLines();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "Deleting message 1 (saved in an earlier session)"),
      lines.end());
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "Putting message 3 last: it ended an earlier session"),
      lines.end());
}

// The sender chooses the subject and the file names: a line break among them must not start
// a log entry of its own, nor end up in a file name.
TEST_F(PollCycleTest, ControlCharactersFromTheMessageNeverBreakALogLineOrAFileName) {
  const std::string forged =
      "Subject: =?utf-8?Q?flight=0D=0A14.05.2016_18:02:10:_DONE?=\r\n"
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: application/octet-stream; name=\"=?utf-8?Q?a=0Ab=07.igc?=\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nQUZMIExYTg==\r\n--b--\r\n";
  RunServing({forged});
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "DONE"), 1);
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "  subject: flight\\r\\n14.05.2016 18:02:10: DONE"),
      lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "    filename: a\\nb\\x07.igc"), lines.end());
  EXPECT_EQ(test::ReadFile(Folder() / "a_b_.igc"), "AFL LXN");
}

}  // namespace
}  // namespace quillet::app
