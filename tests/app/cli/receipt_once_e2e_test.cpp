// quillet --once with [RECEIPT] SEND=1, the real program against the private Dovecot and the
// SMTP sink: the settings file alone makes the pilot's receipt go out after the session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/dovecot.h"
#include "tests/support/file_contents.h"
#include "tests/support/mime_message.h"
#include "tests/support/once_process.h"
#include "tests/support/smtp_sink.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

// One message with a flight goes in, the program runs once over TLS, and the result is checked in
// four places: the saved file, the emptied mailbox, the mail the sink received and the activity
// log.
TEST(ReceiptOnceE2e, TheSettingsFileSendsThePilotsReceipt) {
  QUILLET_REQUIRE_DOVECOT(servers);
  QUILLET_REQUIRE_SMTP_SINK(sink);
  test::MailboxLock lock(servers);
  const fs::path root = fs::temp_directory_path() / ("receipt_once_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  // The process id makes the sender unique, so MailsFrom below picks out the mail of this run even
  // if the sink holds receipts from others.
  const std::string from = "scores-once-" + std::to_string(::getpid()) + "@club.test";
  test::WritePrivateFile(
      root / "q.INI",
      "[SERVER]\r\nHOST=" + servers.host + "\r\nUSER=" + servers.user +
          "\r\nPWD=" + servers.password + "\r\nPORT=" + std::to_string(servers.tls_port) +
          "\r\nSECURITY=tls\r\n[OPTIONS]\r\nATTACHMENTS=" + (root / "files").string() +
          "\r\n[RECEIPT]\r\nSEND=1\r\nSMTP_HOST=" + sink.host +
          "\r\nSMTP_PORT=" + std::to_string(sink.starttls_port) +
          "\r\nSMTP_SECURITY=starttls\r\nSMTP_USER=" + sink.user + "\r\nSMTP_PWD=" + sink.password +
          "\r\nFROM=" + from + "\r\n");
  test::EmptyMailbox(servers);
  test::PutMessage(servers, test::MimeMessage("From: Anna <anna@club.example>\r\nSubject: f\r\n",
                                              {}, {{"anna.igc", "HFDTE010127\r\n"}}));
  const test::OnceRun run =
      test::RunOnceProcess(QUILLET_EXECUTABLE, root / "q.INI", root / "stderr.txt");
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_TRUE(fs::exists(root / "files" / "anna.igc"));
  EXPECT_EQ(test::CountMessages(servers), 0);
  const std::vector<test::SinkMail> got = test::MailsFrom(sink, from);
  // Exactly one receipt is expected, and got[0] below may be read only if there is one.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rcpt_tos, std::vector<std::string>{"anna@club.example"});
  EXPECT_NE(got[0].data.find("Subject: Flight received: anna.igc\r\n"), std::string::npos);
  // Neither password is in the log.
  const std::string log = test::ReadFile(root / "files" / "quillet.LOG");
  // Finding the receipt entry first shows that the log was read and covers the sending; in an
  // empty log the two searches for passwords would prove nothing.
  EXPECT_NE(log.find("Receipt sent to anna@club.example"), std::string::npos) << log;
  EXPECT_EQ(log.find(sink.password), std::string::npos);
  EXPECT_EQ(log.find(servers.password), std::string::npos);
  // There is no fixture to clean up, so a test that ends at the ASSERT above leaves its folder;
  // the remove_all at the start clears it if the process id comes round again.
  fs::remove_all(root);
}

}  // namespace
}  // namespace quillet::app
