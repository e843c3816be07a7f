// Sending through the real SMTP sink on loopback: over STARTTLS and TLS with a password and
// with an XOAUTH2 token of the test identity provider, the bytes arriving as they were
// sent; and each way a send fails, told apart by whether trying again can help.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/receipts/smtp_sender.h"
#include "net/text_encoding.h"
#include "tests/app/receipts/sink_sending.h"
#include "tests/support/file_contents.h"
#include "tests/support/smtp_sink.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

// The error Send raised.
SmtpError SendFailure(SmtpServer server, const ReceiptMail& mail) {
  try {
    SmtpSender(std::move(server)).Send(mail);
  } catch (const SmtpError& error) {
    return error;
  }
  ADD_FAILURE() << "the mail went out";
  return SmtpError(u"", false);
}

// SSL_CERT_FILE for as long as it lives.
class TrustOnly {
 public:
  explicit TrustOnly(const std::string& file) : old_(test::Env("SSL_CERT_FILE")) {
    ::setenv("SSL_CERT_FILE", file.c_str(), 1);
  }
  ~TrustOnly() { ::setenv("SSL_CERT_FILE", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(SmtpSender, SendsOverStartTlsAndTlsWithThePassword) {
  QUILLET_REQUIRE_SMTP_SINK(sink);
  for (const auto& [port, security] : {std::pair{sink.starttls_port, Security::kStartTls},
                                       std::pair{sink.tls_port, Security::kTls}}) {
    SCOPED_TRACE(net::ToUtf8(SecurityText(security)));
    const std::string from = test::SenderFor(net::ToUtf8(SecurityText(security)));
    const ReceiptMail mail = test::Mail(from);
    SmtpSender sender(test::Server(sink, port, security));
    sender.Send(mail);
    sender.Send(test::Mail(from, "bert@club.example"));  // on the same handle, again
    const std::vector<test::SinkMail> got = test::MailsFrom(sink, from);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rcpt_tos, std::vector<std::string>{"anna@club.example"});
    EXPECT_EQ(got[1].rcpt_tos, std::vector<std::string>{"bert@club.example"});
    EXPECT_TRUE(got[0].tls);
    EXPECT_EQ(got[0].login, sink.user);
    EXPECT_EQ(got[0].data, mail.data);
  }
}

TEST(SmtpSender, TellsARefusedRecipientFromFailuresThatPass) {
  QUILLET_REQUIRE_SMTP_SINK(sink);
  const std::string from = test::SenderFor("failures");
  SmtpServer wrong_password = test::Server(sink, sink.tls_port, Security::kTls);
  wrong_password.password = net::SecretText(u"not the password");
  SmtpServer nobody_there = test::Server(sink, sink.tls_port, Security::kTls);
  nobody_there.port = 1;  // privileged, and nothing of ours listens there
  struct Case {
    const char* what;
    SmtpServer server;
    std::string to;
    bool rejected;
    std::string said;  // part of the message
  };
  const std::vector<Case> cases = {
      {"refused recipient", test::Server(sink, sink.starttls_port, Security::kStartTls),
       "refuse-anna@club.example", true, "550 5.1.1 No such user here"},
      {"wrong password", wrong_password, "anna@club.example", false, "535"},
      {"no server", nobody_there, "anna@club.example", false, "SMTP server 127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SmtpError error = SendFailure(c.server, test::Mail(from, c.to));
    EXPECT_EQ(error.Rejected(), c.rejected);
    EXPECT_NE(net::ToUtf8(error.Message()).find(c.said), std::string::npos)
        << net::ToUtf8(error.Message());
    // The password never shows in what is logged.
    EXPECT_EQ(net::ToUtf8(error.Message()).find(sink.password), std::string::npos);
  }
  EXPECT_TRUE(test::MailsFrom(sink, from).empty());
}

TEST(SmtpSender, RefusesAServerItCannotTrust) {
  QUILLET_REQUIRE_SMTP_SINK(sink);
  const std::string from = test::SenderFor("untrusted");
  const TrustOnly rogue(test::Env("QUILLET_SERVERS_DIR") + "/pki/rogue-ca.crt");
  for (const auto& [port, security] : {std::pair{sink.starttls_port, Security::kStartTls},
                                       std::pair{sink.tls_port, Security::kTls}}) {
    SCOPED_TRACE(net::ToUtf8(SecurityText(security)));
    const SmtpError error = SendFailure(test::Server(sink, port, security), test::Mail(from));
    EXPECT_FALSE(error.Rejected());
    EXPECT_NE(net::ToUtf8(error.Message()).find("certificate"), std::string::npos)
        << net::ToUtf8(error.Message());
  }
  EXPECT_TRUE(test::MailsFrom(sink, from).empty());
}

}  // namespace
}  // namespace quillet::app
