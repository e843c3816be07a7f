// `quillet --once` run as a child process against the private Dovecot servers: what ends up
// in the attachment folder, in the activity log and in the mailbox.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mime/startup.h"
#include "net/text_encoding.h"
#include "pop3/pop3_client.h"
#include "tests/support/dovecot.h"
#include "tests/support/file_contents.h"
#include "tests/support/log_lines.h"
#include "tests/support/mime_message.h"
#include "tests/support/once_process.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/transfer_encoders.h"
#include "tests/support/wait_until.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;
using test::DovecotServers;
using test::MimeMessage;
using test::ReadFile;

// The time stamp of a log entry in the C locale's formats.
const std::regex kStamp(R"(^\d\d/\d\d/\d\d \d\d:\d\d:\d\d: )");

// The two leading spaces belong to the text, because the tests compare whole log lines. It
// directly follows "POP connect", so it has index 3 in the log of a first run without TLS.
constexpr char kClearWarning[] = "  WARNING: the password is sent unencrypted";

using test::OnceRun;

// Numbers the runs of one process, so that each gets a folder of its own.
int g_run_counter = 0;

// Gives each test a folder of its own, root_, with the settings q.INI, the captured stderr.txt and
// the attachment folder "files", where quillet.LOG lies too. A test fills the mailbox, writes the
// settings, runs the program to its end and then compares the exit code, log, files and message
// count. The bool parameter means TLS and is read just by the TEST_P; the TEST_F tests use the
// same class through an alias and must not call GetParam().
class OnceE2eTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    mime::InitializeQuillet();
    // Taken before the program can write anything, so that a file stamped with the time of writing
    // can be checked against it.
    start_ = std::time(nullptr);
    // The process id keeps parallel test programs apart and the counter keeps the tests of one
    // program apart, as in once_e2e_4711_0 and once_e2e_4711_1. The folder is removed first in
    // case an earlier process with the same id left one behind.
    root_ = fs::temp_directory_path() /
            ("once_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(g_run_counter++));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    // remove_all needs the owner's rights on root_ to list and empty it, so they are put back
    // first. Both calls report through ec, which keeps a failed cleanup from throwing out of
    // TearDown.
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  fs::path Folder() const { return root_ / "files"; }

  // security replaces the SSL line when given (say "SECURITY=starttls" or "SSL=0").
  void WriteSettings(const DovecotServers& servers, bool tls, const std::string& password,
                     uint16_t port = 0, const std::string& folder = "",
                     const std::string& security = "") {
    // A port other than 0 wins; otherwise tls picks between the two ports of the server. When both
    // port and security are given, tls has no effect at all.
    uint16_t chosen_port = port ? port : tls ? servers.tls_port : servers.plain_port;
    std::ostringstream ini;
    // Two tests edit this text afterwards by searching for "[OPTIONS]" and "POLLINTERVAL=60". If
    // either spelling changes here, their find() returns npos and replace() throws
    // std::out_of_range.
    ini << "[SERVER]\r\nHOST=" << servers.host << "\r\nUSER=" << servers.user
        << "\r\nPWD=" << password << "\r\nPORT=" << chosen_port << "\r\n"
        << (security.empty() ? std::string(tls ? "SSL=1" : "SECURITY=none") : security)
        << "\r\n[OPTIONS]\r\nATTACHMENTS=" << (folder.empty() ? Folder().string() : folder)
        << "\r\nPOLLINTERVAL=60\r\n";
    test::WritePrivateFile(root_ / "q.INI", ini.str());
  }

  // Runs the program; wrapper goes before it (a tracer, say).
  OnceRun RunOnce(const std::string& wrapper = "") {
    // stderr.txt goes beside the settings and not into Folder(), whose complete listing one test
    // compares.
    return test::RunOnceProcess(QUILLET_EXECUTABLE, root_ / "q.INI", root_ / "stderr.txt", wrapper);
  }

  // The log's entries without their time stamps ("|" marks a line without one).
  std::vector<std::string> LogLines() const {
    // Reads the file anew on each call. The program appends to its log, so after a second run the
    // result holds the entries of both, unless the test removed the file in between.
    return test::LogLines(Folder() / "quillet.LOG", kStamp);
  }

  // Delivers a message and lets the server number it at once, so that the mailbox order
  // is the delivery order.
  static void Deliver(const DovecotServers& servers, const std::string& message) {
    test::PutMessage(servers, message);
    pop3::Pop3Client pop;
    pop.SetHost(net::FromUtf8(servers.host));
    pop.SetPort(servers.plain_port);
    pop.SetUsername(net::FromUtf8(servers.user));
    pop.SetPassword(net::FromUtf8(servers.password));
    // This session logs in on the plain port even if the run under test uses TLS, and it asks for
    // no deletion, so the message is still there for the program.
    pop.Connect();
    pop.CheckMessages();
    pop.Disconnect();
  }

  time_t MTime(const std::string& name) const {
    // The zeroed struct makes a failed stat return 0, so a comparison with a real date fails as
    // well. ASSERT_EQ is not possible here, since it needs a function that returns void.
    struct stat info {};
    EXPECT_EQ(::stat((Folder() / name).c_str(), &info), 0) << name;
    return info.st_mtime;
  }

  // Takes the calendar year and a month counted from 1, while std::tm wants years since 1900 and
  // months from 0: 2016 and 5 become 116 and 4. timegm reads the fields as UTC, so the result does
  // not depend on the time zone of the machine, as it would with mktime.
  static time_t Utc(int y, int mo, int d, int h, int mi, int s) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
  }

  fs::path root_;
  time_t start_ = 0;
};

// Seven messages cover the kinds of mail the program tells apart: MIME attachments, a uuencoded
// file, plain text, attachments that are not flights, a name already taken, a date out of range
// and no date at all. The log must match line for line, and the folder must hold exactly the
// expected names.
TEST_P(OnceE2eTest, MixedMailboxEndsAsTheExpectedFilesAndLog) {
  QUILLET_REQUIRE_DOVECOT(servers);
  const bool tls = GetParam();
  test::EmptyMailbox(servers);
  // The explicit length carries the string past the embedded NUL, where construction from a bare
  // literal would stop. The 25 bytes include the literal's own terminating NUL, so the attachment
  // is 25 + 300 = 325 bytes long.
  const std::string igc_a =
      std::string("HFDTE140516\r\nB1755034\xff\x00z", 25) + std::string(300, 'a');
  const std::string lxn_b = std::string("\x00\x01\x02\xfe LXN", 8);
  const std::string uu_bytes = std::string(100, 'u') + "\x80\x90 end";
  const std::string upper = "FLIGHT NEW";
  Deliver(servers, MimeMessage("From: Anna <anna@club.example>\r\nSubject: two flights\r\n"
                               "Date: Sat, 14 May 2016 17:55:03 +0000\r\n",
                               {"Hi", "two files"}, {{"A1.IGC", igc_a}, {"B2.LXN", lxn_b}}));
  // The name after "begin 644" has a directory part with backslashes. The log must show it as
  // sent, while the file must land as UU.IGC directly in the folder. The encoded block does not
  // count as body text, so one body line is expected.
  Deliver(servers,
          "From: bob@club.example\r\nSubject: uu\r\nDate: Thu, 1 Jun 2017 10:00:05 "
          "+0000\r\n\r\nsee attached\r\nbegin 644 ..\\dir\\UU.IGC\r\n" +
              test::UuEncode(uu_bytes));
  Deliver(servers,
          "From: carl@club.example\r\nSubject: just text\r\nDate: Fri, 2 Jun 2017 "
          "08:00:00 +0000\r\n\r\nno flight\r\ntoday\r\n");
  // None of the three names ends in .igc or .lxn: "flight.igc.txt" has it only in the middle and
  // "flight" has no extension. They are listed in the log but not saved, and the message is kept
  // whole under "unread".
  Deliver(servers, MimeMessage("Subject: notes\r\nDate: Sat, 3 Jun 2017 00:00:00 +0000\r\n", {},
                               {{"notes.txt", "n"}, {"flight.igc.txt", "t"}, {"flight", "f"}}));
  Deliver(servers, MimeMessage("Subject: upper\r\nDate: Sun, 4 Jun 2017 12:30:41 +0000\r\n", {},
                               {{"FLIGHT.IGC", upper}}));
  Deliver(servers, MimeMessage("Subject: old\r\nDate: Mon, 2 Jun 1975 09:00:00 +0000\r\n", {},
                               {{"F1975.IGC", "1975"}}));
  Deliver(servers, MimeMessage("Subject: undated\r\n", {}, {{"NODATE.IGC", "none"}}));
  // An earlier FLIGHT.IGC, read-only, is replaced.
  fs::create_directories(Folder());
  // The temporary stream is closed at the end of this statement, so "OLD" is on file before the
  // mode changes. It differs from the new content, which lets the later ReadFile check tell a
  // replaced file from one left alone.
  std::ofstream(Folder() / "FLIGHT.IGC") << "OLD";
  fs::permissions(Folder() / "FLIGHT.IGC", fs::perms::owner_read);
  WriteSettings(servers, tls, servers.password);

  OnceRun run = RunOnce();
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  // Zero includes messages 3 and 4: having no flight does not keep a message on the server once
  // its copy is under "unread".
  EXPECT_EQ(test::CountMessages(servers), 0);

  const std::string f = Folder().string() + "/";
  // Index of the "message size" entry. With TLS the message count is at 3 and the size at 4;
  // without TLS the clear-text warning takes index 3 and moves both down by one. The size depends
  // on the stored messages, so the actual line is copied into the expectation and its form is
  // checked separately by a regex.
  const size_t size_line = tls ? 4 : 5;
  // Dates are month first. A time of midnight is left out, so message 4 shows just 06/03/17, and a
  // message without a Date header is logged as 12/30/99.
  std::vector<std::string> expected = {
      "-------------",
      "Execute entry",
      tls ? "POP SSL connect" : "POP connect",
      "  message count: 7",
      LogLines().size() > size_line ? LogLines()[size_line] : "size",
      "Retreiving message 1",
      "  from: Anna <anna@club.example>",
      "  subject: two flights",
      "  date: 05/14/16 17:55:03",
      "  body lines: 0",
      "  attachments",
      "    text: 2 lines",
      "    filename: A1.IGC",
      "      saved to file: " + f + "A1.IGC",
      "    filename: B2.LXN",
      "      saved to file: " + f + "B2.LXN",
      "Deleting message 1",
      "Retreiving message 2",
      "  from: bob@club.example",
      "  subject: uu",
      "  date: 06/01/17 10:00:05",
      "  body lines: 1",
      "  attachments",
      "    filename: ..\\dir\\UU.IGC",
      "      saved to file: " + f + "UU.IGC",
      "Deleting message 2",
      "Retreiving message 3",
      "  from: carl@club.example",
      "  subject: just text",
      "  date: 06/02/17 08:00:00",
      "  body lines: 2",
      "  attachments",
      "  WARNING: flight not found - text?",
      "  kept the whole message as unread/NAME.eml (no flight file)",
      "Deleting message 3",
      "Retreiving message 4",
      "  from: ",
      "  subject: notes",
      "  date: 06/03/17",
      "  body lines: 0",
      "  attachments",
      "    filename: notes.txt",
      "    filename: flight.igc.txt",
      "    filename: flight",
      "  WARNING: flight not found - text?",
      "  kept the whole message as unread/NAME.eml (no flight file)",
      "Deleting message 4",
      "Retreiving message 5",
      "  from: ",
      "  subject: upper",
      "  date: 06/04/17 12:30:41",
      "  body lines: 0",
      "  attachments",
      "    filename: FLIGHT.IGC",
      "      saved to file: " + f + "FLIGHT.IGC",
      "      replaced an existing file",
      "Deleting message 5",
      "Retreiving message 6",
      "  from: ",
      "  subject: old",
      "  date: 06/02/75 09:00:00",
      "  body lines: 0",
      "  attachments",
      "    filename: F1975.IGC",
      "      saved to file: " + f + "F1975.IGC",
      "Deleting message 6",
      "Retreiving message 7",
      "  from: ",
      "  subject: undated",
      "  date: 12/30/99",
      "  body lines: 0",
      "  attachments",
      "    filename: NODATE.IGC",
      "      saved to file: " + f + "NODATE.IGC",
      "Deleting message 7",
      "POP Disconnect",
      "DONE"};
  // Index 3 is the place right after "POP connect", which is at index 2.
  if (!tls) expected.insert(expected.begin() + 3, kClearWarning);
  // A kept message is named after the time it was fetched and its header's digest.
  std::vector<std::string> lines = LogLines();
  // The digits and the digest differ from run to run, so the name is replaced by a fixed word
  // before the comparison. A name of another form is left as it is and makes the comparison fail.
  for (std::string& line : lines)
    line = std::regex_replace(line, std::regex(R"(unread/\d{8}-\d{6}-[0-9a-f]{12}\.eml)"),
                              "unread/NAME.eml");
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(std::regex_match(LogLines().at(size_line), std::regex(R"(  message size: \d+KB)")));

  // Comparing the full set of names also catches what must not be there, such as a saved
  // notes.txt, a directory made from "..\dir" or a leftover temporary file.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(Folder()))
    names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"A1.IGC", "B2.LXN", "UU.IGC", "FLIGHT.IGC", "F1975.IGC",
                                          "NODATE.IGC", "flights.csv", "quillet.LOG", "unread"}));
  // The two messages without a flight, kept whole.
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder() / "unread"), fs::directory_iterator()),
            2);
  EXPECT_EQ(ReadFile(Folder() / "A1.IGC"), igc_a);
  EXPECT_EQ(ReadFile(Folder() / "B2.LXN"), lxn_b);
  EXPECT_EQ(ReadFile(Folder() / "UU.IGC"), uu_bytes);
  EXPECT_EQ(ReadFile(Folder() / "FLIGHT.IGC"), upper);
  EXPECT_EQ(ReadFile(Folder() / "F1975.IGC"), "1975");
  // Two-second resolution: seconds rounded down to an even number.
  EXPECT_EQ(MTime("A1.IGC"), Utc(2016, 5, 14, 17, 55, 2));
  EXPECT_EQ(MTime("B2.LXN"), Utc(2016, 5, 14, 17, 55, 2));
  // The header says 10:00:05, and the odd second becomes 04.
  EXPECT_EQ(MTime("UU.IGC"), Utc(2017, 6, 1, 10, 0, 4));
  EXPECT_EQ(MTime("FLIGHT.IGC"), Utc(2017, 6, 4, 12, 30, 40));
  // Out of range or missing: the time of writing.
  EXPECT_GE(MTime("F1975.IGC"), start_ - 2);
  // The two seconds allow for the same rounding: if start_ falls on second 05 and the file is
  // written within that second, its time may be 04, one less than start_.
  EXPECT_GE(MTime("NODATE.IGC"), start_ - 2);
}

// Runs the TEST_P twice, once with false and once with true, under names that end in /Plain and
// /Tls.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, OnceE2eTest, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "Tls" : "Plain"; });

using QuilletRunTest = OnceE2eTest;

// An empty mailbox is a success: the session still logs count and size, disconnects and ends with
// DONE. As no message is there, the size is certain to be 0KB and the whole log can be compared
// literally.
TEST_F(QuilletRunTest, EmptyMailboxGivesTheShortLog) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::EmptyMailbox(servers);
  WriteSettings(servers, false, servers.password);
  OnceRun run = RunOnce();
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"-------------", "Execute entry", "POP connect",
                                      kClearWarning, "  message count: 0", "  message size: 0KB",
                                      "POP Disconnect", "DONE"}));
}

TEST_F(QuilletRunTest, WrongPasswordIsLoggedAndTheNextRunConnectsAgain) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::EmptyMailbox(servers);
  test::PutMessage(servers, "Subject: stays\r\n\r\nx\r\n");
  WriteSettings(servers, false, "not-the-password");
  // Two runs with the same wrong password show that a refused login leaves nothing behind that
  // stops the next attempt: each must connect, fail with 77 and append the same six lines.
  for (int run = 0; run < 2; ++run) {
    OnceRun result = RunOnce();
    EXPECT_EQ(result.exit_code, 77);
  }
  const std::vector<std::string> once = {"-------------",
                                         "Execute entry",
                                         "POP connect",
                                         kClearWarning,
                                         "Authentication failed.",
                                         "  login refused: check the user name and password"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(LogLines(), twice);
  // The message delivered above is still there, so a refused login costs no mail.
  EXPECT_EQ(test::CountMessages(servers), 1);
}

// The real program against a server whose mailbox another session holds: a failure to
// try again later (exit 75), said in the log and in one "quillet: " line.
TEST_F(QuilletRunTest, AMailboxInUseExitsWith75) {
  test::ScriptedPeer peer;
  // The "S:" lines are the server's side and the "C:" lines the program's. CAPA is refused, so the
  // login goes by USER and PASS, and the mailbox lock is reported only in the answer to PASS.
  peer.Transcript(
          "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: +OK\nC: PASS secret\n"
          "S: -ERR [IN-USE] Mailbox is locked by another POP3 session\n")
      .ReadToEnd();
  peer.Start();
  // Serves here just to carry values into WriteSettings, which with tls false reads host, user and
  // plain_port; the password is passed separately. No Dovecot takes part, hence no
  // QUILLET_REQUIRE_DOVECOT.
  DovecotServers server;
  server.host = "127.0.0.1";
  server.user = "pilot";
  server.plain_port = peer.Port();
  WriteSettings(server, false, "secret");
  const OnceRun run = RunOnce();
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(run.exit_code, 75) << run.stderr_text;
  EXPECT_TRUE(run.stderr_text.starts_with(
      "quillet: failed for now, to be tried again later: Mailbox is locked by another POP3 "
      "session"))
      << run.stderr_text;
  const std::vector<std::string> lines = LogLines();
  // lines.end() - 2 below is valid only with two entries or more, so a shorter log has to end the
  // test here.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{
                "Mailbox is locked by another POP3 session",
                "  the mailbox is in use by another session; trying again at the next poll"}));
}

TEST_F(QuilletRunTest, UnreachablePortIsLogged) {
  QUILLET_REQUIRE_DOVECOT(servers);
  const uint16_t port = test::RefusedPort();
  // The given port takes the place of plain_port, while security stays none. That is why the log
  // has the clear-text warning even though the connection is refused before any login.
  WriteSettings(servers, false, servers.password, port);
  OnceRun run = RunOnce();
  EXPECT_EQ(run.exit_code, 1);
  // The numbered text first, as ever; then the server and the address that refused.
  const std::string error = "Socket Error # 10061 Connection refused. Connecting to " +
                            servers.host + ":" + std::to_string(port) +
                            " (address 127.0.0.1)";
  EXPECT_EQ(run.stderr_text, "quillet: the poll cycle ended with an error: " + error + "\n");
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"-------------", "Execute entry", "POP connect",
                                                  kClearWarning, error}));
}

TEST_F(QuilletRunTest, AServerOnIpv6LoopbackIsReachedByItsLiteral) {
  QUILLET_REQUIRE_DOVECOT(servers);
  if (servers.host6.empty()) GTEST_SKIP() << "the test servers do not listen on IPv6 here";
  // The address must work both bare and in square brackets, as "::1" and "[::1]" would.
  for (const std::string& host : {servers.host6, "[" + servers.host6 + "]"}) {
    test::EmptyMailbox(servers);
    test::PutMessage(servers, "Subject: over IPv6\r\n\r\nno flight\r\n");
    // Only the copy gets the IPv6 host. The helpers that fill and count the mailbox go on using
    // the unchanged servers.
    DovecotServers v6 = servers;
    v6.host = host;
    WriteSettings(v6, false, servers.password);
    OnceRun run = RunOnce();
    EXPECT_EQ(run.exit_code, 0) << host << ": " << run.stderr_text;
    std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 5u) << host;
    EXPECT_EQ(lines[2], "POP connect") << host;
    EXPECT_EQ(lines[3], kClearWarning) << host;
    EXPECT_EQ(lines[4], "  message count: 1") << host;
    EXPECT_EQ(lines.back(), "DONE") << host;
    EXPECT_EQ(test::CountMessages(servers), 0) << host << ": the message was deleted";
    // The next round reads fixed indexes 2 to 4, which would be the entries of this round if the
    // log were still there.
    fs::remove(Folder() / "quillet.LOG");
  }
}

TEST_F(QuilletRunTest, FolderThatCannotBeMadeExitsWithTwo) {
  QUILLET_REQUIRE_DOVECOT(servers);
  // A regular file as parent makes creating the folder below it fail for every user, root
  // included, which taking away permissions would not.
  std::ofstream(root_ / "a-file") << "x";
  const std::string folder = (root_ / "a-file" / "files").string();
  WriteSettings(servers, false, servers.password, 0, folder);
  OnceRun run = RunOnce();
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.stderr_text.find("Cannot create attachment folder [" + folder + "/] !"),
            std::string::npos)
      << run.stderr_text;
  EXPECT_TRUE(run.stdout_text.empty());
  // The log would lie in the folder that could not be made, so stderr is the one place for the
  // message. The listing also shows that the program did not fall back to the usual "files"
  // folder.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(root_))
    left.insert(entry.path().filename());
  // The settings' instance lock stays beside them; nothing else was made.
  EXPECT_EQ(left, (std::set<std::string>{"a-file", "q.INI", "q.INI.lock", "stderr.txt"}));
}

// A directory cannot be opened for writing by any user, so the failure does not depend on the
// rights of whoever runs the test. The reason is the system's own text for that error.
TEST_F(QuilletRunTest, UnwritableLogExitsWithThree) {
  QUILLET_REQUIRE_DOVECOT(servers);
  fs::create_directories(Folder() / "quillet.LOG");  // a folder where the log should be
  WriteSettings(servers, false, servers.password);
  OnceRun run = RunOnce();
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.stderr_text, "quillet: the activity log cannot be used: cannot open " +
                                 (Folder() / "quillet.LOG").string() + ": Is a directory\n");
}

// A message is deleted only after its file is saved, and one failure does not stop the session: 1,
// 2 and 4 are saved and deleted, 3 stays. Once the obstacle is gone, a second run fetches just
// that one.
TEST_F(QuilletRunTest, SaveFailureAtTheThirdMessageKeepsOnlyThatMessage) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::EmptyMailbox(servers);
  for (int i = 1; i <= 4; ++i) {
    const std::string n = std::to_string(i);
    Deliver(servers, MimeMessage("Subject: m" + n + "\r\nDate: Sun, 4 Jun 2017 12:00:00 +0000\r\n",
                                 {}, {{"S" + n + ".IGC", "data " + n}}));
  }
  fs::create_directories(Folder() / "S3.IGC");  // the save of message 3 cannot replace it
  WriteSettings(servers, false, servers.password);
  OnceRun first = RunOnce();
  EXPECT_EQ(first.exit_code, 4) << first.stderr_text;
  EXPECT_EQ(first.stderr_text,
            "quillet: 1 message(s) stayed on the server because of a failure (messages 3); the "
            "activity log says why\n");
  std::vector<std::string> lines = LogLines();
  const std::string saved = "      saved to file: " + (Folder() / "S3.IGC").string();
  const auto at = std::find(lines.begin(), lines.end(), saved);
  ASSERT_NE(at, lines.end());
  // at[1] below is the entry after the "saved to file" line, so that line must not be the last.
  // The log announces the target first and the failure follows it.
  ASSERT_LT(at + 1, lines.end());
  EXPECT_EQ(at[1], "      save failed: Is a directory");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "  kept on server: 1 (messages 3)");
  EXPECT_EQ(lines.back(), "DONE");
  EXPECT_EQ(test::CountMessages(servers), 1);

  // fs::remove deletes a directory only when it is empty, which S3.IGC is as the test made it.
  fs::remove(Folder() / "S3.IGC");
  OnceRun second = RunOnce();
  EXPECT_EQ(second.exit_code, 0) << second.stderr_text;
  lines = LogLines();
  std::vector<std::string> subjects;
  // The log holds both runs, so the walk goes back from the end to the latest "Execute entry" and
  // sees the second run alone. Inserting at the front restores the order of the log, and i > 0
  // keeps the unsigned index from wrapping below zero.
  for (size_t i = lines.size() - 1; i > 0 && lines[i] != "Execute entry"; --i) {
    if (lines[i].starts_with("  subject: ")) subjects.insert(subjects.begin(), lines[i]);
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{"  subject: m3"}));
  EXPECT_EQ(test::CountMessages(servers), 0);
  for (int i = 1; i <= 4; ++i) {
    // S3.IGC comes from the second run and the other three from the first, which the second must
    // have left intact.
    EXPECT_EQ(ReadFile(Folder() / ("S" + std::to_string(i) + ".IGC")), "data " + std::to_string(i));
  }
}

// QUIT commits the deletions, so the saved files must be on stable storage before it goes
// out: the system calls of a real run show the DELE, the flush and the QUIT in their order.
TEST_F(QuilletRunTest, SavedFilesAreFlushedBeforeQuitCommitsTheDeletion) {
  QUILLET_REQUIRE_DOVECOT(servers);
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  test::EmptyMailbox(servers);
  Deliver(servers, MimeMessage("Subject: m1\r\nDate: Sun, 4 Jun 2017 12:00:00 +0000\r\n", {},
                               {{"S1.IGC", "data 1"}}));
  // The plain port matters here: over TLS the traced writes would hold ciphertext, and neither
  // DELE nor QUIT could be found in them.
  WriteSettings(servers, false, servers.password);
  const fs::path trace = root_ / "trace.txt";
  // LeakSanitizer cannot work under a tracer; the other tests check for leaks.
  OnceRun run = RunOnce(
      "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -s 16 "
      "-e trace=fsync,fdatasync,syncfs,write,sendto,sendmsg -o '" +
      trace.string() + "'");
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(ReadFile(Folder() / "S1.IGC"), "data 1");
  const std::string calls = ReadFile(trace);
  // strace prints the bytes in quotes with CR and LF as escapes, hence the doubled backslashes.
  // The limit of 16 characters set by -s is enough, as "DELE 1" with its line end is 8 bytes and
  // "QUIT" 6.
  const size_t quit = calls.find("\"QUIT\\r\\n\"");
  ASSERT_NE(quit, std::string::npos) << calls;
  // One flush of the folder's file system for the whole session, before QUIT; the new file
  // is not flushed on its own.
  const size_t flush = calls.find("syncfs(");
  ASSERT_NE(flush, std::string::npos) << calls;
  EXPECT_LT(flush, quit) << calls;
  // Searching on from flush + 1 finds a second call if there is one. strace writes the name with
  // "(" once per call, even when it splits the call into an unfinished and a resumed line.
  EXPECT_EQ(calls.find("syncfs(", flush + 1), std::string::npos) << calls;
  // The last DELE goes out before the flush, which then overlaps its reply.
  EXPECT_LT(calls.find("\"DELE 1\\r\\n\""), flush) << calls;
  EXPECT_EQ(calls.find("fsync("), std::string::npos) << calls;
  EXPECT_EQ(test::CountMessages(servers), 0);
}

TEST_F(QuilletRunTest, SslZeroMeansNoTlsAndSecurityTlsTakesPort110To995) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::EmptyMailbox(servers);
  WriteSettings(servers, false, servers.password, 0, "", "SSL=0");
  OnceRun run = RunOnce();
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  ASSERT_GE(LogLines().size(), 3u);
  EXPECT_EQ(LogLines()[2], "POP connect");

  // The SSL=0 half above needs no tracer and has been checked by now; without strace only the
  // second half is skipped.
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  // The log cannot show which port was used, so the traced connect calls do: 995 must appear and
  // 110 must not, not even as a second attempt.
  WriteSettings(servers, false, servers.password, 110, "", "SECURITY=tls");
  const fs::path trace = root_ / "trace.txt";
  run = RunOnce("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=connect -o '" + trace.string() +
                "'");
  // Nothing of the test servers listens there.
  EXPECT_EQ(run.exit_code, 1) << run.stderr_text;
  const std::string calls = ReadFile(trace);
  EXPECT_NE(calls.find("sin_port=htons(995)"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("sin_port=htons(110)"), std::string::npos) << calls;
  const std::vector<std::string> lines = LogLines();
  // This log already has the entries of the SSL=0 run before it, so the line is searched for
  // instead of being expected at a fixed index.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "POP SSL connect"), lines.end());
}

// A file that says nothing about security never sends the password in the clear: TLS on any
// port but 110, STARTTLS there; both refuse to log in without TLS and say how to choose
// none. The mailbox is untouched whenever no TLS session came about.
TEST_F(QuilletRunTest, WithoutSecurityTheLoginGoesOnlyOverTls) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  const std::string advice =
      "; if the server has no TLS at all, choose None (SECURITY=none): the password then "
      "travels in the clear";
  // The first two rows leave security open, by an empty SSL value and by no key at all. The test
  // servers do not listen on 110, so the STARTTLS rows name it explicitly. In the second row, for
  // example, TLS is tried on a port that speaks plain POP3: no session comes about, the exit code
  // is 1 and the message stays.
  const struct {
    const char* name;
    uint16_t port;
    const char* security;  // the line in place of SECURITY (";": a comment, no key at all)
    int exit_code;
    std::string connect, explained;  // explained: the line after it, "" for none
  } cases[] = {
      {"TLS port", servers.tls_port, "SSL=", 0, "POP SSL connect", ""},
      {"plain port", servers.plain_port, ";", 1, "POP SSL connect",
       "  TLS failed: no TLS session; the login was not sent" + advice},
      {"STARTTLS offered", servers.plain_port, "SECURITY=starttls", 0, "POP STARTTLS connect", ""},
      {"no STLS", servers.no_stls_port, "SECURITY=starttls", 1, "POP STARTTLS connect",
       "  STARTTLS failed: the server does not offer STLS; the login was not sent" + advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::EmptyMailbox(servers);
    test::PutMessage(servers, MimeMessage("Subject: s\r\n", {}, {{"S.IGC", "s"}}));
    // Each case needs a log of its own, since indexes 2 and 3 are read below. In the first round
    // there is no file yet, and fs::remove then just returns false.
    fs::remove(Folder() / "quillet.LOG");
    WriteSettings(servers, false, servers.password, c.port, "", c.security);
    const OnceRun run = RunOnce();
    EXPECT_EQ(run.exit_code, c.exit_code) << run.stderr_text;
    const std::vector<std::string> lines = LogLines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], c.connect);
    if (!c.explained.empty()) {
      EXPECT_EQ(lines[3], c.explained);
    }
    // The warning must be missing in the failed cases too: there the password is not sent at all.
    EXPECT_EQ(std::find(lines.begin(), lines.end(), kClearWarning), lines.end());
    EXPECT_EQ(test::CountMessages(servers), c.exit_code == 0 ? 0 : 1);
  }

  // PORT=110 without SECURITY: STARTTLS on 110 itself, not TLS on 995.
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  // Port 110 has no test server, so the run ends with 1; what counts is which port the trace
  // shows.
  WriteSettings(servers, false, servers.password, 110, "", "SSL=");
  const fs::path trace = root_ / "trace.txt";
  const OnceRun run = RunOnce("ASAN_OPTIONS=detect_leaks=0 strace -f -qq -e trace=connect -o '" +
                              trace.string() + "'");
  EXPECT_EQ(run.exit_code, 1) << run.stderr_text;
  const std::string calls = ReadFile(trace);
  EXPECT_NE(calls.find("sin_port=htons(110)"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("sin_port=htons(995)"), std::string::npos) << calls;
  const std::vector<std::string> lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "POP STARTTLS connect"), lines.end());
}

// A misspelt [OPTIONS] must not send the flights to a folder nobody chose and delete their
// mail: the run stops before it connects.
TEST_F(QuilletRunTest, AMisspeltOptionsSectionStopsTheRunAndDeletesNothing) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  test::EmptyMailbox(servers);
  test::PutMessage(servers, MimeMessage("Subject: s\r\n", {}, {{"S.IGC", "s"}}));
  WriteSettings(servers, true, servers.password);
  std::string ini = ReadFile(root_ / "q.INI");
  // 9 is the length of "[OPTIONS]". All other settings stay valid, so the section name is the one
  // thing the program can object to.
  ini.replace(ini.find("[OPTIONS]"), 9, "[OPTION]");
  test::WritePrivateFile(root_ / "q.INI", ini);
  const OnceRun run = RunOnce();
  EXPECT_EQ(run.exit_code, 78);
  EXPECT_NE(run.stderr_text.find("ATTACHMENTS is not set in [OPTIONS] ([OPTION] looks like a "
                                 "misspelt [OPTIONS])"),
            std::string::npos)
      << run.stderr_text;
  EXPECT_EQ(test::CountMessages(servers), 1);
  // The folder named under the misspelt section is not created either, so the stop comes before
  // any work on the attachment folder.
  EXPECT_FALSE(fs::exists(Folder()));
}

TEST_F(QuilletRunTest, HeadlessPollsEchoesTheLogAndStopsOnSigterm) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::EmptyMailbox(servers);
  test::PutMessage(servers, MimeMessage("Subject: first\r\n", {}, {{"H1.IGC", "one"}}));
  WriteSettings(servers, false, servers.password);
  {
    // One-second interval.
    std::string ini = ReadFile(root_ / "q.INI");
    // 15 is the length of "POLLINTERVAL=60". With the usual 60 seconds the second message would
    // arrive after the waits of 10 seconds below had run out.
    ini.replace(ini.find("POLLINTERVAL=60"), 15, "POLLINTERVAL=1");
    test::WriteFile(root_ / "q.INI", ini);
  }
  const fs::path out = root_ / "stdout.txt";
  // Built before the fork, so that the child has little left to do but redirect its output and
  // call execl.
  const std::string settings = (root_ / "q.INI").string();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child leaves by _exit, which skips the exit handlers and buffered output it inherited
    // from the test program. The codes 126 and 127 tell a failed redirection from a failed exec.
    if (!std::freopen(out.c_str(), "w", stdout)) ::_exit(126);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    ::execl(QUILLET_EXECUTABLE, "quillet", "--headless", "--settings", settings.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  EXPECT_TRUE(test::WaitForTextInFile(out, ": DONE", 1, 10000));
  // Sent only after the first cycle has logged DONE, so it takes a later poll of the same process
  // to fetch it.
  test::PutMessage(servers, MimeMessage("Subject: second\r\n", {}, {{"H2.IGC", "two"}}));
  EXPECT_TRUE(test::WaitForTextInFile(out, "  subject: second", 1, 10000));
  EXPECT_TRUE(test::WaitForTextInFile(out, ": DONE", 3, 10000));
  ::kill(child, SIGTERM);
  int status = 0;
  for (int i = 0; i < 200 && ::waitpid(child, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(WIFEXITED(status)) << "still running or killed";
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Every echoed line is a log entry, in the same order.
  std::vector<std::string> echoed;
  // Echo and log lose their time stamps by the same pattern, so the two lists can be compared
  // entry by entry, including their number.
  std::istringstream lines(ReadFile(out));
  for (std::string line; std::getline(lines, line);)
    echoed.push_back(test::WithoutStamp(line, kStamp));
  EXPECT_EQ(echoed, LogLines());
  EXPECT_EQ(ReadFile(Folder() / "H1.IGC"), "one");
  EXPECT_EQ(ReadFile(Folder() / "H2.IGC"), "two");
  EXPECT_EQ(test::CountMessages(servers), 0);
}

}  // namespace
}  // namespace quillet::app
