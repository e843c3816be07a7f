// The outbox in a real folder, and the receipts' round from it to the real SMTP sink: what
// a receipt file holds, the bounds, what is given up, and a server that is away at one
// cycle and back at the next.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/receipts/receipt_outbox.h"
#include "app/receipts/receipt_service.h"
#include "mime/startup.h"
#include "net/text_encoding.h"
#include "tests/support/file_contents.h"
#include "tests/support/smtp_sink.h"
#include "tests/support/test_folder.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kNow = 1798830362;

class ReceiptOutboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mime::InitializeQuillet();
    root_ = test::FreshTestFolder("receipt_outbox_");
    folder_ = std::make_unique<FlightFolder>(root_.string());
  }
  void TearDown() override {
    folder_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path Outbox() const { return root_ / ReceiptOutbox::kFolderName; }
  std::vector<std::string> Log() const { return log_; }

  // A service for the sink (or for port, where nothing listens) whose receipts come from
  // from, logging into log_.
  std::unique_ptr<ReceiptService> Service(const test::SmtpSink& sink, const std::string& from,
                                          uint16_t port = 0) {
    ReceiptSettings s;
    s.send = true;
    s.host = net::FromUtf8(sink.host);
    s.port = port != 0 ? port : sink.tls_port;
    s.security = Security::kTls;
    s.user = net::FromUtf8(sink.user);
    s.password = net::FromUtf8(sink.password);
    s.from = net::FromUtf8(from);
    return std::make_unique<ReceiptService>(
        s, [this](const std::u16string& entry) { log_.push_back(net::ToUtf8(entry)); });
  }

  // One message with these flights from sender, disposed of by the session.
  static void Note(ReceiptService& service, int index, const std::u16string& sender,
                   const std::vector<std::string>& files) {
    mime::HeaderList headers(mime::HeaderQuotingType::kRfc822);
    headers.Add(u"From: " + sender);
    std::vector<ReceiptFlight> flights;
    for (const std::string& file : files)
      flights.push_back(ReceiptFlightFor({file, SavedFile::Placement::kNew}));
    service.MessageDone(index, headers, flights);
  }

  fs::path root_;
  std::unique_ptr<FlightFolder> folder_;
  std::vector<std::string> log_;
};

ReceiptMail Mail(const std::string& to) {
  return {"scores@club.example", to, "Subject: x\r\n\r\nbody\r\n"};
}

TEST_F(ReceiptOutboxTest, KeepsEachReceiptPrivateWithItsEnvelopeUntilRemoved) {
  ReceiptOutbox outbox(*folder_);
  EXPECT_TRUE(outbox.Entries().empty());
  EXPECT_FALSE(fs::exists(Outbox()));  // made only when a receipt needs it
  ASSERT_TRUE(outbox.Queue(Mail("anna@club.example"), kNow));
  ASSERT_TRUE(outbox.Queue(Mail("bert@club.example"), kNow - 60));
  // Not the outbox's: another name, and a link that looks like a receipt.
  test::WritePrivateFile(Outbox() / "notes.txt", "x");
  fs::create_symlink(root_ / "elsewhere", Outbox() / "1-abc.receipt");

  const std::vector<ReceiptOutbox::Entry> entries = outbox.Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].queued, kNow - 60);  // oldest first
  EXPECT_EQ(outbox.Read(entries[0]).envelope_to, "bert@club.example");
  const ReceiptMail anna = outbox.Read(entries[1]);
  EXPECT_EQ(anna.envelope_from, "scores@club.example");
  EXPECT_EQ(anna.data, Mail("anna@club.example").data);
  EXPECT_EQ(test::ReadFile(Outbox() / entries[1].name),
            "MAIL FROM:<scores@club.example>\r\nRCPT TO:<anna@club.example>\r\n"
            "Subject: x\r\n\r\nbody\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(Outbox().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((Outbox() / entries[1].name).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  outbox.Remove(entries[0]);
  outbox.Sync();
  EXPECT_EQ(outbox.Entries().size(), 1u);
  EXPECT_TRUE(fs::exists(Outbox() / "notes.txt"));
}

TEST_F(ReceiptOutboxTest, IsBoundedInCountAndSize) {
  ReceiptOutbox outbox(*folder_);
  for (size_t i = 0; i < ReceiptOutbox::kMaxQueued; ++i)
    ASSERT_TRUE(outbox.Queue(Mail("anna@club.example"), kNow));
  EXPECT_FALSE(outbox.Queue(Mail("late@club.example"), kNow));
  EXPECT_EQ(outbox.Entries().size(), ReceiptOutbox::kMaxQueued);
  ReceiptOutbox other(*folder_);
  outbox.Remove(outbox.Entries().front());
  EXPECT_THROW(other.Queue({"a@b.example", "c@d.example", std::string(300 * 1024, 'x')}, kNow),
               SaveError);
  // A file grown beyond the bound is not read whole.
  test::WritePrivateFile(Outbox() / "5-big.receipt", std::string(300 * 1024, 'x'));
  EXPECT_THROW(outbox.Read({"5-big.receipt", 5}), SaveError);
}

TEST(ReceiptOutboxNames, CarryTheTimeTheyWereQueued) {
  EXPECT_EQ(QueuedTimeOf("1798830362-Ab_9.receipt"), 1798830362);
  for (const char* name : {"x-1.receipt", "-a.receipt", "12-.receipt", "12-a.eml", "12.receipt",
                           "99999999999999999999-a.receipt", ".quillet-1.part"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(QueuedTimeOf(name));
  }
}

TEST_F(ReceiptOutboxTest, WaitsForAServerThatIsAwayAndGivesUpAfterADay) {
  QUILLET_REQUIRE_SMTP_SINK(sink);
  const std::string from = "scores-away-" + std::to_string(::getpid()) + "@club.test";
  // This cycle: the server is away (nothing listens on port 1).
  auto away = Service(sink, from, 1);
  Note(*away, 1, u"Anna <anna@club.example>", {"a.igc"});
  Note(*away, 2, u"Bert <bert@club.example>", {"b.igc", "b.zip"});
  Note(*away, 3, u"Carl <carl@club.example>", {"c.igc"});  // kept on the server
  Note(*away, 4, u"Dora <dora@club.example>", {"d.lxn"});  // no IGC flight
  Note(*away, 5, u"MAILER-DAEMON@mx.example", {"e.igc"});  // a machine
  away->Queue(*folder_, {3}, kNow);
  away->Deliver(*folder_, nullptr, kNow);
  EXPECT_EQ(ReceiptOutbox(*folder_).Entries().size(), 2u);
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "  no receipt: no IGC flight",
                       "  no receipt: from the mail system (MAILER-DAEMON@mx.example)",
                       "Receipt for message 1 to anna@club.example queued",
                       "Receipt for message 2 to bert@club.example queued", Log().back()}));
  EXPECT_EQ(Log().back().rfind("  receipt to anna@club.example not sent, tried again at the next "
                               "poll: SMTP server 127.0.0.1: ",
                               0),
            0u)
      << Log().back();

  // A day and more later one more waits, from a message to an address the server refuses.
  ReceiptOutbox(*folder_).Queue(Mail("refuse-eve@club.example"), kNow + 100);
  log_.clear();
  auto back = Service(sink, from);
  back->Deliver(*folder_, nullptr, kNow + ReceiptOutbox::kGiveUpAfterSeconds - 10);
  EXPECT_TRUE(ReceiptOutbox(*folder_).Entries().empty());
  ASSERT_EQ(Log().size(), 3u);
  EXPECT_EQ(Log()[0], "Receipt sent to anna@club.example");
  EXPECT_EQ(Log()[1], "Receipt sent to bert@club.example");
  EXPECT_EQ(Log()[2].rfind("  receipt to refuse-eve@club.example refused for good, given up: ", 0),
            0u)
      << Log()[2];
  const std::vector<test::SinkMail> got = test::MailsFrom(sink, from);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[1].data.find("Subject: Flights received: 2 files\r\n"), std::string::npos);

  // One that could not go out within a day is dropped, and said so.
  ReceiptOutbox(*folder_).Queue(Mail("late@club.example"), kNow);
  log_.clear();
  back->Deliver(*folder_, nullptr, kNow + ReceiptOutbox::kGiveUpAfterSeconds + 1);
  EXPECT_TRUE(ReceiptOutbox(*folder_).Entries().empty());
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_NE(Log()[0].find("given up: not sent within a day"), std::string::npos) << Log()[0];
  EXPECT_EQ(test::MailsFrom(sink, from).size(), 2u);
}

}  // namespace
}  // namespace quillet::app
