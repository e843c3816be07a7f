// The POP3 client against the private Dovecot servers, in the clear, over implicit TLS and
// with STLS, retrieving and deleting real messages.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "mime/attachment.h"
#include "mime/startup.h"
#include "net/stream.h"
#include "net/tick_count.h"
#include "net/socket_io_handler.h"
#include "net/tls_layer.h"
#include "pop3/pop3_client.h"
#include "tests/support/dovecot.h"
#include "tests/support/mime_message.h"

namespace quillet::pop3 {
namespace {

using test::DovecotServers;

// Every byte value, so that a transfer-decoding slip shows.
net::Bytes FlightLog() {
  // 7 and 256 share no factor, so the first 256 steps already give each byte value once; the other
  // 344 repeat the cycle. The values run 0, 7, 14 up to 252 at i = 36, then 259 % 256 = 3 at i =
  // 37.
  net::Bytes bytes;
  for (int i = 0; i < 600; ++i)
    bytes.push_back(uint8_t(i * 7 % 256));
  return bytes;
}

// A text part with a line that the server must dot-stuff, and the flight log in base64.
std::string MessageWithLog(const std::string& subject, const std::string& file_name) {
  const std::string header =
      "From: Pilot <pilot@example.org>\r\nTo: logs@example.org\r\n"
      "Subject: " +
      subject +
      "\r\n"
      "Date: Sat, 13 Jun 2026 17:45:00 +0200\r\n";
  const net::Bytes log = FlightLog();
  // The log becomes a string through an iterator pair because it holds zero bytes, the first at i
  // = 0, which would end a C string.
  return test::MimeMessage(header, {"Today's flight.", ".A line starting with a dot"},
                           {{file_name, std::string(log.begin(), log.end())}}, "b1");
}

class Pop3Dovecot : public ::testing::Test {
 protected:
  // SetUp runs before each test, so the initialisation has to bear repeated calls in one process.
  void SetUp() override { mime::InitializeQuillet(); }

  // The program's client security, as the poll cycle uses it.
  static void AttachTls(Pop3Client& client, net::TlsLayer& tls, net::UseTls mode) {
    net::ApplyClientSecurity(tls.Options());
    client.SetTls(&tls);
    client.SetUseTLS(mode);
  }
  // How bytes cross the client's socket now.
  static net::TransportLayer Layer(Pop3Client& client) {
    return dynamic_cast<net::SocketIoHandler&>(*client.IOHandler()).Layer();
  }

  void Configure(Pop3Client& client, const DovecotServers& servers, uint16_t port) {
    // The host is widened byte by byte, which is right for ASCII names; user and password may hold
    // other characters and are decoded from UTF-8.
    client.SetHost(std::u16string(servers.host.begin(), servers.host.end()));
    client.SetPort(port);
    client.SetUsername(net::FromUtf8(servers.user));
    client.SetPassword(net::FromUtf8(servers.password));
    // The session ticket test allows 5000 ticks in total. That limit has to stay below this
    // time-out, or a wait for a missing reply would go unnoticed.
    client.SetReadTimeout(10000);
  }

  // Reads every message, checks its log attachment, deletes it and signs off.
  void CollectAndDelete(Pop3Client& client, const DovecotServers& servers) {
    client.Connect();
    EXPECT_TRUE(client.HasCAPA());
    ASSERT_EQ(client.CheckMessages(), 2);
    const int64_t total = client.RetrieveMailBoxSize();
    EXPECT_EQ(total, client.ListedSize(1) + client.ListedSize(2));
    EXPECT_GT(client.ListedSize(1), 800);

    mime::Message msg;
    for (int i = 1; i <= 2; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(client.Retrieve(i, msg));
      // Counted as the server counts in LIST, and the header digest that TOP confirms.
      EXPECT_EQ(client.RetrievedOctets(), client.ListedSize(i));
      const std::string digest = client.RetrievedHeaderDigest();
      EXPECT_EQ(client.HeaderDigest(i), digest);
      const std::u16string name = i == 1 ? u"first.igc" : u"second.IGC";
      EXPECT_EQ(msg.Subject(), i == 1 ? u"First" : u"Second");
      ASSERT_EQ(msg.MessageParts().Count(), 2);
      auto* attachment = dynamic_cast<mime::Attachment*>(msg.MessageParts()[1]);
      ASSERT_NE(attachment, nullptr);
      EXPECT_EQ(attachment->FileName(), name);
      net::MemoryStream bytes;
      attachment->SaveToStream(bytes);
      EXPECT_EQ(bytes.Bytes(), FlightLog());
      EXPECT_TRUE(client.Delete(i));
    }
    // Marks take effect only through QUIT.
    EXPECT_EQ(test::CountMessages(servers), 2);
    client.Disconnect();
    EXPECT_EQ(test::CountMessages(servers), 0);
  }

  // Leftovers of an earlier run are cleared first, since they would shift the message numbers and
  // the counts.
  void PutTwoMessages(const DovecotServers& servers) {
    test::EmptyMailbox(servers);
    test::PutMessage(servers, MessageWithLog("First", "first.igc"));
    test::PutMessage(servers, MessageWithLog("Second", "second.IGC"));
  }
};

TEST_F(Pop3Dovecot, PlainSessionRetrievesAndDeletes) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  PutTwoMessages(dovecot);
  Pop3Client client;
  Configure(client, dovecot, dovecot.plain_port);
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
  net::TlsLayer tls;
  Pop3Client client;
  AttachTls(client, tls, net::UseTls::kImplicit);
  Configure(client, dovecot, dovecot.tls_port);
  std::optional<net::TransportLayer> layer_at_greeting;
  client.on_exchange = [&](const std::u16string&) {
    if (!layer_at_greeting) layer_at_greeting = Layer(client);
  };
  CollectAndDelete(client, dovecot);
  EXPECT_EQ(layer_at_greeting, net::TransportLayer::kTls) << "TLS before the greeting";
  EXPECT_EQ(Layer(client), net::TransportLayer::kPlain) << "closed with the session";
  EXPECT_EQ(tls.Session(), nullptr);
}

TEST_F(Pop3Dovecot, StlsUpgradesThePlainPort) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  PutTwoMessages(dovecot);
  net::TlsLayer tls;
  Pop3Client client;
  AttachTls(client, tls, net::UseTls::kRequire);
  Configure(client, dovecot, dovecot.plain_port);
  client.Connect();
  EXPECT_TRUE(client.SupportsTLS());
  EXPECT_EQ(Layer(client), net::TransportLayer::kTls);
  ASSERT_NE(tls.Session(), nullptr);
  EXPECT_EQ(client.CheckMessages(), 2);
  client.Disconnect();
  EXPECT_EQ(test::CountMessages(dovecot), 2);
}

TEST_F(Pop3Dovecot, SessionTicketsAfterStlsAreNoUnsolicitedData) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  PutTwoMessages(dovecot);
  net::TlsLayer tls;
  Pop3Client client;
  AttachTls(client, tls, net::UseTls::kRequire);
  Configure(client, dovecot, dovecot.plain_port);
  // Lets the server's post-handshake records (TLS 1.3 session tickets) arrive before the
  // login goes out: the exchange line of USER is told before the client looks for data
  // that no command asked for.
  client.on_exchange = [](const std::u16string& line) {
    if (line.starts_with(u"C: USER")) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  const uint32_t start = net::Ticks();
  client.Connect();
  EXPECT_EQ(SSL_version(tls.Session()->Session()), TLS1_3_VERSION);
  EXPECT_EQ(client.CheckMessages(), 2);
  client.Disconnect();
  // Taking the tickets for a reply would have waited for the read time-out.
  EXPECT_LT(net::TicksSince(start), 5000u);
}

TEST_F(Pop3Dovecot, ClosingWithoutQuitKeepsDeletedMessages) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  PutTwoMessages(dovecot);
  Pop3Client client;
  Configure(client, dovecot, dovecot.plain_port);
  client.Connect();
  EXPECT_TRUE(client.Delete(1));
  // With false the connection closes without QUIT, so the server drops the mark on message 1 and
  // the next session counts 2 again.
  client.Disconnect(false);
  client.Connect();
  EXPECT_EQ(client.CheckMessages(), 2);
  client.Disconnect();
}

TEST_F(Pop3Dovecot, WrongPasswordIsRefused) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  Pop3Client client;
  Configure(client, dovecot, dovecot.plain_port);
  // Appending to the configured password makes it wrong whatever it is; this has to follow
  // Configure, which sets the right one.
  client.SetPassword(std::u16string(client.Password()) + u"x");
  EXPECT_THROW(client.Connect(), Pop3ReplyError);
  EXPECT_FALSE(client.Connected());
}

TEST_F(Pop3Dovecot, UntrustedOrMisnamedCertificateFailsBeforeAnythingIsRead) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  PutTwoMessages(dovecot);
  for (uint16_t port : {dovecot.untrusted_port, dovecot.wrong_name_port}) {
    SCOPED_TRACE(port);
    net::TlsLayer tls;
    Pop3Client client;
    AttachTls(client, tls, net::UseTls::kImplicit);
    Configure(client, dovecot, port);
    try {
      client.Connect();
      ADD_FAILURE() << "connected";
    } catch (const net::Error& e) {
      EXPECT_TRUE(e.Message().starts_with(u"Error connecting with SSL.\r\n")) << e.what();
    }
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(test::CountMessages(dovecot), 2);
  }
}

}  // namespace
}  // namespace quillet::pop3
