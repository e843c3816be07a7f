/*
 * Runs the socket handler with its TLS layer against real peers: Dovecot servers for ordinary
 * sessions, a scripted plain peer for broken or absent handshakes, and an OpenSSL server in a
 * thread for exchanges that need control of single bytes. A test prepares a handler, changes
 * time-outs, start mode or callbacks, and then calls Open, which also does the handshake unless
 * the start mode is on request. Peers run concurrently with the client, so their results are read
 * only after they have finished. Errors are checked by type and text.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <utility>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/socket_errors.h"
#include "net/stop_request.h"
#include "net/text_encoding.h"
#include "net/socket_io_handler.h"
#include "net/tls_layer.h"
#include "tests/support/delayed_stop.h"
#include "tests/support/dovecot.h"
#include "tests/support/raised_message.h"
#include "tests/support/scripted_peer.h"

namespace quillet::net {
namespace {

using test::RaisedMessage;
using test::ScriptedPeer;
using test::SilentListener;

// A socket handler with a TLS layer of its own.
class TlsHandler : public SocketIoHandler {
 public:
  // The layer is a member and exists by the time the constructor body runs, so its address can be
  // handed to the base.
  TlsHandler() { SetTls(&layer); }
  // The session ends before the layer that holds it.
  ~TlsHandler() override { Close(); }

  // As a member of the derived class it is destroyed before the SocketIoHandler base, hence the
  // Close in the destructor.
  TlsLayer layer;
};

// A handler with the program's client security, as the poll cycle uses it.
std::unique_ptr<TlsHandler> MakeTlsHandler(const std::u16string& host, uint16_t port) {
  // Nothing is connected yet: the caller can still change time-outs, start mode and callbacks
  // before Open.
  auto handler = std::make_unique<TlsHandler>();
  ApplyClientSecurity(handler->layer.Options());
  handler->SetHost(host);
  handler->SetPort(port);
  return handler;
}

std::u16string Ascii(const std::string& text) {
  return FromUtf8(text);
}

// A timed-out read (nullopt) starts with nothing.
bool StartsWith(const std::optional<std::u16string>& text, std::u16string_view prefix) {
  // Searching backwards from position 0 can match only there, so this does not scan the whole
  // text.
  return text && text->rfind(prefix, 0) == 0;
}

// A session's socket never blocks: every wait is the handler's own, bounded by its read
// time-out and open to a stop request.
bool SocketBlocks(SocketIoHandler& handler) {
  return (::fcntl(handler.Binding()->Handle(), F_GETFL) & O_NONBLOCK) == 0;
}

// A TLS server in a thread, for exchanges that Dovecot will not produce: it accepts one
// connection, runs the server side of the handshake with the test CA's localhost
// certificate, then plays its script on the session. Afterwards the connection is closed
// without a closing alert (a script that wants one sends it).
class TlsPeer {
 public:
  using Script = std::function<void(SSL* session, int handle)>;

  // cert_file and key_file replace the test CA's localhost certificate when given.
  TlsPeer(const test::DovecotServers& servers, Script script, std::string cert_file = "",
          std::string key_file = "")
      : cert_file_(cert_file.empty() ? servers.server_cert_file : cert_file),
        key_file_(key_file.empty() ? servers.server_key_file : key_file) {
    // The port is left at 0, so the system picks a free one and getsockname reads it back.
    // Listening begins before the constructor returns, so a client may connect as soon as it knows
    // the port, even if the thread has not run yet.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot listen";
      return;
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, when the listener and port are ready. It holds this object's address
    // and a copy of the script; whatever the script captures by reference must live until the
    // thread is joined.
    thread_ = std::thread([this, script] { Serve(script); });
  }
  ~TlsPeer() {
    // The thread may still be using the listener, so it is joined before the close. Destroying a
    // joinable std::thread would end the process.
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  uint16_t Port() const { return port_; }
  // Waits for the script to end; empty when everything went as planned.
  std::string Outcome() {
    // The failure text has no lock; joining first is what makes it fit to read. It also means that
    // the peer's end of the connection is closed once this returns.
    if (thread_.joinable()) thread_.join();
    return failure_;
  }

  // Waits (bounded) until the client has closed its end.
  static void AwaitClientClose(int handle) {
    char sink[4096];
    // At most 50 waits of 100 ms, about 5 seconds. Incoming data is thrown away; an end of stream
    // or a receive error ends the wait.
    for (int i = 0; i < 50; ++i) {
      pollfd p{handle, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0 && ::recv(handle, sink, sizeof sink, 0) <= 0) return;
    }
  }

 private:
  void Serve(const Script& script) {
    pollfd p{listener_, POLLIN, 0};
    // The limit of 5 seconds keeps the join from hanging when a test fails before it connects.
    if (::poll(&p, 1, 5000) <= 0) {
      failure_ = "no client connected";
      return;
    }
    const int handle = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // Every version the library has, so that the client's own limits are what is tested.
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    SSL* session = nullptr;
    // The chain stops at the first step that fails, which leaves the session null unless SSL_new
    // was reached. The certificate is loaded before the key so that the library can check that the
    // two belong together.
    if (context == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(context, cert_file_.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key_file_.c_str(), SSL_FILETYPE_PEM) != 1 ||
        (session = SSL_new(context)) == nullptr || SSL_set_fd(session, handle) != 1) {
      failure_ = "cannot set up the server side of TLS";
    } else if (SSL_accept(session) != 1) {
      failure_ = "Error accepting connection with SSL.";
    } else {
      // An exception that left the thread function would end the process, so its text is kept for
      // Outcome.
      try {
        script(session, handle);
      } catch (const std::exception& e) {
        failure_ = e.what();
      }
      // Keeps the library from adding a closing alert of its own; the client sees only what the
      // script sent.
      SSL_set_quiet_shutdown(session, 1);
    }
    ERR_clear_error();
    // SSL_set_fd does not hand over ownership of the socket, so freeing the session leaves it open
    // and it is closed separately. Either pointer may be null after a failed set-up.
    if (session != nullptr) SSL_free(session);
    if (context != nullptr) SSL_CTX_free(context);
    ::close(handle);
  }

  std::string cert_file_, key_file_;
  int listener_ = -1;
  // Stays 0 when the listener could not be set up.
  uint16_t port_ = 0;
  std::thread thread_;
  // Written by the server thread and read after the join.
  std::string failure_;
};

// A localhost certificate from the test CA, valid from days_from to days_to (days from now),
// written with its key as PEM files under folder; the paths of certificate and key.
std::pair<std::string, std::string> IssueLocalhostCertificate(const test::DovecotServers& servers,
                                                              const std::string& folder,
                                                              long days_from, long days_to) {
  // The CA key is expected beside its certificate under the same name, so "ca.crt" leads to
  // "ca.key". A path without ".crt" would make replace throw.
  std::string ca_key_file = servers.ca_file;
  ca_key_file.replace(ca_key_file.rfind(".crt"), 4, ".key");
  // A file that cannot be opened gives a null pointer; the issuer name or the signature is then
  // left out below.
  FILE* in = std::fopen(servers.ca_file.c_str(), "r");
  X509* ca = in ? PEM_read_X509(in, nullptr, nullptr, nullptr) : nullptr;
  if (in) std::fclose(in);
  in = std::fopen(ca_key_file.c_str(), "r");
  EVP_PKEY* ca_key = in ? PEM_read_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
  if (in) std::fclose(in);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The stored number is one less than the version: 2 means X.509 version 3, which extensions
  // require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), long(std::time(nullptr)));
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  // The issuer has to equal the subject of the CA, or the client could not link the certificate to
  // its trusted root.
  if (ca) X509_set_issuer_name(cert, X509_get_subject_name(ca));
  // Offsets are whole days from now and may be negative: -30 and -1 describe a certificate that
  // ended yesterday, 1 and 30 one that starts tomorrow.
  X509_time_adj_ex(X509_getm_notBefore(cert), int(days_from), 0, nullptr);
  X509_time_adj_ex(X509_getm_notAfter(cert), int(days_to), 0, nullptr);
  X509_set_pubkey(cert, key);
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, ca, cert, nullptr, nullptr, 0);
  // Name and address both fit the test host, so the dates are the only thing left for the client
  // to object to. X509_add_ext stores a copy, so the extension is freed here.
  if (X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name,
                                                "DNS:localhost, IP:127.0.0.1")) {
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
  }
  // Signing comes after every field is set, because the signature covers them all.
  if (ca_key) X509_sign(cert, ca_key, EVP_sha256());
  const std::string cert_file = folder + "/issued.crt", key_file = folder + "/issued.key";
  FILE* out = std::fopen(cert_file.c_str(), "w");
  if (out) {
    PEM_write_X509(out, cert);
    std::fclose(out);
  }
  out = std::fopen(key_file.c_str(), "w");
  if (out) {
    // Without a cipher the key is written unencrypted, so the server side can load it without
    // asking for a passphrase.
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
  }
  // The free functions accept null, so a CA file that failed to load needs no check here.
  X509_free(cert);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
  X509_free(ca);
  return {cert_file, key_file};
}

void SendText(SSL* session, const std::string& text) {
  // A failed ASSERT returns only from this helper; the script that called it carries on.
  ASSERT_EQ(SSL_write(session, text.data(), int(text.size())), int(text.size()));
}

TEST(SSLIOHandler, ReadsTheGreetingOverImplicitTlsByNameAndByAddress) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  // The certificate has to match the host both as a DNS name and as an IP address, which are
  // separate checks in the library.
  for (const char16_t* host : {u"localhost", u"127.0.0.1"}) {
    SCOPED_TRACE(ToUtf8(host));
    auto handler = MakeTlsHandler(host, dovecot.tls_port);
    handler->Open();
    EXPECT_EQ(handler->Layer(), TransportLayer::kTls);
    EXPECT_TRUE(StartsWith(handler->ReadLn(), u"+OK")) << "greeting";
    ASSERT_NE(handler->layer.Session(), nullptr);
    EXPECT_EQ(SSL_version(handler->layer.Session()->Session()), TLS1_3_VERSION);
    EXPECT_FALSE(SocketBlocks(*handler));
    handler->Close();
    // Close must also drop the TLS state, or a later Open could start from an old session or
    // context.
    EXPECT_EQ(handler->Layer(), TransportLayer::kPlain);
    EXPECT_EQ(handler->layer.Session(), nullptr);
    EXPECT_EQ(handler->layer.Context(), nullptr);
  }
}

TEST(SSLIOHandler, RunsAWholeMailboxSessionAndSeesTheCloseAsGraceful) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  // Held to the end of the test: message number 1 and the final count of 0 are right only while
  // nobody else changes the mailbox.
  test::MailboxLock lock(dovecot);
  test::EmptyMailbox(dovecot);
  // Enough lines to fill several TLS records.
  const std::string line(99, 'x');
  std::string message = "Subject: flight\r\n\r\n";
  // 400 lines of 101 bytes make 40,400 bytes. A TLS record carries at most 16,384, so the reply
  // spans at least three and lines cross record borders.
  for (int i = 0; i < 400; ++i)
    message += line + "\r\n";
  test::PutMessage(dovecot, message);

  auto handler = MakeTlsHandler(u"localhost", dovecot.tls_port);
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
  // A line with a single dot ends the POP3 reply. A read that times out has no value, so value()
  // throws and the loop cannot spin forever.
  for (std::u16string got; (got = handler->ReadLn().value()) != u".";) {
    EXPECT_EQ(got, Ascii(line));
    ++lines;
  }
  EXPECT_EQ(lines, 400);
  // POP3 removes a deleted message only when QUIT ends the session, so the count of 0 at the end
  // also proves an orderly finish.
  handler->WriteLn(u"DELE 1");
  EXPECT_TRUE(StartsWith(handler->ReadLn(), u"+OK"));
  handler->WriteLn(u"QUIT");
  EXPECT_TRUE(StartsWith(handler->ReadLn(), u"+OK"));
  EXPECT_EQ(RaisedMessage<ConnectionClosedGracefullyError>([&] { handler->ReadLn(); }),
            u"Connection Closed Gracefully.");
  EXPECT_FALSE(handler->Connected());
  EXPECT_EQ(test::CountMessages(dovecot), 0);
}

TEST(SSLIOHandler, RefusesUntrustedAndMisnamedCertificates) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  struct Case {
    const char* what;
    uint16_t port;
    const char16_t* host;
  } cases[] = {
      {"untrusted CA by name", dovecot.untrusted_port, u"localhost"},
      {"untrusted CA by address", dovecot.untrusted_port, u"127.0.0.1"},
      {"other host name by name", dovecot.wrong_name_port, u"localhost"},
      {"other host name by address", dovecot.wrong_name_port, u"127.0.0.1"},
  };
  // Each fault is tried by name and by address, since a host check that covered only one form
  // would let the other through.
  for (const Case& c : cases) {
    auto handler = MakeTlsHandler(c.host, c.port);
    const std::u16string message =
        RaisedMessage<TlsUnderlyingCryptoError>([&] { handler->Open(); });
    EXPECT_TRUE(StartsWith(message, u"Error connecting with SSL.\r\n")) << c.what;
    EXPECT_NE(ToUtf8(message).find("certificate verify failed"), std::string::npos)
        << c.what << ": " << ToUtf8(message);
    handler->Close();
  }
}

// A certificate outside its dates says so, with the dates; the line of the library that the
// log has always shown comes first.
TEST(SSLIOHandler, ACertificateOutsideItsDatesIsRefusedWithItsDates) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  // One range lies wholly in the past and one wholly in the future, each a day away from now, so
  // the time of day does not matter.
  const struct {
    const char* what;
    long days_from, days_to;
    const char* cause;
  } cases[] = {
      {"expired", -30, -1, "certificate check failed: expired on "},
      {"not yet valid", 1, 30, "certificate check failed: not valid before "},
  };
  // The process id keeps test runs that overlap from writing to the same folder.
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("tls_dates_" + std::to_string(::getpid())))
          .string();
  std::filesystem::create_directories(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [cert, key] = IssueLocalhostCertificate(dovecot, folder, c.days_from, c.days_to);
    // The script is empty because the client refuses the certificate before any session exists.
    TlsPeer peer(dovecot, [](SSL*, int) {}, cert, key);
    auto handler = MakeTlsHandler(u"localhost", peer.Port());
    const std::string message =
        ToUtf8(RaisedMessage<TlsUnderlyingCryptoError>([&] { handler->Open(); }));
    EXPECT_TRUE(message.starts_with("Error connecting with SSL.\r\n")) << message;
    // The date changes with the day of the run, so only the "20" that begins its year is matched.
    EXPECT_NE(message.find("certificate verify failed.\r\nTLS handshake with localhost:" +
                           std::to_string(peer.Port()) + ": " + c.cause + "20"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find(" UTC"), std::string::npos) << message;
    handler->Close();
    // Waits for the server thread, because the next round overwrites the same certificate and key
    // files. The text is not checked: the handshake is meant to fail on this side too.
    peer.Outcome();
  }
  std::filesystem::remove_all(folder);
}

TEST(SSLIOHandler, SpeaksTlsOneThreeAndRefusesASuiteWithoutForwardSecrecy) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  auto modern = MakeTlsHandler(u"localhost", dovecot.tls13_port);
  modern->Open();
  EXPECT_TRUE(StartsWith(modern->ReadLn(), u"+OK"));
  EXPECT_EQ(SSL_version(modern->layer.Session()->Session()), TLS1_3_VERSION);
  modern->Close();

  // A TLS 1.2 server that offers AES256-SHA alone: no suite in common.
  auto weak = MakeTlsHandler(u"localhost", dovecot.weak_port);
  const std::u16string message = RaisedMessage<Error>([&] { weak->Open(); });
  EXPECT_TRUE(StartsWith(message, u"Error connecting with SSL.\r\n")) << ToUtf8(message);
  EXPECT_FALSE(weak->Connected());
}

TEST(SSLIOHandler, ListenersSeeTheHandshakeAndTheirVerdictDecides) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  auto handler = MakeTlsHandler(u"localhost", dovecot.untrusted_port);
  int refused = 0;
  // Called with the library's verdict in ok. Returning true overrules a refusal, so the handshake
  // with the untrusted CA goes on.
  handler->layer.on_verify_peer = [&](X509* certificate, bool ok, int, int) {
    EXPECT_NE(certificate, nullptr);
    if (!ok) ++refused;
    return true;
  };
  std::vector<std::u16string> status;
  handler->layer.on_status_info = [&](const std::u16string& msg) { status.push_back(msg); };
  handler->Open();
  EXPECT_TRUE(StartsWith(handler->ReadLn(), u"+OK"));
  EXPECT_GT(refused, 0) << "the rogue CA was accepted without being asked about";
  EXPECT_FALSE(status.empty());
  // Closed here, while the counter and the list still exist. They are declared after the handler
  // and so are destroyed before it, and the callbacks refer to both.
  handler->Close();
}

TEST(SSLIOHandler, HandshakeWithASilentServerTimesOut) {
  SilentListener silent;
  auto handler = MakeTlsHandler(u"127.0.0.1", silent.Port());
  // The socket time-out of the session follows ReadTimeout; the 30 s default is checked
  // above without waiting for it.
  handler->SetReadTimeout(400);
  const auto start = std::chrono::steady_clock::now();
  try {
    handler->Open();
    ADD_FAILURE() << "the handshake did not time out";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.LastError(), kTimedOut);
    EXPECT_EQ(e.Message(), u"Socket Error # 10060\r\nConnection timed out.\r\nTLS handshake with "
                           u"127.0.0.1:" + IntToText(silent.Port()));
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound allows some timer slack below 400 ms; the upper one would catch a fall back to
  // the 30 s default.
  EXPECT_GE(waited, std::chrono::milliseconds(350));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(SSLIOHandler, PeerClosingDuringTheHandshakeIsAnEofError) {
  ScriptedPeer peer;
  // The connection is accepted and closed without a byte, so the client meets the end of the
  // stream while it waits for the server's hello.
  peer.Accept().Close();
  peer.Start();
  auto handler = MakeTlsHandler(u"127.0.0.1", peer.Port());
  try {
    handler->Open();
    ADD_FAILURE() << "the handshake succeeded";
  } catch (const TlsConnectError& e) {
    EXPECT_EQ(e.Message(),
              u"Error connecting with SSL.\r\nEOF was observed that violates the protocol.\r\n"
              u"TLS handshake with 127.0.0.1:" + IntToText(peer.Port()));
  }
  EXPECT_TRUE(peer.Finished());
}

TEST(SSLIOHandler, StartOnRequestSpeaksPlainBytesUntilStarted) {
  ScriptedPeer peer;
  peer.Transcript(
      "S: +OK plain\n"
      "C: CAPA\n"
      "S: +OK\n");
  peer.ReadToEnd();
  peer.Start();
  auto handler = MakeTlsHandler(u"127.0.0.1", peer.Port());
  // Has to be set before Open, which would otherwise begin the handshake at once.
  handler->layer.SetStartMode(TlsStart::kOnRequest);
  handler->Open();
  EXPECT_EQ(handler->Layer(), TransportLayer::kPlain);
  EXPECT_EQ(handler->ReadLn(), u"+OK plain");
  handler->WriteLn(u"CAPA");
  EXPECT_EQ(handler->ReadLn(), u"+OK");
  EXPECT_EQ(handler->layer.Session(), nullptr);
  handler->Close();
  EXPECT_TRUE(peer.Finished());
  // The peer saw the one command and nothing else, so no client hello was sent.
  EXPECT_EQ(peer.Received(), "CAPA\r\n");
}

TEST(SSLIOHandler, StartTlsUpgradesTheOpenConnection) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  auto handler = MakeTlsHandler(u"localhost", dovecot.plain_port);
  handler->layer.SetStartMode(TlsStart::kOnRequest);
  handler->Open();
  ASSERT_TRUE(StartsWith(handler->ReadLn(), u"+OK"));
  EXPECT_TRUE(SocketBlocks(*handler)) << "a plain connection is left as it was made";
  handler->WriteLn(u"STLS");
  // The go-ahead has to be read in plain text before the handshake starts, since the next bytes on
  // the wire belong to TLS.
  ASSERT_TRUE(StartsWith(handler->ReadLn(), u"+OK"));
  handler->StartTls();
  EXPECT_EQ(handler->Layer(), TransportLayer::kTls);
  ASSERT_NE(handler->layer.Session(), nullptr);
  EXPECT_FALSE(SocketBlocks(*handler));
  handler->WriteLn(u"CAPA");
  EXPECT_TRUE(StartsWith(handler->ReadLn(), u"+OK"));
  StringList capabilities;
  handler->Capture(capabilities);
  // The list arrives through the new session, which shows that lines still work after the switch.
  EXPECT_NE(std::find(capabilities.begin(), capabilities.end(), u"USER"), capabilities.end());
  // Started once: a second call keeps the session and the conversation in step.
  const TlsSession* session = handler->layer.Session();
  handler->StartTls();
  EXPECT_EQ(handler->layer.Session(), session);
  handler->WriteLn(u"CAPA");
  EXPECT_TRUE(StartsWith(handler->ReadLn(), u"+OK"));
  // Reads the rest of the second reply; were the conversation out of step, the lines would not end
  // here.
  handler->Capture(capabilities);
}

TEST(SSLIOHandler, FailedHandshakeOnAnOpenConnectionEndsIt) {
  ScriptedPeer peer;
  // The pause gives the client time to take the go-ahead and start the handshake, so the stray
  // line arrives where a TLS record is expected.
  peer.SendLine("+OK go ahead").Wait(200).SendLine("this is no TLS server").ReadToEnd();
  peer.Start();
  auto handler = MakeTlsHandler(u"127.0.0.1", peer.Port());
  handler->layer.SetStartMode(TlsStart::kOnRequest);
  handler->Open();
  ASSERT_EQ(handler->ReadLn(), u"+OK go ahead");
  const std::u16string message =
      RaisedMessage<TlsUnderlyingCryptoError>([&] { handler->StartTls(); });
  EXPECT_TRUE(StartsWith(message, u"Error connecting with SSL.\r\n")) << ToUtf8(message);
  // What the peer sent after its go-ahead is neither read nor answered in the clear.
  EXPECT_FALSE(handler->Connected());
  EXPECT_EQ(handler->Layer(), TransportLayer::kPlain);
  // Leftover plain text must not pass for an answer from inside the protected session.
  EXPECT_TRUE(handler->InputBufferIsEmpty());
  EXPECT_TRUE(peer.Finished());
  // 0x16 is the record type of a handshake message. As the first byte received it shows that no
  // plain text came before it.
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
    // The peer reads but never answers. The client hello is already out when Open times out after
    // 300 ms.
    peer.Accept().ReadToEnd();
    peer.Start();
    auto handler = MakeTlsHandler(c.host, peer.Port());
    handler->SetReadTimeout(300);
    EXPECT_THROW(handler->Open(), SocketError);
    // The peer reads until the connection ends, so the client has to close before Finished can
    // succeed.
    handler->Close();
    ASSERT_TRUE(peer.Finished());
    const std::string hello = peer.Received();
    ASSERT_FALSE(hello.empty());
    EXPECT_EQ(hello[0], 0x16) << "a TLS handshake record";
    // The client hello is not encrypted, so the server name can be searched for as plain bytes.
    // The server name extension allows host names only, not address literals.
    EXPECT_EQ(hello.find(c.name) != std::string::npos, c.sent) << c.name;
  }
}

TEST(SSLIOHandler, PeerEndingTheSessionIsAGracefulCloseAfterTheBufferedLines) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  struct Case {
    const char* what;
    bool closing_alert;
  } cases[] = {{"closing alert", true}, {"TCP close without alert", false}};
  for (const Case& c : cases) {
    TlsPeer peer(dovecot, [&](SSL* session, int handle) {
      SendText(session, "one\r\ntwo\r\n");
      // One call sends the closing alert without waiting for the client's. In the other case the
      // client sees only the TCP end of stream.
      if (c.closing_alert) SSL_shutdown(session);
      ::shutdown(handle, SHUT_WR);
      // Keeps the socket open until the client is done, so that it meets the half-close and not a
      // reset that could cost it the two lines.
      TlsPeer::AwaitClientClose(handle);
    });
    auto handler = MakeTlsHandler(u"localhost", peer.Port());
    handler->Open();
    EXPECT_EQ(handler->ReadLn(), u"one") << c.what;
    EXPECT_EQ(handler->ReadLn(), u"two") << c.what;
    EXPECT_EQ(RaisedMessage<ConnectionClosedGracefullyError>([&] { handler->ReadLn(); }),
              u"Connection Closed Gracefully.")
        << c.what;
    EXPECT_FALSE(handler->Connected()) << c.what;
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
    TlsPeer peer(dovecot, [&](SSL*, int handle) {
      // Lingering switched on with a time of zero makes the close in Serve send a reset. Without
      // it the close is an orderly one.
      linger abort{1, 0};
      if (c.reset) ::setsockopt(handle, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    });
    auto handler = MakeTlsHandler(u"localhost", peer.Port());
    handler->Open();
    // Besides checking the handshake, this joins the server thread, so the peer's socket is
    // certainly closed before the client reads or writes.
    ASSERT_EQ(peer.Outcome(), "");
    try {
      if (c.writing) {
        // The first write still goes out and earns a reset; the next one meets a broken
        // pipe, which must be an error and not SIGPIPE ending the process.
        for (int i = 0; i < 20; ++i) {
          handler->WriteLn(u"NOOP");
          // Gives the reset time to arrive before the next write.
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      } else {
        handler->ReadLn();
      }
      ADD_FAILURE() << c.what << ": no error";
    } catch (const SocketError& e) {
      // A reset while reading and a broken pipe while writing are reported under the same code, so
      // callers have one case to handle.
      EXPECT_EQ(e.LastError(), kConnectionReset) << c.what;
      EXPECT_EQ(e.Message(), u"Socket Error # 10054\r\nConnection reset by peer.") << c.what;
    }
    EXPECT_FALSE(handler->Connected()) << c.what;
  }
}

TEST(SSLIOHandler, StalledRecordTimesOutWithTheSocketTimeout) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  TlsPeer peer(dovecot, [](SSL*, int handle) {
    // The header of an application data record, then silence.
    const unsigned char start[] = {0x17, 0x03, 0x03, 0x00, 0x40, 0x01, 0x02};
    // The length field is 0x0040, so the header promises 64 bytes and only two follow. The client
    // has begun a record that it cannot finish.
    ASSERT_EQ(::send(handle, start, sizeof start, 0), ssize_t(sizeof start));
    TlsPeer::AwaitClientClose(handle);
  });
  auto handler = MakeTlsHandler(u"localhost", peer.Port());
  handler->SetReadTimeout(300);
  handler->Open();
  try {
    handler->ReadLn();
    ADD_FAILURE() << "the read did not time out";
  } catch (const SocketError& e) {
    // Outside the handshake the message has no third line naming the server.
    EXPECT_EQ(e.Message(), u"Socket Error # 10060\r\nConnection timed out.");
  }
  handler->Close();
  EXPECT_EQ(peer.Outcome(), "");
}

// A record that stops half-way is waited for in slices: a stop request ends the wait at
// once, and a record dripped a byte at a time falls below the transfer floor.
TEST(SSLIOHandler, WaitsInsideARecordHearTheStopRequestAndTheTransferFloor) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  const unsigned char start[] = {0x17, 0x03, 0x03, 0x00, 0x40, 0x01, 0x02};
  {
    TlsPeer peer(dovecot, [&](SSL*, int handle) {
      ASSERT_EQ(::send(handle, start, sizeof start, 0), ssize_t(sizeof start));
      TlsPeer::AwaitClientClose(handle);
    });
    auto handler = MakeTlsHandler(u"localhost", peer.Port());
    // Far longer than the test should take, so an early end can come only from the stop request.
    handler->SetReadTimeout(20000);
    handler->Open();
    {
      // Created after Open so that the request falls into the read and not into the handshake.
      test::DelayedStop stop(std::chrono::milliseconds(300));
      const auto begin = std::chrono::steady_clock::now();
      EXPECT_THROW(handler->ReadLn(), StoppedError);
      EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    }
    handler->Close();
    EXPECT_EQ(peer.Outcome(), "");
  }
  {
    TlsPeer peer(dovecot, [&](SSL*, int handle) {
      for (unsigned char byte : start) {
        // If the client gives up first, the flag turns the signal for a broken pipe into an error,
        // and the script simply ends.
        if (::send(handle, &byte, 1, MSG_NOSIGNAL) != 1) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      TlsPeer::AwaitClientClose(handle);
    });
    auto handler = MakeTlsHandler(u"localhost", peer.Port());
    handler->SetReadTimeout(20000);
    // Seven bytes 100 ms apart keep the connection active, and the read time-out is 20 seconds, so
    // it has to be the floor that gives up.
    handler->SetTransferFloor({300, 1024});
    handler->Open();
    EXPECT_THROW(handler->ReadLn(), ReadTimeoutError);
    handler->Close();
    EXPECT_EQ(peer.Outcome(), "");
  }
}

// The certificate names ::1 among its addresses; the host is checked against it without the
// brackets that an IPv6 literal may come in.
TEST(SSLIOHandler, VerifiesAnIpv6LiteralWithOrWithoutBrackets) {
  QUILLET_REQUIRE_DOVECOT(dovecot);
  if (dovecot.host6.empty()) GTEST_SKIP() << "the test servers do not listen on IPv6 here";
  // Both spellings must reach the same peer and match the same address in the certificate; PeerIP
  // reports it without brackets either way.
  for (const std::string& host : {dovecot.host6, "[" + dovecot.host6 + "]"}) {
    SCOPED_TRACE(host);
    auto handler = MakeTlsHandler(FromUtf8(host), dovecot.tls_port);
    handler->Open();
    EXPECT_EQ(handler->Layer(), TransportLayer::kTls);
    EXPECT_TRUE(StartsWith(handler->ReadLn(), u"+OK")) << "greeting";
    EXPECT_EQ(handler->Binding()->PeerIP(), u"::1");
    handler->Close();
  }
}

}  // namespace
}  // namespace quillet::net
