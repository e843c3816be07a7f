// The whole road of a receipt: messages in the real Dovecot mailbox, one poll cycle that
// saves their flights and deletes them, and the receipts that reach the real SMTP sink over
// TLS and STARTTLS: exactly one per message a person sent with an IGC flight, none for the
// others, and none lost when the SMTP server is away.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/cycle/poll_cycle.h"
#include "tests/app/receipts/receipt_reading.h"
#include "tests/support/dovecot.h"
#include "tests/support/dovecot_cycle_fixture.h"
#include "tests/support/log_lines.h"
#include "tests/support/mime_message.h"
#include "tests/support/smtp_sink.h"
#include "tests/support/test_host.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

constexpr char kIgc[] = "AXXX001\r\nHFDTE010127\r\nB1002034700000N00800000EA0010000100\r\n";

std::string Message(const std::string& header, const std::vector<test::MimeFile>& files) {
  return test::MimeMessage(header + "Date: Fri, 01 Jan 2027 18:00:00 +0000\r\n", {"my flight"},
                           files);
}

class ReceiptsDovecot : public test::DovecotCycleFixture {
 protected:
  // The receipts come from an address of this test alone: the sink's spool is shared.
  std::string From() const {
    return "scores-" +
           std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(::getpid()) + "@club.test";
  }

  void UseSmtp(const test::SmtpSink& sink, uint16_t port, Security security) {
    ReceiptSettings s;
    s.send = true;
    s.host = net::FromUtf8(sink.host);
    s.port = port;
    s.security = security;
    s.user = net::FromUtf8(sink.user);
    s.password = net::FromUtf8(sink.password);
    s.from = net::FromUtf8(From());
    host_.receipts = s;
  }

  void Execute(const test::DovecotServers& servers) {
    host_.security = Security::kTls;
    ExecuteAs(servers, host_, servers.tls_port);
    ASSERT_EQ(cycle_.LastOutcome(), PollOutcome::kDone) << net::ToUtf8(cycle_.LastError());
  }

  size_t Waiting() const {
    const fs::path outbox = root_ / "files" / "outbox";
    if (!fs::exists(outbox)) return 0;
    return size_t(std::distance(fs::directory_iterator(outbox), fs::directory_iterator()));
  }
};

TEST_F(ReceiptsDovecot, AnswersEachPilotOnceAndNoMachine) {
  QUILLET_REQUIRE_DOVECOT(servers);
  QUILLET_REQUIRE_SMTP_SINK(sink);
  test::MailboxLock lock(servers);
  host_.on_clash = ClashRule::kKeep;  // a file sent twice is then seen as the same flight
  for (const auto& [port, security] : {std::pair{sink.tls_port, Security::kTls},
                                       std::pair{sink.starttls_port, Security::kStartTls}}) {
    SCOPED_TRACE(net::ToUtf8(SecurityText(security)));
    fs::remove_all(root_);
    UseSmtp(sink, port, security);
    const size_t before = test::MailsFrom(sink, From()).size();
    test::EmptyMailbox(servers);
    const std::vector<std::string> mailbox = {
        Message("From: Anna Muster <anna@club.example>\r\nMessage-ID: <m1@club.example>\r\n"
                "Subject: flight\r\n",
                {{"anna.igc", kIgc}}),
        Message("From: Bert <bert@club.example>\r\nReply-To: Scores <office@club.example>\r\n"
                "Subject: two\r\n",
                {{"b1.igc", kIgc + std::string("B2")}, {"b2.IGC", kIgc + std::string("B3")}}),
        Message("From: Anna Muster <anna@club.example>\r\nSubject: again\r\n",
                {{"anna.igc", kIgc}}),
        Message("From: anna@club.example\r\nAuto-Submitted: auto-replied\r\nSubject: away\r\n",
                {{"auto.igc", kIgc}}),
        Message("From: MAILER-DAEMON@mx.example\r\nSubject: Undelivered\r\n",
                {{"bounce.igc", kIgc}}),
        Message("From: list@club.example\r\nPrecedence: bulk\r\nSubject: news\r\n",
                {{"bulk.igc", kIgc}}),
        Message("From: Carl <carl@club.example>\r\nSubject: no flight\r\n", {}),
        Message("From: Dora <dora@club.example>\r\nSubject: other logger\r\n",
                {{"dora.lxn", "LXN"}}),
    };
    for (const std::string& message : mailbox)
      test::PutMessage(servers, message);
    Execute(servers);

    EXPECT_EQ(test::CountMessages(servers), 0);
    for (const char* file : {"anna.igc", "b1.igc", "b2.IGC", "auto.igc", "bounce.igc", "dora.lxn"})
      EXPECT_TRUE(fs::exists(root_ / "files" / file)) << file;
    const std::vector<test::SinkMail> all = test::MailsFrom(sink, From());
    ASSERT_EQ(all.size(), before + 3);
    // The mailbox's order is the server's: the receipts are told apart by what they say.
    std::vector<test::ReadReceipt> anna;
    std::vector<test::ReadReceipt> office;
    for (auto it = all.begin() + long(before); it != all.end(); ++it) {
      EXPECT_TRUE(it->tls);
      ASSERT_EQ(it->rcpt_tos.size(), 1u);
      (it->rcpt_tos[0] == "office@club.example" ? office : anna).emplace_back(it->data);
    }
    ASSERT_EQ(anna.size(), 2u);
    ASSERT_EQ(office.size(), 1u);

    // Anna's first message had an id; whichever of her two came second is the duplicate.
    const bool id_first = !anna[0].Value(u"In-Reply-To").empty();
    const test::ReadReceipt& with_id = anna[id_first ? 0 : 1];
    EXPECT_EQ(anna[id_first ? 1 : 0].headers.IndexOfName(u"In-Reply-To"), -1);
    EXPECT_EQ(with_id.Value(u"Subject"), "Flight received: anna.igc");
    EXPECT_EQ(with_id.Value(u"To"), "Anna Muster <anna@club.example>");
    EXPECT_EQ(with_id.Value(u"From"), "<" + From() + ">");
    EXPECT_EQ(with_id.Value(u"In-Reply-To"), "<m1@club.example>");
    EXPECT_EQ(with_id.Value(u"References"), "<m1@club.example>");
    EXPECT_EQ(with_id.Value(u"Auto-Submitted"), "auto-replied");
    const std::string duplicate = "  DUPLICATE: the same flight had arrived before\r\n";
    EXPECT_NE(anna[0].text.find(duplicate) == std::string::npos,
              anna[1].text.find(duplicate) == std::string::npos)
        << anna[0].text << anna[1].text;
    EXPECT_NE(anna[0].text.find("  file:            anna.igc\r\n"), std::string::npos);

    EXPECT_EQ(office[0].Value(u"Subject"), "Flights received: 2 files");
    EXPECT_EQ(office[0].Value(u"To"), "Scores <office@club.example>");
    // Each flight with what the index read of it: the recorder's date of the flight.
    for (const char* block : {"  file:            b1.igc\r\n  flight date:     ",
                              "  file:            b2.IGC\r\n  flight date:     "})
      EXPECT_NE(office[0].text.find(block), std::string::npos) << office[0].text;
    EXPECT_EQ(office[0].text.find("DUPLICATE"), std::string::npos);

    for (const char* line :
         {"  no receipt: sent automatically (Auto-Submitted: auto-replied)",
          "  no receipt: from the mail system (MAILER-DAEMON@mx.example)",
          "  no receipt: list or bulk mail (Precedence: bulk)", "  no receipt: no IGC flight",
          "Receipt sent to office@club.example"}) {
      EXPECT_TRUE(Logged(line)) << line;
    }
    EXPECT_EQ(Waiting(), 0u);
  }
}

TEST_F(ReceiptsDovecot, AnSmtpServerAwayHoldsUpNothingAndTheReceiptFollows) {
  QUILLET_REQUIRE_DOVECOT(servers);
  QUILLET_REQUIRE_SMTP_SINK(sink);
  test::MailboxLock lock(servers);
  test::EmptyMailbox(servers);
  test::PutMessage(
      servers, Message("From: Anna <anna@club.example>\r\nSubject: f\r\n", {{"anna.igc", kIgc}}));
  UseSmtp(sink, 1, Security::kTls);  // nothing listens there
  Execute(servers);
  // The flight is saved and its message gone, the receipt waits in the outbox.
  EXPECT_TRUE(fs::exists(root_ / "files" / "anna.igc"));
  EXPECT_EQ(test::CountMessages(servers), 0);
  EXPECT_TRUE(test::MailsFrom(sink, From()).empty());
  EXPECT_EQ(Waiting(), 1u);
  const std::vector<std::string> lines = LogLines();
  const auto queued =
      std::find(lines.begin(), lines.end(), "Receipt for message 1 to anna@club.example queued");
  const auto quit = std::find(lines.begin(), lines.end(), "POP Disconnect");
  ASSERT_NE(queued, lines.end());
  ASSERT_NE(quit, lines.end());
  EXPECT_LT(queued, quit);  // in the outbox before QUIT commits the deletion
  EXPECT_TRUE(std::any_of(quit, lines.end(), [](const std::string& line) {
    return line.rfind(
               "  receipt to anna@club.example not sent, tried again at the next poll: "
               "SMTP server 127.0.0.1: ",
               0) == 0;
  }));
  EXPECT_EQ(lines.back(), "DONE");

  // The next cycle, with the server back and the mailbox empty, sends it.
  UseSmtp(sink, sink.tls_port, Security::kTls);
  Execute(servers);
  const std::vector<test::SinkMail> got = test::MailsFrom(sink, From());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].data.find("Subject: Flight received: anna.igc\r\n"), std::string::npos);
  EXPECT_EQ(Waiting(), 0u);
  EXPECT_TRUE(Logged("Receipt sent to anna@club.example"));
}

}  // namespace
}  // namespace quillet::app
