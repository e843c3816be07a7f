// The poll cycle, with the TLS handler it really uses, against the private Dovecot servers:
// which servers it logs in to, what it sends in the clear, and what stays in the mailbox.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

#include "app/cycle/poll_cycle.h"
#include "net/stop_request.h"
#include "tests/support/delay_proxy.h"
#include "tests/support/dovecot.h"
#include "tests/support/dovecot_cycle_fixture.h"
#include "tests/support/file_contents.h"
#include "tests/support/log_lines.h"
#include "tests/support/mime_message.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_host.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;
using test::DovecotServers;

constexpr char kMessage[] = "Subject: stays unless logged in\r\n\r\nno flight\r\n";

// Bytes of every value, as a flight recorder's binary file holds them.
std::string BinaryFlight(int size) {
  std::string binary;
  for (int i = 0; i < size; ++i)
    binary += char(i * 7 % 256);
  return binary;
}

// Two flights as a mailer sends them: binary in base64, and igc as a text/plain IGC file
// named igc_name whose bytes go into the message as they are. CR LF line ends elsewhere, for
// a test to store the message as a server would.
std::string TwoFlightMessage(const std::string& subject, const std::string& binary,
                             const std::string& igc_name, const std::string& igc) {
  return "From: Pilot <pilot@example.org>\r\nSubject: " + subject +
         "\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"sep\"\r\n\r\n"
         "--sep\r\nContent-Type: application/octet-stream; name=\"binary.igc\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         test::Base64Lines(binary) + "--sep\r\nContent-Type: text/plain; name=\"" + igc_name +
         "\"\r\nContent-Disposition: attachment; filename=\"" + igc_name +
         "\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" + igc + "\r\n--sep--\r\n";
}

class PollCycleDovecot : public test::DovecotCycleFixture {
 protected:
  // One cycle as the servers' user, with one message in the mailbox.
  void RunAgainst(const DovecotServers& servers, Security security, uint16_t port) {
    test::EmptyMailbox(servers);
    test::PutMessage(servers, kMessage);
    host_.security = security;
    ExecuteAs(servers, host_, port);
  }

  // What an instance logged from now on, once its log process has caught up.
  class LogWatch {
   public:
    LogWatch(const DovecotServers& servers, const char* instance)
        : servers_(servers),
          instance_(instance),
          start_(test::ServerLog(servers, instance).size()) {}
    std::string Since() const {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return test::ServerLog(servers_, instance_).substr(start_);
    }

   private:
    const DovecotServers& servers_;
    const char* instance_;
    size_t start_;
  };
};

TEST_F(PollCycleDovecot, UntrustedAndMisnamedServersGetNoLogin) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  // The library says "certificate verify failed" for both; the entry names the check that
  // failed, with what the certificate holds.
  const struct {
    const char* instance;
    uint16_t port;
    std::string cause;
  } cases[] = {
      {"untrusted", servers.untrusted_port,
       "certificate check failed: issuer not trusted (subject CN=localhost, issuer CN=Quillet "
       "rogue-ca); the trusted issuers are the system's (/etc/ssl/certs, update-ca-certificates) "
       "or those of the file SSL_CERT_FILE names"},
      {"wrongname", servers.wrong_name_port,
       "certificate check failed: name mismatch: the certificate is for wrong-host.quillet.test, "
       "not for 127.0.0.1; set HOST to a name it holds"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instance);
    const LogWatch watch(servers, c.instance);
    RunAgainst(servers, Security::kTls, c.port);
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError);
    EXPECT_TRUE(Logged("Error connecting with SSL. error:0A000086:SSL routines::certificate verify "
                       "failed. TLS handshake with 127.0.0.1:" +
                       std::to_string(c.port) + ": " + c.cause))
        << testing::PrintToString(LogLines());
    EXPECT_EQ(test::CountMessages(servers), 1);
    const std::string seen = watch.Since();
    EXPECT_NE(seen.find("no auth attempts"), std::string::npos) << seen;
    // Dovecot names the user of a session once USER has come, login or not.
    EXPECT_EQ(seen.find("user=<" + servers.user + ">"), std::string::npos) << seen;
  }
}

TEST_F(PollCycleDovecot, TlsOneThreeIsSpokenAndASuiteWithoutForwardSecrecyRefused) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  RunAgainst(servers, Security::kTls, servers.tls13_port);
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone) << testing::PrintToString(LogLines());
  EXPECT_EQ(test::CountMessages(servers), 0);

  const LogWatch watch(servers, "weak");
  RunAgainst(servers, Security::kTls, servers.weak_port);
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError);
  EXPECT_EQ(test::CountMessages(servers), 1);
  EXPECT_NE(watch.Since().find("no shared cipher"), std::string::npos);
}

TEST_F(PollCycleDovecot, StartTlsLogsInOnlyAfterStls) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  test::CapturingRelay relay(servers.plain_port);
  const LogWatch watch(servers, "main");
  RunAgainst(servers, Security::kStartTls, relay.Port());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone) << testing::PrintToString(LogLines());
  EXPECT_EQ(test::CountMessages(servers), 0);
  // In the clear: the capabilities and STLS, nothing else; the rest is TLS records.
  const std::string sent = relay.ClientBytes();
  EXPECT_EQ(sent.rfind("CAPA\r\nSTLS\r\n\x16\x03", 0), 0u) << sent.substr(0, 40);
  EXPECT_EQ(sent.find("USER"), std::string::npos);
  EXPECT_EQ(sent.find("PASS"), std::string::npos);
  const std::string seen = watch.Since();
  EXPECT_TRUE(std::regex_search(seen, std::regex("Login: user=<" + servers.user + ">.*, TLS")))
      << seen;
}

TEST_F(PollCycleDovecot, StartTlsWithoutStlsSendsNoLogin) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  test::CapturingRelay relay(servers.no_stls_port);
  RunAgainst(servers, Security::kStartTls, relay.Port());
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kError);
  EXPECT_TRUE(Logged("  STARTTLS failed: the server does not offer STLS; the login was not sent; "
                     "if the server has no TLS at all, choose None (SECURITY=none): the "
                     "password then travels in the clear"))
      << testing::PrintToString(LogLines());
  EXPECT_EQ(relay.ClientBytes(), "CAPA\r\nQUIT\r\n");
  EXPECT_EQ(test::CountMessages(servers), 1);
}

// A mailbox of several flights drains through a round trip, with the server's PIPELINING
// and with the proxy hiding it (one command at a time), and the server keeps nothing.
TEST_F(PollCycleDovecot, AMailboxDrainsThroughARoundTripWithAndWithoutPipelining) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "PIPELINING hidden" : "PIPELINING offered");
    fs::remove_all(root_);
    test::EmptyMailbox(servers);
    for (int i = 1; i <= 6; ++i) {
      const std::string name = "f" + std::to_string(i) + ".igc";
      test::PutMessage(servers, test::MimeMessage("Subject: " + name + "\r\n", {"text"},
                                                  {{name, std::string(30000, char('a' + i))}}));
    }
    test::DelayProxy proxy(servers.plain_port, 5);
    if (hidden) proxy.DropServerLine("PIPELINING");
    host_.host = u"127.0.0.1";
    host_.user = net::FromUtf8(servers.user);
    host_.password = net::FromUtf8(servers.password);
    host_.security = Security::kNone;
    host_.port = net::IntToText(proxy.Port());
    host_.exchange.clear();
    cycle_.Execute(host_.Config(), host_);
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone) << testing::PrintToString(LogLines());
    // Pipelined, a RETR goes out before the reply to the one before it.
    bool ahead = false;
    for (size_t i = 1; i < host_.exchange.size(); ++i) {
      ahead = ahead || (host_.exchange[i - 1].starts_with(u"C: RETR") &&
                        host_.exchange[i].starts_with(u"C: RETR"));
    }
    EXPECT_EQ(ahead, !hidden);
    EXPECT_EQ(test::CountMessages(servers), 0);
    for (int i = 1; i <= 6; ++i) {
      EXPECT_EQ(fs::file_size(root_ / "files" / ("f" + std::to_string(i) + ".igc")), 30000u);
    }
  }
}

// Mail stored with CR LF line ends, as an MTA writes it into a Maildir for a server that
// expects LF, arrives with CR CR LF when that server adds a CR before every LF (as Courier
// and popa3d do); Dovecot serves such a file as it stands. Every flight comes out
// byte-exact: in base64, and as a text/plain IGC file that ends in a line break.
TEST_F(PollCycleDovecot, MailStoredWithCrLfArrivesWithCrCrLfAndEveryFlightIsByteExact) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  test::EmptyMailbox(servers);
  const std::string igc =
      "AXCS001\r\nHFPLTPILOT:M\xC3\xBCller\r\nB1101355206343N00006198WA0058700558\r\n";
  const std::string binary = BinaryFlight(3000);
  std::string stored;
  for (char c : TwoFlightMessage("stored with CR LF", binary, "pilot.igc", igc)) {
    if (c == '\n') stored += '\r';
    stored += c;
  }
  test::PutMessage(servers, stored);
  ExecuteAs(servers, host_);
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone) << testing::PrintToString(LogLines());
  EXPECT_EQ(test::ReadFile(root_ / "files" / "binary.igc"), binary);
  EXPECT_EQ(test::ReadFile(root_ / "files" / "pilot.igc"), igc);
  EXPECT_EQ(test::CountMessages(servers), 0);
}

// Mail stored with lone CR line ends, as old Mac mailers wrote it: the server finds no LF
// in it and sends each message as one line longer than any line limit, dot-stuffing nothing
// within it. Every flight comes out byte-exact, a text/plain IGC file with its CRs and its
// lines of dots among them.
TEST_F(PollCycleDovecot, MailStoredWithLoneCrLineEndsArrivesAsOneLineAndEveryFlightIsByteExact) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  test::EmptyMailbox(servers);
  const std::string igc =
      "AXCS001\rHFPLTPILOT:M\xC3\xBCller\r.\r..\rB1101355206343N00006198WA0058700558\r";
  const std::string binary = BinaryFlight(30000);
  // Every CR LF of the message loses its LF.
  std::string stored = TwoFlightMessage("stored with CR", binary, "mac.igc", igc);
  std::erase(stored, '\n');
  test::PutMessage(servers, stored);
  const std::string eml = test::TestDataPath("mime/eml/lone_cr");
  test::PutMessage(servers, test::ReadFile(eml + ".eml"));
  ExecuteAs(servers, host_);
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone) << testing::PrintToString(LogLines());
  EXPECT_EQ(test::ReadFile(root_ / "files" / "binary.igc"), binary);
  EXPECT_EQ(test::ReadFile(root_ / "files" / "mac.igc"), igc);
  EXPECT_EQ(test::ReadFile(root_ / "files" / "pilot.igc"), test::ReadFile(eml + ".1.bin"));
  EXPECT_EQ(test::ReadFile(root_ / "files" / "flight.igc"), test::ReadFile(eml + ".2.bin"));
  EXPECT_FALSE(fs::exists(root_ / "files" / "unread"));
  EXPECT_EQ(test::CountMessages(servers), 0);
}

// The reader's fixtures as ordinary mailers send them, each delivered by Dovecot and run
// through one cycle: every flight file in the folder holds exactly its sender's bytes.
// (The 8bit and binary files of eight_bit hold lone LF bytes, which a Maildir server sends
// as CR LF like any line end: no POP3 client could tell them apart.)
TEST_F(PollCycleDovecot, FlightsFromEveryKindOfMailerArriveByteExact) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  const struct {
    const char* fixture;
    std::vector<const char*> files;  // saved as, in the order of the fixture's .N.bin files
  } cases[] = {
      {"eight_bit", {"seven.igc"}},
      {"padded_boundary", {"pilot.igc", "flight.igc"}},
      {"x_uuencode", {"flight.igc", "second.igc"}},
      {"uue_in_text_part", {"flight.igc"}},
      {"long_base64_line", {"flight.igc"}},
      {"single_part_text_file", {"phone.igc"}},
      {"single_part_octet_plain", {"script.igc"}},
      {"raw_8bit_part_names", {"Fl\xC3\xBCge.igc", "Fl\xC3\xBCge 2.igc", "M\xC3\xBCller.igc"}},
      {"cr_cr_lf", {"pilot.igc", "flight.igc"}},
      {"unpadded_base64", {"flight.igc", "short.igc"}},
      {"long_lines", {"long.igc", "long8.igc", "flight.igc"}},
      {"code_page_names", {"Z\xC5\xB8ge \xE2\x82\xAC.igc"}},
      {"code_page_single_part", {"\xD0\x9F\xD0\xB8\xD0\xBB\xD0\xBE\xD1\x82.igc"}},
      {"qp_no_blank_line", {"q.igc"}},
      {"long_header_lines", {"flight.igc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    fs::remove_all(root_);
    test::EmptyMailbox(servers);
    const std::string eml = test::TestDataPath(std::string("mime/eml/") + c.fixture);
    test::PutMessage(servers, test::ReadFile(eml + ".eml"));
    ExecuteAs(servers, host_);
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone) << testing::PrintToString(LogLines());
    for (size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(test::ReadFile(root_ / "files" / c.files[i]),
                test::ReadFile(eml + "." + std::to_string(i + 1) + ".bin"))
          << c.files[i];
    }
    // Read cleanly: no copy of the whole message was needed.
    EXPECT_FALSE(fs::exists(root_ / "files" / "unread"));
    EXPECT_EQ(test::CountMessages(servers), 0);
  }
}

// Messages without a flight, as the server holds and serves them (dotted lines, 8-bit bytes,
// a line longer than the line limit), are each found whole in unread/ and gone from the
// mailbox; the flight message beside them leaves no copy.
TEST_F(PollCycleDovecot, AMessageWithoutAFlightIsKeptWholeAsTheServerHoldsIt) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  const std::vector<std::string> unread = {
      "From: pilot@example.org\r\nSubject: no flight\r\n\r\nsee you\r\n.one dot\r\n..two\r\n"
      "\xe9t\xe9 \xff\r\n.\r\n",
      "Subject: long line\r\n\r\n" + std::string(20000, 'x') + "\r\nend\r\n"};
  test::EmptyMailbox(servers);
  for (const std::string& text : unread)
    test::PutMessage(servers, text);
  test::PutMessage(servers, test::MimeMessage("Subject: flight\r\n", {}, {{"f.igc", "AFLX"}}));
  host_.archive = ArchiveMode::kUnread;
  ExecuteAs(servers, host_);

  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone) << testing::PrintToString(LogLines());
  EXPECT_EQ(test::CountMessages(servers), 0);
  EXPECT_TRUE(fs::exists(root_ / "files" / "f.igc"));
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(root_ / "files" / "unread"))
    kept.push_back(test::ReadFile(entry.path()));
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> expected = unread;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected);
}

// Stops the cycle (as the Stop button or a signal does) once message stop_at is due.
class StoppingHost : public test::TestHost {
 public:
  explicit StoppingHost(int stop_at) : stop_at_(stop_at) {
    if (::pipe(stop_) != 0) std::abort();
    net::SetStopDescriptor(stop_[0]);
  }
  ~StoppingHost() override {
    net::SetStopDescriptor(-1);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  void MessageStarted(int index) override {
    if (index == stop_at_ && ::write(stop_[1], "x", 1) != 1) std::abort();
  }

 private:
  int stop_at_;
  int stop_[2];
};

// A session stopped at message 3 leaves messages 1 and 2 saved but not deleted. The next
// session finds them unchanged by TOP on the real server (the header digest from RETR of
// one session is the one TOP gives in the next) and deletes them without fetching them.
TEST_F(PollCycleDovecot, WhatAStoppedSessionSavedIsConfirmedByTopAndDeletedUnfetched) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  test::EmptyMailbox(servers);
  for (int i = 1; i <= 3; ++i) {
    const std::string name = "f" + std::to_string(i) + ".igc";
    test::PutMessage(
        servers, test::MimeMessage("Subject: " + name + "\r\n", {"text"}, {{name, "AFL " + name}}));
  }
  {
    StoppingHost host(3);
    host.folder = host_.folder;
    ExecuteAs(servers, host);
  }
  EXPECT_EQ(cycle_.LastError(), net::kStopped);
  EXPECT_EQ(test::CountMessages(servers), 3);

  ExecuteAs(servers, host_);
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone) << testing::PrintToString(LogLines());
  EXPECT_TRUE(Logged("Deleting message 1 (saved in an earlier session)"));
  EXPECT_TRUE(Logged("Deleting message 2 (saved in an earlier session)"));
  EXPECT_EQ(test::CountMessages(servers), 0);
  EXPECT_TRUE(fs::exists(root_ / "files" / "f3.igc"));
  EXPECT_FALSE(fs::exists(root_ / "files" / "quillet.STATE"));
}

}  // namespace
}  // namespace quillet::app
