/*
 * Drives the TLS-capable I/O handler over loopback connections: handshake, certificate checks,
 * line reads and writes, time-outs, and the switch between clear text and TLS on an open
 * connection. Dovecot serves real POP3 sessions, ScriptedPeer and SilentListener act as raw TCP
 * ends, and TlsPeer runs sessions that have to break off in a chosen way. A test gets an unopened
 * handler from TlsHandler, adjusts pass-through, time-out or callbacks where needed, and then
 * calls Open. Tests that use TlsPeer read its Outcome, which joins the server thread, so the
 * script must be able to end by then.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_errors.h"
#include "net/ssl_io_handler.h"
#include "net/text_encoding.h"
#include "tests/support/dovecot.h"
#include "tests/support/raised_message.h"
#include "tests/support/scripted_peer.h"

namespace quillet {
namespace {

using test::RaisedMessage;
using test::ScriptedPeer;
using test::SilentListener;

// A handler set up the way the poll cycle sets it up when its TLS box is ticked.
std::unique_ptr<TIdSSLIOHandlerSocketOpenSSL> TlsHandler(const std::u16string& AHost,
                                                         uint16_t APort) {
  auto handler = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>();
  handler->SSLOptions().SetMethod(sslvTLSv1_2);
  // Three versions are allowed, but the implicit TLS test expects the session to settle on 1.2,
  // the highest of them.
  handler->SSLOptions().SetSSLVersions({sslvTLSv1, sslvTLSv1_1, sslvTLSv1_2});
  handler->SetHost(AHost);
  handler->SetPort(APort);
  return handler;
}

std::u16string Ascii(const std::string& AText) {
  return FromUtf8(AText);
}

// Searching backwards from position 0 leaves only one place to match, so the text is not scanned.
// A prefix longer than the text gives false.
bool StartsWith(const std::u16string& AText, std::u16string_view APrefix) {
  return AText.rfind(APrefix, 0) == 0;
}

// Asks the kernel for the limit actually set on the socket instead of trusting the handler's own
// setting. A limit of 0 s and 400000 us gives 400; a result of 0 means that receives wait without
// limit.
int ReceiveTimeoutMs(TIdSSLIOHandlerSocketOpenSSL& AHandler) {
  timeval limit{};
  socklen_t size = sizeof limit;
  getsockopt(AHandler.Binding()->Handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, &size);
  return int(limit.tv_sec * 1000 + limit.tv_usec / 1000);
}

// A TLS server in a thread, for exchanges that Dovecot will not produce: it accepts one
// connection, runs the server side of the handshake with the test CA's localhost
// certificate, then plays its script on the session. Afterwards the connection is closed
// without a closing alert (a script that wants one sends it).
class TlsPeer {
 public:
  using Script = std::function<void(TIdSSLSocket& ASession, int AHandle)>;

  // Binds to port 0, so the system picks a free port and getsockname reads it back. The socket
  // already listens when the constructor returns, so a client may connect before the thread gets
  // to accept. On failure no thread is started and the port stays 0.
  TlsPeer(const test::DovecotServers& AServers, Script AScript) {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(FListener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(FListener, 1) != 0 ||
        ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot listen";
      return;
    }
    FPort = ntohs(address.sin_port);
    // Started last, when the port and listener are set, so that the thread and the test can read
    // both without a lock. The server settings and the script are captured by value, since the
    // constructor's parameters are gone while the thread still runs.
    FThread = std::thread([this, AServers, AScript] { Serve(AServers, AScript); });
  }
  // The thread uses the listener and FFailure, so it has to be joined before either goes away.
  ~TlsPeer() {
    if (FThread.joinable()) FThread.join();
    ::close(FListener);
  }
  uint16_t Port() const { return FPort; }
  // Waits for the script to end; empty when everything went as planned.
  std::string Outcome() {
    if (FThread.joinable()) FThread.join();
    return FFailure;
  }

  // Waits (bounded) until the client has closed its end.
  static void AwaitClientClose(int AHandle) {
    char sink[4096];
    // A client that stays silent is given up after 50 waits of 100 ms, about 5 s. Incoming data is
    // read and dropped, because closing a socket with unread data would send a reset instead of an
    // orderly end.
    for (int i = 0; i < 50; ++i) {
      pollfd p{AHandle, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0 && ::recv(AHandle, sink, sizeof sink, 0) <= 0) return;
    }
  }

 private:
  // Runs on the server thread. Any exception from the set-up, the handshake or the script ends up
  // as text in FFailure, since one that left the thread function would terminate the process.
  void Serve(const test::DovecotServers& AServers, const Script& AScript) {
    pollfd p{FListener, POLLIN, 0};
    // Without this limit, a test that never connects would hang for good in the join.
    if (::poll(&p, 1, 5000) <= 0) {
      FFailure = "no client connected";
      return;
    }
    const int handle = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    try {
      TIdSSLContext context;
      context.SetSSLVersions(kIdAllSSLVersions);
      context.SetCertFile(FromUtf8(AServers.serverCertFile));
      context.SetKeyFile(FromUtf8(AServers.serverKeyFile));
      context.SetUpContext(sslCtxServer);
      // Declared after the context it uses, so it is destroyed first. Both are gone before the
      // handle is closed below.
      TIdSSLSocket session(nullptr);
      session.SetSSLContext(&context);
      session.Accept(handle);
      AScript(session, handle);
      // With quiet shutdown set, tearing down the session sends no closing alert of its own, so
      // the client sees only what the script sent.
      SSL_set_quiet_shutdown(session.Session(), 1);
    } catch (const std::exception& e) {
      FFailure = e.what();
    }
    ::close(handle);
  }

  int FListener = -1;
  uint16_t FPort = 0;
  std::thread FThread;
  // Written by the server thread and read only after the join in Outcome, which is why it needs no
  // lock.
  std::string FFailure;
};

// A fatal assertion leaves only this helper; the calling script carries on after it.
void SendText(TIdSSLSocket& ASession, const std::string& AText) {
  const TIdBytes bytes(AText.begin(), AText.end());
  ASSERT_EQ(ASession.Send(bytes, 0, int(bytes.size())), int(bytes.size()));
}

TEST(SSLIOHandler, ReadsTheGreetingOverImplicitTlsByNameAndByAddress) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  for (const char16_t* host : {u"localhost", u"127.0.0.1"}) {
    SCOPED_TRACE(ToUtf8(host));
    auto handler = TlsHandler(host, dovecot.tlsPort);
    handler->Open();
    EXPECT_FALSE(handler->PassThrough());
    EXPECT_TRUE(StartsWith(handler->ReadLn(), u"+OK")) << "greeting";
    ASSERT_NE(handler->SSLSocket(), nullptr);
    EXPECT_EQ(SSL_version(handler->SSLSocket()->Session()), TLS1_2_VERSION);
    // Without a read time-out the session's socket still gives up after 30 s of silence.
    EXPECT_EQ(ReceiveTimeoutMs(*handler), 30000);
    // Close has to drop both the session and its context, so a later Open starts from nothing.
    handler->Close();
    EXPECT_EQ(handler->SSLSocket(), nullptr);
    EXPECT_EQ(handler->SSLContext(), nullptr);
  }
}

TEST(SSLIOHandler, RunsAWholeMailboxSessionAndSeesTheCloseAsGraceful) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  test::MailboxLock lock(dovecot);
  test::EmptyMailbox(dovecot);
  // Enough lines to fill several TLS records.
  const std::string line(99, 'x');
  std::string message = "Subject: flight\r\n\r\n";
  // 400 lines of 101 bytes make 40400 bytes. A TLS record holds at most 16384, so the body takes
  // at least three records, and lines cross record borders.
  for (int i = 0; i < 400; ++i)
    message += line + "\r\n";
  test::PutMessage(dovecot, message);

  auto handler = TlsHandler(u"localhost", dovecot.tlsPort);
  handler->Open();
  ASSERT_TRUE(StartsWith(handler->ReadLn(), u"+OK"));
  handler->WriteLn(u"USER " + Ascii(dovecot.user));
  EXPECT_TRUE(StartsWith(handler->ReadLn(), u"+OK"));
  handler->WriteLn(u"PASS " + Ascii(dovecot.password));
  EXPECT_TRUE(StartsWith(handler->ReadLn(), u"+OK"));
  handler->WriteLn(u"RETR 1");
  EXPECT_TRUE(StartsWith(handler->ReadLn(), u"+OK"));
  EXPECT_EQ(handler->ReadLn(), u"Subject: flight");
  EXPECT_EQ(handler->ReadLn(), u"");
  int lines = 0;
  // The lone dot ends a POP3 multi-line reply and is not counted. No body line begins with a dot,
  // so no dot-stuffing gets in the way of the comparison.
  for (std::u16string got; (got = handler->ReadLn()) != u".";) {
    EXPECT_EQ(got, Ascii(line));
    ++lines;
  }
  EXPECT_EQ(lines, 400);
  handler->WriteLn(u"DELE 1");
  EXPECT_TRUE(StartsWith(handler->ReadLn(), u"+OK"));
  handler->WriteLn(u"QUIT");
  EXPECT_TRUE(StartsWith(handler->ReadLn(), u"+OK"));
  // The server ends the session after its reply to QUIT, so one more read has to report an orderly
  // close and not a socket error.
  EXPECT_EQ(RaisedMessage<EIdConnClosedGracefully>([&] { handler->ReadLn(); }),
            u"Connection Closed Gracefully.");
  EXPECT_FALSE(handler->Connected());
  // POP3 removes messages marked by DELE only when QUIT is processed, so an empty mailbox shows
  // that the session ended properly.
  EXPECT_EQ(test::CountMessages(dovecot), 0);
}

TEST(SSLIOHandler, RefusesUntrustedAndMisnamedCertificates) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  struct Case {
    const char* what;
    uint16_t port;
    const char16_t* host;
  } cases[] = {
      {"untrusted CA by name", dovecot.untrustedPort, u"localhost"},
      {"untrusted CA by address", dovecot.untrustedPort, u"127.0.0.1"},
      {"other host name by name", dovecot.wrongNamePort, u"localhost"},
      {"other host name by address", dovecot.wrongNamePort, u"127.0.0.1"},
  };
  for (const Case& c : cases) {
    auto handler = TlsHandler(c.host, c.port);
    const std::u16string message =
        RaisedMessage<EIdOSSLUnderlyingCryptoError>([&] { handler->Open(); });
    EXPECT_TRUE(StartsWith(message, u"Error connecting with SSL.\r\n")) << c.what;
    // The prefix above is common to handshake failures; the OpenSSL reason shows that it was the
    // certificate check that stopped this one.
    EXPECT_NE(ToUtf8(message).find("certificate verify failed"), std::string::npos)
        << c.what << ": " << ToUtf8(message);
    handler->Close();
  }
}

TEST(SSLIOHandler, ListenersSeeTheHandshakeAndTheirVerdictDecides) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  auto handler = TlsHandler(u"localhost", dovecot.untrustedPort);
  int refused = 0;
  // Returning true overrides a failed check. This is the port that the previous test expects to be
  // refused, so Open succeeds here only because of the listener's verdict.
  handler->OnVerifyPeer = [&](X509* ACertificate, bool AOk, int, int) {
    EXPECT_NE(ACertificate, nullptr);
    if (!AOk) ++refused;
    return true;
  };
  std::vector<std::u16string> status;
  handler->OnStatusInfo = [&](const std::u16string& AMsg) { status.push_back(AMsg); };
  handler->Open();
  EXPECT_TRUE(StartsWith(handler->ReadLn(), u"+OK"));
  EXPECT_GT(refused, 0) << "the rogue CA was accepted without being asked about";
  EXPECT_FALSE(status.empty());
  handler->Close();
}

TEST(SSLIOHandler, HandshakeWithASilentServerTimesOut) {
  SilentListener silent;
  auto handler = TlsHandler(u"127.0.0.1", silent.Port());
  // The socket time-out of the session follows ReadTimeout; the 30 s default is checked
  // above without waiting for it.
  handler->SetReadTimeout(400);
  const auto start = std::chrono::steady_clock::now();
  try {
    handler->Open();
    ADD_FAILURE() << "the handshake did not time out";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), Id_WSAETIMEDOUT);
    EXPECT_EQ(e.Message(), u"Socket Error # 10060\r\nConnection timed out.");
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the 400 ms limit was really waited for, with some slack. The upper
  // bound is far below 30 s, so the default cannot have been the limit in force.
  EXPECT_GE(waited, std::chrono::milliseconds(350));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(SSLIOHandler, PeerClosingDuringTheHandshakeIsAnEofError) {
  ScriptedPeer peer;
  peer.Accept().Close();
  peer.Start();
  auto handler = TlsHandler(u"127.0.0.1", peer.Port());
  // The TCP connection itself succeeds, so the failure comes from within the handshake and carries
  // an OpenSSL text, not a socket error number.
  try {
    handler->Open();
    ADD_FAILURE() << "the handshake succeeded";
  } catch (const EIdOSSLConnectError& e) {
    EXPECT_EQ(e.Message(),
              u"Error connecting with SSL.\r\nEOF was observed that violates the protocol");
  }
  EXPECT_TRUE(peer.Finished());
}

TEST(SSLIOHandler, PassThroughSpeaksPlainBytes) {
  ScriptedPeer peer;
  peer.Transcript(
      "S: +OK plain\n"
      "C: CAPA\n"
      "S: +OK\n");
  peer.ReadToEnd();
  peer.Start();
  auto handler = TlsHandler(u"127.0.0.1", peer.Port());
  // Set before Open, so no handshake is run and no session object is ever created.
  handler->SetPassThrough(true);
  handler->Open();
  EXPECT_EQ(handler->ReadLn(), u"+OK plain");
  handler->WriteLn(u"CAPA");
  EXPECT_EQ(handler->ReadLn(), u"+OK");
  EXPECT_EQ(handler->SSLSocket(), nullptr);
  handler->Close();
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(peer.Received(), "CAPA\r\n");
}

TEST(SSLIOHandler, ClearingPassThroughStartsTlsOnTheOpenConnection) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  auto handler = TlsHandler(u"localhost", dovecot.plainPort);
  handler->SetPassThrough(true);
  handler->Open();
  ASSERT_TRUE(StartsWith(handler->ReadLn(), u"+OK"));
  handler->WriteLn(u"STLS");
  ASSERT_TRUE(StartsWith(handler->ReadLn(), u"+OK"));
  // Clearing the flag runs the handshake at once on the connected socket. It has to wait for the
  // server's reply to STLS, as until then the server still expects clear text.
  handler->SetPassThrough(false);
  ASSERT_NE(handler->SSLSocket(), nullptr);
  handler->WriteLn(u"CAPA");
  EXPECT_TRUE(StartsWith(handler->ReadLn(), u"+OK"));
  // CAPA answers with a status line and then a list. Reading the whole list shows that the
  // encrypted session carries multi-line replies too.
  TIdStrings capabilities;
  handler->Capture(capabilities);
  EXPECT_NE(std::find(capabilities.begin(), capabilities.end(), u"USER"), capabilities.end());
  // Back to the clear: the socket time-outs are lifted, the session stays.
  handler->SetPassThrough(true);
  // Zero means no receive limit on the socket.
  EXPECT_EQ(ReceiveTimeoutMs(*handler), 0);
  EXPECT_NE(handler->SSLSocket(), nullptr);
}

TEST(SSLIOHandler, FailedHandshakeOnAnOpenConnectionEndsIt) {
  ScriptedPeer peer;
  // The pause keeps the second line out of the first read, so it arrives while the client waits
  // for a server hello and is taken for a broken TLS record.
  peer.SendLine("+OK go ahead").Wait(200).SendLine("this is no TLS server").ReadToEnd();
  peer.Start();
  auto handler = TlsHandler(u"127.0.0.1", peer.Port());
  handler->SetPassThrough(true);
  handler->Open();
  ASSERT_EQ(handler->ReadLn(), u"+OK go ahead");
  const std::u16string message =
      RaisedMessage<EIdOSSLUnderlyingCryptoError>([&] { handler->SetPassThrough(false); });
  EXPECT_TRUE(StartsWith(message, u"Error connecting with SSL.\r\n")) << ToUtf8(message);
  // What the peer sent after its go-ahead is neither read nor answered in the clear.
  EXPECT_FALSE(handler->Connected());
  EXPECT_TRUE(handler->InputBufferIsEmpty());
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(peer.Received().substr(0, 1), "\x16") << "only the client hello went out";
}

TEST(SSLIOHandler, NamesTheServerInTheClientHelloOnlyForHostNames) {
  struct Case {
    const char16_t* host;
    const char* name;
    bool sent;
  } cases[] = {{u"localhost", "localhost", true}, {u"127.0.0.1", "127.0.0.1", false}};
  for (const Case& c : cases) {
    ScriptedPeer peer;
    peer.Accept().ReadToEnd();
    peer.Start();
    auto handler = TlsHandler(c.host, peer.Port());
    // The peer reads but never answers, so this short limit is what ends Open.
    handler->SetReadTimeout(300);
    EXPECT_THROW(handler->Open(), EIdSocketError);
    // The peer reads until the client's end closes, so Finished has to come after this Close.
    handler->Close();
    ASSERT_TRUE(peer.Finished());
    const std::string hello = peer.Received();
    ASSERT_FALSE(hello.empty());
    EXPECT_EQ(hello[0], 0x16) << "a TLS handshake record";
    // The client hello travels unencrypted, so a host name sent in it can be found in the raw
    // bytes. The server name extension does not admit IP addresses, which is why the second case
    // expects no match.
    EXPECT_EQ(hello.find(c.name) != std::string::npos, c.sent) << c.name;
  }
}

TEST(SSLIOHandler, PeerEndingTheSessionIsAGracefulCloseAfterTheBufferedLines) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  struct Case {
    const char* what;
    bool closingAlert;
  } cases[] = {{"closing alert", true}, {"TCP close without alert", false}};
  for (const Case& c : cases) {
    // The script holds c by reference. That works because peer is destroyed, and its thread
    // joined, at the end of each round while c still exists.
    TlsPeer peer(dovecot, [&](TIdSSLSocket& ASession, int AHandle) {
      SendText(ASession, "one\r\ntwo\r\n");
      if (c.closingAlert) SSL_shutdown(ASession.Session());
      ::shutdown(AHandle, SHUT_WR);
      // Only the sending side was shut down, so the client sees the end of the stream while this
      // side can still wait for the client to close.
      TlsPeer::AwaitClientClose(AHandle);
    });
    auto handler = TlsHandler(u"localhost", peer.Port());
    handler->Open();
    EXPECT_EQ(handler->ReadLn(), u"one") << c.what;
    EXPECT_EQ(handler->ReadLn(), u"two") << c.what;
    EXPECT_EQ(RaisedMessage<EIdConnClosedGracefully>([&] { handler->ReadLn(); }),
              u"Connection Closed Gracefully.")
        << c.what;
    EXPECT_FALSE(handler->Connected()) << c.what;
    // The script waits for this close; asking for Outcome first would sit out the 5 s limit.
    handler->Close();
    EXPECT_EQ(peer.Outcome(), "") << c.what;
  }
}

TEST(SSLIOHandler, DeadPeerIsASocketErrorForReadsAndWrites) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  struct Case {
    const char* what;
    bool reset;  // abortive close; otherwise an orderly one that later writes run into
    bool writing;
  } cases[] = {{"read after a reset", true, false}, {"writes after a close", false, true}};
  for (const Case& c : cases) {
    TlsPeer peer(dovecot, [&](TIdSSLSocket&, int AHandle) {
      // Lingering for zero seconds makes close drop the connection with a reset instead of the
      // normal end of stream.
      linger abort{1, 0};
      if (c.reset) ::setsockopt(AHandle, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    });
    auto handler = TlsHandler(u"localhost", peer.Port());
    handler->Open();
    // Joining the server thread here guarantees that the peer has closed its socket before the
    // first read or write below.
    ASSERT_EQ(peer.Outcome(), "");
    try {
      if (c.writing) {
        // The first write still goes out and earns a reset; the next one meets a broken
        // pipe, which must be an error and not SIGPIPE ending the process.
        for (int i = 0; i < 20; ++i) {
          handler->WriteLn(u"NOOP");
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      } else {
        handler->ReadLn();
      }
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EIdSocketError& e) {
      // Both cases must report the same code, so a broken pipe on writing has to look like a reset
      // to the caller.
      EXPECT_EQ(e.LastError(), Id_WSAECONNRESET) << c.what;
      EXPECT_EQ(e.Message(), u"Socket Error # 10054\r\nConnection reset by peer.") << c.what;
    }
    EXPECT_FALSE(handler->Connected()) << c.what;
  }
}

TEST(SSLIOHandler, StalledRecordTimesOutWithTheSocketTimeout) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  TlsPeer peer(dovecot, [](TIdSSLSocket&, int AHandle) {
    // The header of an application data record, then silence.
    const unsigned char start[] = {0x17, 0x03, 0x03, 0x00, 0x40, 0x01, 0x02};
    // Sent on the bare socket, past the session. The header announces 0x40, or 64, bytes and only
    // two follow, so the client holds the start of a record it can never complete.
    ASSERT_EQ(::send(AHandle, start, sizeof start, 0), ssize_t(sizeof start));
    TlsPeer::AwaitClientClose(AHandle);
  });
  auto handler = TlsHandler(u"localhost", peer.Port());
  handler->SetReadTimeout(300);
  handler->Open();
  try {
    handler->ReadLn();
    ADD_FAILURE() << "the read did not time out";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.Message(), u"Socket Error # 10060\r\nConnection timed out.");
  }
  handler->Close();
  EXPECT_EQ(peer.Outcome(), "");
}

}  // namespace
}  // namespace quillet
