// The POP3 client against the private Dovecot servers, in the clear, over implicit TLS and
// with STLS, retrieving and deleting real messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "message/attachment.h"
#include "message/startup.h"
#include "net/ssl_io_handler.h"
#include "net/stream.h"
#include "pop3/pop3.h"
#include "tests/support/dovecot.h"

namespace quillet {
namespace {

using test::DovecotServers;

// Every byte value, so that a transfer-decoding slip shows.
TIdBytes FlightLog() {
  TIdBytes bytes;
  for (int i = 0; i < 600; ++i)
    bytes.push_back(uint8_t(i * 7 % 256));
  return bytes;
}

std::string Base64Lines(const TIdBytes& AData) {
  static constexpr char kTable[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t lineLength = 0;
  for (size_t i = 0; i < AData.size(); i += 3) {
    uint32_t group = uint32_t(AData[i]) << 16;
    if (i + 1 < AData.size()) group |= uint32_t(AData[i + 1]) << 8;
    if (i + 2 < AData.size()) group |= AData[i + 2];
    out += kTable[group >> 18 & 63];
    out += kTable[group >> 12 & 63];
    out += i + 1 < AData.size() ? kTable[group >> 6 & 63] : '=';
    out += i + 2 < AData.size() ? kTable[group & 63] : '=';
    lineLength += 4;
    if (lineLength == 76) {
      out += "\r\n";
      lineLength = 0;
    }
  }
  return out + "\r\n";
}

std::string MessageWithLog(const std::string& ASubject, const std::string& AFileName) {
  return "From: Pilot <pilot@example.org>\r\n"
         "To: logs@example.org\r\n"
         "Subject: " +
         ASubject +
         "\r\n"
         "Date: Sat, 13 Jun 2026 17:45:00 +0200\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
         "\r\n"
         "--b1\r\n"
         "Content-Type: text/plain; charset=us-ascii\r\n"
         "\r\n"
         "Today's flight.\r\n"
         ".A line starting with a dot\r\n"
         "--b1\r\n"
         "Content-Type: application/octet-stream; name=\"" +
         AFileName +
         "\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"" +
         AFileName + "\"\r\n\r\n" + Base64Lines(FlightLog()) + "--b1--\r\n";
}

class Pop3Dovecot : public ::testing::Test {
 protected:
  void SetUp() override { InitializeQuillet(); }

  // TLS 1.0 to 1.2, as the poll cycle sets its handler up.
  static void UseTls(TIdPOP3& AClient, TIdSSLIOHandlerSocketOpenSSL& ATls, TIdUseTLS AMode) {
    ATls.SSLOptions().SetMethod(sslvTLSv1_2);
    ATls.SSLOptions().SetSSLVersions({sslvTLSv1, sslvTLSv1_1, sslvTLSv1_2});
    AClient.SetIOHandler(&ATls);
    AClient.SetUseTLS(AMode);
  }

  void Configure(TIdPOP3& AClient, const DovecotServers& AServers, uint16_t APort) {
    AClient.SetHost(std::u16string(AServers.host.begin(), AServers.host.end()));
    AClient.SetPort(APort);
    AClient.SetUsername(FromUtf8(AServers.user));
    AClient.SetPassword(FromUtf8(AServers.password));
    AClient.SetReadTimeout(10000);
  }

  // Reads every message, checks its log attachment, deletes it and signs off.
  void CollectAndDelete(TIdPOP3& AClient, const DovecotServers& AServers) {
    AClient.Connect();
    EXPECT_TRUE(AClient.HasCAPA());
    ASSERT_EQ(AClient.CheckMessages(), 2);
    const int64_t total = AClient.RetrieveMailBoxSize();
    EXPECT_EQ(total, int64_t(AClient.RetrieveMsgSize(1)) + AClient.RetrieveMsgSize(2));
    EXPECT_GT(AClient.RetrieveMsgSize(1), 800);

    TIdMessage msg;
    for (int i = 1; i <= 2; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(AClient.Retrieve(i, msg));
      const std::u16string name = i == 1 ? u"first.igc" : u"second.IGC";
      EXPECT_EQ(msg.Subject(), i == 1 ? u"First" : u"Second");
      ASSERT_EQ(msg.MessageParts().Count(), 2);
      auto* attachment = dynamic_cast<TIdAttachment*>(msg.MessageParts()[1]);
      ASSERT_NE(attachment, nullptr);
      EXPECT_EQ(attachment->FileName(), name);
      TIdMemoryStream bytes;
      attachment->SaveToStream(bytes);
      EXPECT_EQ(bytes.Bytes(), FlightLog());
      EXPECT_TRUE(AClient.Delete(i));
    }
    // Marks take effect only through QUIT.
    EXPECT_EQ(test::CountMessages(AServers), 2);
    AClient.Disconnect();
    EXPECT_EQ(test::CountMessages(AServers), 0);
  }

  void PutTwoMessages(const DovecotServers& AServers) {
    test::EmptyMailbox(AServers);
    test::PutMessage(AServers, MessageWithLog("First", "first.igc"));
    test::PutMessage(AServers, MessageWithLog("Second", "second.IGC"));
  }
};

TEST_F(Pop3Dovecot, PlainSessionRetrievesAndDeletes) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  PutTwoMessages(dovecot);
  TIdPOP3 client;
  Configure(client, dovecot, dovecot.plainPort);
  CollectAndDelete(client, dovecot);

  // The same object serves the next session, which sees the mailbox empty.
  client.Connect();
  EXPECT_EQ(client.CheckMessages(), 0);
  EXPECT_EQ(client.RetrieveMailBoxSize(), 0);
  client.Disconnect();
}

TEST_F(Pop3Dovecot, ImplicitTlsSessionRetrievesAndDeletes) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  PutTwoMessages(dovecot);
  TIdSSLIOHandlerSocketOpenSSL tls;
  TIdPOP3 client;
  UseTls(client, tls, utUseImplicitTLS);
  Configure(client, dovecot, dovecot.tlsPort);
  CollectAndDelete(client, dovecot);
  EXPECT_FALSE(tls.PassThrough());
}

TEST_F(Pop3Dovecot, StlsUpgradesThePlainPort) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  PutTwoMessages(dovecot);
  TIdSSLIOHandlerSocketOpenSSL tls;
  TIdPOP3 client;
  UseTls(client, tls, utUseRequireTLS);
  Configure(client, dovecot, dovecot.plainPort);
  client.OnTLSHandShakeFailed = [](TIdExplicitTLSClient&, bool&) { FAIL() << "handshake"; };
  client.Connect();
  EXPECT_TRUE(client.SupportsTLS());
  EXPECT_FALSE(tls.PassThrough());
  ASSERT_NE(tls.SSLSocket(), nullptr);
  EXPECT_EQ(client.CheckMessages(), 2);
  client.Disconnect();
  EXPECT_EQ(test::CountMessages(dovecot), 2);
}

TEST_F(Pop3Dovecot, ClosingWithoutQuitKeepsDeletedMessages) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  PutTwoMessages(dovecot);
  TIdPOP3 client;
  Configure(client, dovecot, dovecot.plainPort);
  client.Connect();
  EXPECT_TRUE(client.Delete(1));
  client.Disconnect(false);
  client.Connect();
  EXPECT_EQ(client.CheckMessages(), 2);
  client.Disconnect();
}

TEST_F(Pop3Dovecot, WrongPasswordIsRefused) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  TIdPOP3 client;
  Configure(client, dovecot, dovecot.plainPort);
  client.SetPassword(client.Password() + u"x");
  EXPECT_THROW(client.Connect(), EIdReplyPOP3Error);
  EXPECT_FALSE(client.Connected());
}

TEST_F(Pop3Dovecot, UntrustedOrMisnamedCertificateFailsBeforeAnythingIsRead) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  PutTwoMessages(dovecot);
  for (uint16_t port : {dovecot.untrustedPort, dovecot.wrongNamePort}) {
    SCOPED_TRACE(port);
    TIdSSLIOHandlerSocketOpenSSL tls;
    TIdPOP3 client;
    UseTls(client, tls, utUseImplicitTLS);
    Configure(client, dovecot, port);
    try {
      client.Connect();
      ADD_FAILURE() << "connected";
    } catch (const EIdException& e) {
      EXPECT_TRUE(e.Message().starts_with(u"Error connecting with SSL.\r\n")) << e.what();
    }
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(test::CountMessages(dovecot), 2);
  }
}

}  // namespace
}  // namespace quillet
