// The POP3 client against a scripted peer: every test states what the server sends and the
// exact lines the client must write, in order.
#include "pop3/pop3_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "mime/message_parts.h"
#include "mime/startup.h"
#include "net/socket_errors.h"
#include "net/stream.h"
#include "net/tls_layer.h"
#include "tests/support/raised_message.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/startup_environment.h"

namespace quillet::pop3 {
namespace {

using test::RaisedMessage;
using test::ScriptedPeer;

// A greeting and a server without CAPA: the shortest opening a server may give.
constexpr char kOpen[] = "S: +OK POP3 ready\nC: CAPA\nS: -ERR unknown command\n";
// Spells out the credentials that Session::Configure sets, so the two must change together. It
// follows a finished CAPA exchange, as in kOpen + kLogin.
constexpr char kLogin[] = "C: USER pilot\nS: +OK\nC: PASS secret\nS: +OK logged in\n";
// Belongs at the end of a script whose test calls Disconnect() with no argument; tests that call
// Disconnect(false) leave it out.
constexpr char kQuit[] = "C: QUIT\nS: +OK bye\n";

// A client for peer that connects without logging in.
void ConfigureWithoutLogin(Pop3Client& client, const ScriptedPeer& peer, int read_timeout) {
  // The callers start the peer before they come here, and the port is read from it at this point.
  // No user name or password is set, so a script for this client goes from CAPA straight to the
  // command under test.
  client.SetHost(u"127.0.0.1");
  client.SetPort(peer.Port());
  client.SetAutoLogin(false);
  client.SetReadTimeout(read_timeout);
}

// One client talking to one scripted peer.
struct Session {
  // Queues the whole script and a close, starts the peer, then points the client at it. It does
  // not connect, so a test can still change credentials, login type, handler or callbacks before
  // calling Connect(). With auto_login left true the script has to contain a login after the CAPA
  // reply.
  explicit Session(const std::string& script, bool auto_login = true) {
    mime::InitializeQuillet();
    peer.Transcript(script);
    peer.Close();
    peer.Start();
    Configure(client, auto_login);
  }
  void Configure(Pop3Client& pop3, bool auto_login) {
    pop3.SetHost(u"127.0.0.1");
    pop3.SetPort(peer.Port());
    pop3.SetUsername(u"pilot");
    pop3.SetPassword(u"secret");
    pop3.SetReadTimeout(5000);
    pop3.SetAutoLogin(auto_login);
  }

  // Declared before client because members are destroyed in reverse order: the client goes first,
  // while the peer it talks to still exists.
  ScriptedPeer peer;
  Pop3Client client;
};

TEST(Pop3Session, FullSessionSendsExactCommandsAndParsesReplies) {
  Session s(
      "S: +OK POP3 ready <4711.1.host>\n"
      "C: CAPA\n"
      "S: +OK capability list follows\n"
      "S: USER\n"
      "S: ..odd\n"
      "S: UIDL\n"
      "S: .\n" +
      std::string(kLogin) +
      "C: STAT\nS: +OK 2 1200\n"
      "C: LIST\nS: +OK 2 messages\nS: 1 500\nS: 2 700\nS: .\n"
      "C: UIDL\nS: +OK\nS: 1 aaa\nS: 2 bbb\nS: .\n"
      "C: DELE 1\nS: +OK marked\n"
      "C: DELE 2\nS: -ERR [IN-USE] locked\n"
      "C: RSET\nS: +OK\n"
      "C: NOOP\nS: +OK\n" +
      kQuit);
  s.client.Connect();
  EXPECT_TRUE(s.client.HasCAPA());
  EXPECT_EQ(s.client.Capabilities(), (net::StringList{u"USER", u".odd", u"UIDL"}));
  EXPECT_FALSE(s.client.SupportsTLS());
  EXPECT_EQ(s.client.CheckMessages(), 2);
  EXPECT_EQ(s.client.RetrieveMailBoxSize(), 1200);
  EXPECT_EQ(s.client.ListedSize(2), 700);
  net::StringList uidl;
  EXPECT_TRUE(s.client.UIDL(uidl));
  EXPECT_EQ(uidl, (net::StringList{u"1 aaa", u"2 bbb"}));
  EXPECT_TRUE(s.client.Delete(1));
  EXPECT_FALSE(s.client.Delete(2));
  EXPECT_TRUE(s.client.Reset());
  EXPECT_EQ(s.client.SendCmd(u"NOOP", kStatusOk), kStatusOk);
  s.client.Disconnect();
  EXPECT_FALSE(s.client.Connected());
  EXPECT_TRUE(s.peer.Finished());
}

// The blanks around both values are part of the credentials. "USER" plus a separating blank plus "
// pilöt " gives two blanks before the name and one after it. On the wire ö is C3 B6, ü is C3 BC
// and ß is C3 9F.
TEST(Pop3Session, CredentialsGoOutUntrimmedInUtf8) {
  Session s(std::string(kOpen) +
            "C: USER  pil\xc3\xb6t \n"
            "S: +OK\n"
            "C: PASS  s\xc3\xbc\xc3\x9f \n"
            "S: +OK\n" +
            kQuit);
  // Replaces the values Session has set; this works because no connection has been made yet.
  s.client.SetUsername(u" pilöt ");
  s.client.SetPassword(u" süß ");
  s.client.Connect();
  EXPECT_FALSE(s.client.HasCAPA());
  // A refused CAPA is no error: the list is empty and the login goes ahead.
  EXPECT_TRUE(s.client.Capabilities().empty());
  s.client.Disconnect();
  EXPECT_TRUE(s.peer.Finished());
}

// A CAPA listing that goes on past any real one.
std::string EndlessCapabilities() {
  // The status line is +OK, so the client starts reading a listing, but no "." follows to end it.
  std::string script = "S: +OK ready\nC: CAPA\nS: +OK\n";
  // With i starting at 0 and the bound included, this writes kMaxCapabilityLines + 11 lines,
  // enough to pass the limit whether or not the line at the limit itself still counts.
  for (int i = 0; i <= Pop3Client::kMaxCapabilityLines + 10; ++i)
    script += "S: X-CAPABILITY-" + std::to_string(i) + "\n";
  return script;
}

TEST(Pop3Session, FailuresDuringConnectCloseWithoutQuit) {
  const struct {
    const char* name;
    std::string script;
    Pop3AuthenticationType auth;
    std::u16string message;
  } cases[] = {
      {"refused password",
       std::string(kOpen) + "C: USER pilot\nS: +OK\nC: PASS secret\n" +
           "S: -ERR [AUTH] bad password\n",
       Pop3AuthenticationType::kUserPass, u"bad password\r\n"},
      {"refused greeting", "S: -ERR [SYS/TEMP] busy\n", Pop3AuthenticationType::kUserPass,
       u"busy\r\n"},
      {"greeting of another protocol", "S: +OKAY hello\n", Pop3AuthenticationType::kUserPass,
       u"hello\r\n"},
      {"SASL without mechanism", kOpen, Pop3AuthenticationType::kSasl,
       u"No SASL mechanism is configured for the login"},
      {"capability listing without end", EndlessCapabilities(), Pop3AuthenticationType::kUserPass,
       u"The capability listing is longer than 256 lines."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.Transcript(c.script);
    peer.ReadToEnd();
    peer.Start();
    Pop3Client client;
    client.SetHost(u"127.0.0.1");
    client.SetPort(peer.Port());
    client.SetUsername(u"pilot");
    client.SetPassword(u"secret");
    client.SetReadTimeout(5000);
    client.SetAuthType(c.auth);
    EXPECT_EQ(RaisedMessage<net::Error>([&] { client.Connect(); }), c.message);
    EXPECT_FALSE(client.Connected());
    EXPECT_TRUE(peer.Finished());
    EXPECT_EQ(peer.Received().find("QUIT"), std::string::npos) << peer.Received();
  }
}

TEST(Pop3Session, RefusedLoginRaisesThePop3ReplyError) {
  // The refusal comes at USER, so PASS must not be sent and the script ends there.
  Session s(std::string(kOpen) + "C: USER pilot\nS: -ERR [IN-USE] no\n");
  try {
    s.client.Connect();
    FAIL() << "no error raised";
  } catch (const Pop3ReplyError& e) {
    // The message alone lacks the status and the bracketed code, so the test catches the exception
    // itself to read them. The enhanced code keeps its brackets.
    EXPECT_EQ(e.ErrorCode(), u"-ERR");
    EXPECT_EQ(e.EnhancedCode(), u"[IN-USE]");
  }
}

TEST(Pop3Session, StatCountParsing) {
  // The first word after the status is the count. A bare "+OK" gives 0, a missing size does no
  // harm, and the status is matched without regard to case, as "+ok 5" shows.
  const struct {
    const char* reply;
    int count;
  } cases[] = {{"+OK 3 1200", 3}, {"+OK 3", 3}, {"+OK", 0}, {"+ok 5", 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    Session s(std::string(kOpen) + "C: STAT\nS: " + c.reply + "\n" + kQuit, false);
    s.client.Connect();
    EXPECT_EQ(s.client.CheckMessages(), c.count);
    s.client.Disconnect();
    EXPECT_TRUE(s.peer.Finished());
  }
}

TEST(Pop3Session, StatCountThatIsNoNumberRaisesAConversionError) {
  // Two STAT exchanges on one connection: the first reply is accepted but its count "x" cannot be
  // converted, the second is refused outright.
  Session s(std::string(kOpen) + "C: STAT\nS: +OK x 1\nC: STAT\nS: -ERR gone\n" + kQuit, false);
  s.client.Connect();
  EXPECT_EQ(RaisedMessage<net::ConvertError>([&] { s.client.CheckMessages(); }),
            u"''x'' is not a valid integer value");
  // The bad reply was read completely before the conversion failed, so this call gets its own
  // reply and not a leftover.
  EXPECT_EQ(RaisedMessage<Pop3ReplyError>([&] { s.client.CheckMessages(); }), u"gone\r\n");
  s.client.Disconnect();
  EXPECT_TRUE(s.peer.Finished());
}

TEST(Pop3Session, MailboxSizeSumsTheListing) {
  const struct {
    const char* name;
    const char* reply;
    int64_t size;
  } cases[] = {
      {"two messages", "S: +OK\nS: 1 500\nS: 2 700\nS: .\n", 1200},
      {"size that is no number", "S: +OK\nS: 1 500\nS: 3 abc\nS: .\n", 500},
      {"empty mailbox", "S: +OK 0 messages\nS: .\n", 0},
      {"beyond 2 GiB", "S: +OK\nS: 1 2000000000\nS: 2 2000000000\nS: .\n", 4000000000},
      {"refused", "S: -ERR not now\n", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s(std::string(kOpen) + "C: LIST\n" + c.reply + "C: NOOP\nS: +OK\n" + kQuit, false);
    s.client.Connect();
    EXPECT_EQ(s.client.RetrieveMailBoxSize(), c.size);
    s.client.SendCmd(u"NOOP", kStatusOk);  // the listing was read to its end
    s.client.Disconnect();
    EXPECT_TRUE(s.peer.Finished());
  }
}

TEST(Pop3Session, AMailboxListingCutShortIsAnErrorNotASize) {
  // Returning a size here would leave the rest of the listing to be read as later replies.
  ScriptedPeer peer;
  // Two connections are scripted one after the other. In the first the listing stops without its
  // dot while the connection stays open for 1500 ms, so the client runs into its read time-out and
  // not into a closed connection. In the second an empty line stands in the middle of the listing.
  peer.Transcript(std::string(kOpen) + "C: LIST\nS: +OK\nS: 1 500\n");
  peer.Wait(1500);
  peer.Close();
  peer.Transcript(std::string(kOpen) + "C: LIST\nS: +OK\nS: 1 500\nS: \nS: 2 700\nS: .\n");
  peer.Close();
  peer.Start();
  Pop3Client client;
  // 300 ms is well under the peer's 1500 ms wait, which makes the time-out certain to come first.
  ConfigureWithoutLogin(client, peer, 300);
  client.Connect();
  EXPECT_EQ(RaisedMessage<net::ReadTimeoutError>([&] { client.RetrieveMailBoxSize(); }),
            u"Read timed out.");
  // The place in the reply stream is lost, so the client leaves without the QUIT exchange; the
  // script has none here either.
  client.Disconnect(false);

  client.SetReadTimeout(5000);  // the peer is still waiting out the first exchange
  client.Connect();
  try {
    client.RetrieveMailBoxSize();
    // ADD_FAILURE records the failure and carries on, where FAIL would return from the test and
    // skip the disconnect below.
    ADD_FAILURE() << "an empty line ended the listing";
  } catch (const Pop3ListingError& e) {
    // The kind marks the connection as the trouble, unlike a refusal by the server.
    EXPECT_EQ(e.Kind(), net::ErrorKind::kTransport);
  }
  client.Disconnect(false);
  EXPECT_TRUE(peer.Finished());
}

// A listing that never ends would keep the session reading for ever; it is cut off after
// more lines than any mailbox has, as a lost place in the stream.
TEST(Pop3Session, ListingsWithoutEndAreCutOff) {
  // A limit set low for the test, so that about a thousand lines are enough to reach it.
  constexpr int kLimit = 1000;
  std::string endless;
  // 1010 lines, ten past the limit, with no closing dot. The "x" is no number, but that does not
  // stop a size listing (it adds nothing), so the line limit is what ends the LIST case.
  for (int i = 1; i <= kLimit + 10; ++i)
    endless += std::to_string(i) + " x\r\n";
  for (const char* command : {"LIST", "UIDL"}) {
    SCOPED_TRACE(command);
    ScriptedPeer peer;
    // The listing goes out through Send as ready-made bytes, which is why its lines carry their
    // own CR LF.
    peer.Transcript(std::string(kOpen) + "C: " + command + "\nS: +OK\n").Send(endless);
    peer.Close();
    peer.Start();
    Pop3Client client;
    ConfigureWithoutLogin(client, peer, 5000);
    client.SetMaxListingLines(kLimit);
    client.Connect();
    net::StringList listing;
    const std::u16string message = RaisedMessage<Pop3ListingError>([&] {
      // Both commands read a listing through different calls and have to fail with the same error
      // type and text.
      if (std::string(command) == "LIST") {
        client.RetrieveMailBoxSize();
      } else {
        client.UIDL(listing);
      }
    });
    EXPECT_EQ(message, kListingTooLong);
    client.Disconnect(false);
    EXPECT_TRUE(peer.Finished());
  }
}

// A server that sends a byte now and then never meets the read time-out; the floor on the
// rate ends the reply anyway.
TEST(Pop3Session, AReplyDrippedSlowerThanTheFloorTimesOut) {
  ScriptedPeer peer;
  // The reply is complete and well formed, 15 bytes in all (5 + 7 + 3), so its slow pace is the
  // one thing that can make it fail.
  peer.Transcript(std::string(kOpen) + "C: LIST\n").Drip("+OK\r\n1 500\r\n.\r\n", 100);
  peer.Close();
  peer.Start();
  Pop3Client client;
  // The read time-out is far longer than the gap between two bytes, so it cannot be what ends this
  // reply.
  ConfigureWithoutLogin(client, peer, 5000);
  client.SetTransferFloor({300, 1024});
  client.Connect();
  const std::u16string message =
      RaisedMessage<net::ReadTimeoutError>([&] { client.RetrieveMailBoxSize(); });
  // The same exception type as a silent peer gives, but the text goes on after a colon where the
  // plain time-out says "Read timed out." and stops.
  EXPECT_TRUE(message.starts_with(u"Read timed out: ")) << net::ToUtf8(message);
  client.Disconnect(false);
  EXPECT_TRUE(peer.Finished());
}

TEST(Pop3Session, RetrieveReadsMessagesAndLeavesRefusedOnesAlone) {
  Session s(std::string(kOpen) +
                "C: RETR 1\nS: -ERR no such message\n"
                "C: RETR 2\nS: +OK\n"
                "S: Subject: Logs\nS: From: pilot@example.org\nS:\n"
                "S: first line\nS: ..dotted\nS: .\n"
                "C: RETR 3\nS: +OK\nS: Subject: cut short\nS: .\n"
                "C: NOOP\nS: +OK\n" +
                kQuit,
            false);
  s.client.Connect();
  mime::Message msg;
  msg.SetSubject(u"kept");
  msg.Body() = {u"kept body"};
  EXPECT_FALSE(s.client.Retrieve(1, msg));
  EXPECT_EQ(msg.Subject(), u"kept");
  EXPECT_EQ(msg.Body(), (net::StringList{u"kept body"}));

  EXPECT_TRUE(s.client.Retrieve(2, msg));
  EXPECT_EQ(msg.Subject(), u"Logs");
  EXPECT_EQ(msg.Body(), (net::StringList{u"first line", u".dotted"}));

  EXPECT_TRUE(s.client.Retrieve(3, msg));
  EXPECT_EQ(msg.Subject(), u"cut short");
  EXPECT_TRUE(msg.Body().empty());

  s.client.SendCmd(u"NOOP", kStatusOk);  // nothing of the message was left unread
  s.client.Disconnect();
  EXPECT_TRUE(s.peer.Finished());
}

// Pipelined commands: the peer answers only once all three have come. Replies are taken
// strictly in the order the commands went out, and no command that waits for its own reply
// may go out while replies are still due.
TEST(Pop3Session, PipelinedRepliesAreReadStrictlyInOrder) {
  Session s(
      "S: +OK ready\nC: CAPA\nS: +OK\nS: PIPELINING\nS: .\n"
      "C: RETR 1\nC: DELE 1\nC: RETR 2\n"
      "S: +OK\nS: Subject: one\nS:\nS: body\nS: .\nS: +OK marked\nS: -ERR no such message\n" +
          std::string(kQuit),
      false);
  s.client.Connect();
  EXPECT_TRUE(s.client.SupportsPipelining());
  s.client.SendRetrieve(1);
  s.client.SendDelete(1);
  s.client.SendRetrieve(2);
  EXPECT_EQ(s.client.InFlight().size(), 3u);
  EXPECT_THROW(s.client.SendCmd(u"NOOP", kStatusOk), Pop3OutOfStepError);
  EXPECT_THROW(s.client.ReadDeleted(1), Pop3OutOfStepError);

  mime::Message msg;
  EXPECT_TRUE(s.client.ReadRetrieved(1, msg));
  EXPECT_EQ(msg.Subject(), u"one");
  EXPECT_EQ(msg.Body(), (net::StringList{u"body"}));
  EXPECT_TRUE(s.client.ReadDeleted(1));
  EXPECT_FALSE(s.client.ReadRetrieved(2, msg));
  EXPECT_EQ(s.client.LastCmdResult().Text(), (net::StringList{u"no such message"}));
  EXPECT_TRUE(s.client.InFlight().empty());
  s.client.Disconnect();
  EXPECT_TRUE(s.peer.Finished());
}

// A retrieved message is counted as LIST counts it: each line with CR LF however it came
// (here one ends in a bare LF), a stuffed dot not counted, the end line not at all. The
// header digest from RETR is the one TOP n 0 gives for the same header, and it covers the
// header's bytes as sent (an 8-bit one included).
TEST(Pop3Session, RetrievedMessagesAreCountedAndTheirHeaderDigestMatchesTop) {
  mime::InitializeQuillet();
  ScriptedPeer peer;
  peer.Transcript(std::string(kOpen) + "C: RETR 1\n");
  peer.Send("+OK\r\nSubject: caf\xe9\r\nX-A: 1\n\r\n..dot\r\nbody\r\n.\r\n");
  peer.Transcript("C: TOP 1 0\n").Send("+OK\r\nSubject: caf\xe9\r\nX-A: 1\r\n\r\n.\r\n");
  peer.Transcript("C: TOP 2 0\n").Send("+OK\r\nSubject: cafe\r\nX-A: 1\r\n\r\n.\r\n");
  peer.Transcript("C: TOP 3 0\nS: -ERR no such message\n" + std::string(kQuit)).Close();
  peer.Start();
  Pop3Client client;
  ConfigureWithoutLogin(client, peer, 5000);
  client.Connect();
  mime::Message msg;
  ASSERT_TRUE(client.Retrieve(1, msg));
  EXPECT_EQ(client.RetrievedOctets(), int64_t(std::string("Subject: caf\xe9\r\nX-A: 1\r\n\r\n"
                                                          ".dot\r\nbody\r\n")
                                                  .size()));
  const std::string digest = client.RetrievedHeaderDigest();
  // SHA-256 of "Subject: caf\xe9\r\nX-A: 1\r\n", worked out apart from the client.
  EXPECT_EQ(digest, "1be9abd9d0c04b97f6a9b0a21929eeeb41ec97fe98dbc9145b7a48bb988874b1");
  EXPECT_EQ(client.HeaderDigest(1), digest);
  EXPECT_NE(client.HeaderDigest(2), digest);
  EXPECT_EQ(client.HeaderDigest(3), std::nullopt);
  client.Disconnect();
  EXPECT_TRUE(peer.Finished());
}

TEST(Pop3Session, RefusedQuitRaisesAndStillCloses) {
  Session s(std::string(kOpen) + "C: QUIT\nS: -ERR [SYS/PERM] could not remove\n", false);
  s.client.Connect();
  // The refusal matters to the caller, because deletions take effect at QUIT. The connection is
  // closed before the error leaves Disconnect, so no second call is needed.
  EXPECT_EQ(RaisedMessage<Pop3ReplyError>([&] { s.client.Disconnect(); }), u"could not remove\r\n");
  EXPECT_FALSE(s.client.Connected());
  EXPECT_TRUE(s.peer.Finished());
}

TEST(Pop3Session, ConnectReadsAFreshGreetingEachTime) {
  ScriptedPeer peer;
  peer.Transcript("S: +OK <1@a>\nC: CAPA\nS: +OK\nS: STLS\nS: .\n" + std::string(kQuit));
  peer.Close();
  peer.Transcript(std::string(kOpen) + kQuit);
  peer.Close();
  peer.Start();
  Pop3Client client;
  client.SetHost(u"127.0.0.1");
  client.SetPort(peer.Port());
  client.SetAutoLogin(false);
  client.Connect();
  EXPECT_TRUE(client.SupportsTLS());
  client.Disconnect();
  client.Connect();
  EXPECT_FALSE(client.HasCAPA());
  EXPECT_FALSE(client.SupportsTLS());
  client.Disconnect();
  EXPECT_TRUE(peer.Finished());
}

TEST(Pop3Session, ConnectErrorReachesTheCallerAndTheClientCanTryAgain) {
  mime::InitializeQuillet();
  Pop3Client client;
  client.SetHost(u"127.0.0.1");
  // Nothing accepts connections on this port, so Connect fails before any greeting is read.
  client.SetPort(test::RefusedPort());
  client.SetAutoLogin(false);
  EXPECT_THROW(client.Connect(), net::SocketError);
  EXPECT_FALSE(client.Connected());

  ScriptedPeer peer;
  peer.Transcript(std::string(kOpen) + kQuit);
  peer.Close();
  peer.Start();
  // The same object is used again: a failed attempt must leave it ready for another port and a
  // full session.
  client.SetPort(peer.Port());
  client.Connect();
  client.Disconnect();
  EXPECT_TRUE(peer.Finished());
}

// A mechanism that answers every challenge with the challenge's bytes reversed, so the
// test sees both directions of the base64 exchange.
class ReversingMechanism : public SaslMechanism {
 public:
  // This name is sent after AUTH.
  std::u16string ServiceName() const override { return u"X-REVERSE"; }
  net::Bytes StartAuthenticate(const net::Bytes& challenge, const std::u16string& host_name,
                               const std::u16string& protocol_name) override {
    // Kept so that the test can check, after Connect, which names the client passed in.
    host = host_name;
    protocol = protocol_name;
    // The first challenge is answered like later ones, so a single rule covers the whole exchange.
    return ContinueAuthenticate(challenge, host_name, protocol_name);
  }
  net::Bytes ContinueAuthenticate(const net::Bytes& challenge, const std::u16string&,
                                  const std::u16string&) override {
    // An empty challenge gives an empty answer, which the client still has to send as a line of
    // its own.
    return net::Bytes(challenge.rbegin(), challenge.rend());
  }
  std::u16string host;
  std::u16string protocol;
};

// A refused mechanism is not the end of the login: the client moves to the next in the list. AUTH
// goes out with the name alone and the answer waits for the server's "+" line. Challenge and
// answer travel as base64, and the empty challenge gets an empty line back.
TEST(Pop3Session, SaslRunsTheMechanismsInTurn) {
  Session s(std::string(kOpen) +
            "C: AUTH X-REVERSE\nS: -ERR not supported\n"
            "C: AUTH X-REVERSE\n"
            "S: + YWJj\n"  // "abc"
            "C: Y2Jh\n"    // "cba"
            "S: + \n"
            "C: \n"
            "S: +OK welcome\n" +
            kQuit);
  s.client.SetAuthType(Pop3AuthenticationType::kSasl);
  s.client.SASLMechanisms().push_back(std::make_unique<ReversingMechanism>());
  auto second = std::make_unique<ReversingMechanism>();
  // Taken before the move, since second is empty afterwards. The object itself stays where it is,
  // owned by the client's list, so the pointer remains good while the list keeps it.
  ReversingMechanism* used = second.get();
  s.client.SASLMechanisms().push_back(std::move(second));
  std::vector<std::u16string> shown;
  // Set before Connect so that the greeting is recorded as well.
  s.client.on_exchange = [&](const std::u16string& line) { shown.push_back(line); };
  s.client.Connect();
  // The host as given to SetHost and the service name "pop" reach the mechanism that was run.
  EXPECT_EQ(used->host, u"127.0.0.1");
  EXPECT_EQ(used->protocol, u"pop");
  s.client.Disconnect();
  EXPECT_TRUE(s.peer.Finished());
  // What --verbose shows: the challenges and the answers to them are masked, the rest not.
  EXPECT_EQ(shown,
            (std::vector<std::u16string>{
                u"S: +OK POP3 ready", u"C: CAPA", u"S: -ERR unknown command", u"C: AUTH X-REVERSE",
                u"S: -ERR not supported", u"C: AUTH X-REVERSE", u"S: + ********", u"C: ********",
                u"S: + ********", u"C: ********", u"S: +OK welcome", u"C: QUIT", u"S: +OK bye"}));
}

TEST(Pop3Session, SaslRefusedByEveryMechanismRaises) {
  // With a single mechanism in the list there is nothing left to try, and the server's last
  // refusal becomes the error, without its bracketed code.
  Session s(std::string(kOpen) + "C: AUTH X-REVERSE\nS: -ERR [AUTH] no\n");
  s.client.SetAuthType(Pop3AuthenticationType::kSasl);
  s.client.SASLMechanisms().push_back(std::make_unique<ReversingMechanism>());
  EXPECT_EQ(RaisedMessage<Pop3ReplyError>([&] { s.client.Connect(); }), u"no\r\n");
}

// --- TLS mode and port ---

TEST(Pop3TlsMode, ModeChangesMoveThePortBetweenPlainAndTls) {
  net::TlsLayer tls;
  Pop3Client client;
  EXPECT_EQ(client.Port(), 110);
  EXPECT_EQ(client.UseTLS(), net::UseTls::kNone);
  client.SetTls(&tls);

  const struct {
    uint16_t port_before;
    net::UseTls mode;
    uint16_t port_after;
  } steps[] = {
      {110, net::UseTls::kImplicit, 995},  // plain port follows the mode
      {110, net::UseTls::kImplicit, 110},  // same mode again: nothing changes
      {995, net::UseTls::kNone, 110},
      {2110, net::UseTls::kImplicit, 2110},  // a port of the user's choice stays
      {995, net::UseTls::kRequire, 110},     // explicit TLS runs on the plain port
      {110, net::UseTls::kImplicit, 995},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(int(step.mode));
    client.SetPort(step.port_before);
    client.SetUseTLS(step.mode);
    EXPECT_EQ(client.UseTLS(), step.mode);
    EXPECT_EQ(client.Port(), step.port_after);
  }

  // Without a TLS layer the mode drops back, and the TLS port with it.
  client.SetTls(nullptr);
  EXPECT_EQ(client.UseTLS(), net::UseTls::kNone);
  EXPECT_EQ(client.Port(), 110);
}

TEST(Pop3TlsMode, TlsModeNeedsATlsLayer) {
  Pop3Client client;
  EXPECT_EQ(RaisedMessage<net::TlsHandlerRequiredError>(
                [&] { client.SetUseTLS(net::UseTls::kImplicit); }),
            u"SSL IOHandler is required for this setting");
  EXPECT_THROW(client.SetUseTLS(net::UseTls::kRequire), net::TlsHandlerRequiredError);
  client.SetUseTLS(net::UseTls::kNone);
  EXPECT_EQ(client.UseTLS(), net::UseTls::kNone);
}

TEST(Pop3TlsMode, ModeCannotChangeWhileConnected) {
  net::TlsLayer tls;
  Session s(std::string(kOpen) + kQuit, false);
  s.client.SetTls(&tls);
  s.client.SetUseTLS(net::UseTls::kRequire);
  s.client.Connect();  // explicit TLS starts in the clear
  EXPECT_EQ(RaisedMessage<net::TlsSetWhileConnectedError>(
                [&] { s.client.SetUseTLS(net::UseTls::kNone); }),
            u"This value can not be set while the client is connected.");
  s.client.Disconnect();
  EXPECT_TRUE(s.peer.Finished());
}

// Required STLS that cannot be had ends the session before the login: the client signs
// off, then raises.
TEST(Pop3TlsMode, RequiredTlsThatIsNotOfferedOrRefusedRaises) {
  const struct {
    const char* name;
    bool offered;
    std::u16string error;
  } cases[] = {
      {"not offered", false, u"Start SSL negotiation command failed."},
      {"refused", true, u"SSL is not available on this server."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = "S: +OK ready\nC: CAPA\nS: +OK\nS: USER\n";
    if (c.offered) script += "S: STLS\n";
    script += "S: .\n";
    if (c.offered) script += "C: STLS\nS: -ERR not now\n";
    script += kQuit;
    net::TlsLayer tls;
    Session s(script);
    s.client.SetTls(&tls);
    s.client.SetUseTLS(net::UseTls::kRequire);
    EXPECT_EQ(RaisedMessage<net::TlsNotAvailableError>([&] { s.client.Connect(); }), c.error);
    EXPECT_FALSE(s.client.Connected());
    EXPECT_TRUE(s.peer.Finished());
  }
}

TEST(Pop3TlsMode, FailedHandshakeAfterStlsRaises) {
  // Garbage after a pause reaches the handshake; garbage right behind the go-ahead is
  // plaintext someone slipped in ahead of TLS and must never be read as a TLS reply.
  for (const int pause_ms : {300, 0}) {
    SCOPED_TRACE(testing::Message() << "after " << pause_ms << " ms");
    ScriptedPeer peer;
    if (pause_ms == 0) {
      peer.Transcript("S: +OK ready\nC: CAPA\nS: +OK\nS: STLS\nS: .\nC: STLS\n");
      peer.Send("+OK go ahead\r\n+OK injected\r\n");
    } else {
      peer.Transcript("S: +OK ready\nC: CAPA\nS: +OK\nS: STLS\nS: .\nC: STLS\nS: +OK go ahead\n");
      peer.Wait(pause_ms);
    }
    peer.Send("this is no TLS server\r\n");
    peer.Close();
    peer.Start();
    net::TlsLayer tls;
    Pop3Client client;
    client.SetTls(&tls);
    client.SetHost(u"127.0.0.1");
    client.SetPort(peer.Port());
    client.SetReadTimeout(3000);
    client.SetUseTLS(net::UseTls::kRequire);
    // The rule's text, then the handshake's own reason.
    const std::u16string message =
        RaisedMessage<net::TlsHandshakeFailedError>([&] { client.Connect(); });
    EXPECT_TRUE(message.starts_with(u"SSL is not available on this server.\r\n"))
        << net::ToUtf8(message);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(peer.Received().find("USER"), std::string::npos);
  }
}

TEST(Pop3TlsMode, ImplicitTlsSendsTheHostNameInTheHandshake) {
  ScriptedPeer peer;
  peer.ReadToEnd();
  peer.Start();
  net::TlsLayer tls;
  Pop3Client client;
  client.SetTls(&tls);
  client.SetUseTLS(net::UseTls::kImplicit);
  client.SetHost(u"localhost");
  client.SetPort(peer.Port());
  client.SetReadTimeout(500);
  EXPECT_THROW(client.Connect(), net::Error);  // the peer never answers the hello
  EXPECT_TRUE(peer.Finished());
  EXPECT_NE(peer.Received().find("localhost"), std::string::npos);
}

}  // namespace
}  // namespace quillet::pop3
