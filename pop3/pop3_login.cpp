// Pop3Client's way in: the TLS mode and its rules (implicit TLS, or STLS required before
// the login), and the login itself with USER and PASS or a SASL mechanism.
#include <openssl/evp.h>

#include <exception>

#include "net/tls_layer.h"
#include "pop3/pop3_client.h"

namespace quillet::pop3 {

namespace {

constexpr char16_t kTlsNegCmdFailed[] = u"Start SSL negotiation command failed.";
constexpr char16_t kTlsNotAvailable[] = u"SSL is not available on this server.";

// The first text line of the last reply, or nothing.
std::u16string FirstTextLine(const net::Reply& reply) {
  return reply.Text().empty() ? std::u16string() : reply.Text().front();
}

std::u16string ToBase64(const net::Bytes& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), int(data.size()));
  out.resize(size_t(n));
  return std::u16string(out.begin(), out.end());
}

// Malformed base64 gives no bytes: the mechanism then answers an empty challenge.
net::Bytes FromBase64(std::u16string_view text) {
  std::string in;
  for (char16_t c : text) {
    if (c > 0x7F) return {};
    if (c != u' ') in += char(c);
  }
  if (in.empty() || in.size() % 4 != 0) return {};
  net::Bytes out(in.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()),
                          int(in.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t padding = 0;
  for (auto it = in.rbegin(); it != in.rend() && *it == '=' && padding < 2; ++it)
    ++padding;
  out.resize(size_t(n) - padding);
  return out;
}

}  // namespace

void Pop3Client::SetTls(net::TlsLayer* value) {
  connection_.SetTls(value);
  if (value == nullptr && use_tls_ != net::UseTls::kNone) SetUseTLS(net::UseTls::kNone);
}

void Pop3Client::SetUseTLS(net::UseTls value) {
  if (Connected()) {
    throw net::TlsSetWhileConnectedError(
        u"This value can not be set while the client is connected.");
  }
  if (value != net::UseTls::kNone && Tls() == nullptr) {
    throw net::TlsHandlerRequiredError(u"SSL IOHandler is required for this setting");
  }
  if (value == use_tls_) return;
  if (value == net::UseTls::kImplicit) {
    if (Port() == kPortPop3) SetPort(kPortPop3s);
  } else if (Port() == kPortPop3s) {
    SetPort(kPortPop3);
  }
  use_tls_ = value;
}

void Pop3Client::Login() {
  login_started_ = true;
  if (use_tls_ == net::UseTls::kRequire) StartExplicitTLS();
  switch (auth_type_) {
    case Pop3AuthenticationType::kUserPass:
      LoginUserPass();
      break;
    case Pop3AuthenticationType::kSasl:
      LoginSASL();
      break;
  }
}

void Pop3Client::StartExplicitTLS() {
  if (!SupportsTLS()) {
    CloseAfterTLSFailure();
    throw net::TlsNotAvailableError(kTlsNegCmdFailed);
  }
  if (SendCmd(u"STLS", u"") != kStatusOk) {
    CloseAfterTLSFailure();
    throw net::TlsNotAvailableError(kTlsNotAvailable);
  }
  TLSHandshake();
}

void Pop3Client::TLSHandshake() {
  std::u16string reason;
  try {
    // Bytes already buffered behind the go-ahead were sent in the clear, yet would be read
    // as if they came through TLS: someone on the path may have put them there to answer
    // our commands. Such a peer gets no handshake.
    net::IoHandler* io = IOHandler();
    if (io != nullptr && !io->InputBufferIsEmpty()) {
      io->InputBuffer().Clear();
      throw net::TlsHandshakeFailedError(u"Data ahead of the TLS handshake");
    }
    connection_.StartTls();
    return;
  } catch (const net::Error& error) {
    reason = error.Message();
  } catch (const std::exception&) {
  }
  // The failed handshake's error is replaced by the rule's, which keeps its text.
  CloseAfterTLSFailure();
  net::TlsHandshakeFailedError error(kTlsNotAvailable);
  if (!reason.empty()) error.AddContext(reason);
  throw error;
}

void Pop3Client::CloseAfterTLSFailure() {
  if (Connected()) {
    try {
      Disconnect(true);
    } catch (const std::exception&) {
      // A sign-off that fails on a half-negotiated connection must not hide why TLS
      // failed; the connection is closed either way.
    }
  }
  // What is left of a broken TLS stream means nothing, and kept input would make the
  // closed client count as connected, so that the next Connect would be refused.
  net::IoHandler* io = IOHandler();
  if (io != nullptr && !io->Opened()) io->InputBuffer().Clear();
}


// Credentials travel in UTF-8: servers compare the bytes they receive, and a password
// with letters outside ASCII could never match if they were sent as "?".
void Pop3Client::LoginUserPass() {
  if (SupportsPipelining()) {
    LoginUserPassPipelined();
    return;
  }
  SendCmd(u"USER " + username_, kStatusOk, net::Utf8Encoding());
  SendSecretCmd(u"PASS ", password_.View());
}

void Pop3Client::LoginUserPassPipelined() {
  connection_.CheckIOHandler();
  std::u16string user = u"USER " + username_;
  std::u16string pass = u"PASS ";
  std::u16string stat = u"STAT";
  PrepareCmd(user);
  PrepareCmd(pass);
  if (stat_with_login_) PrepareCmd(stat);
  // A refused login closes the connection without reading STAT's reply: nothing is lost.
  if (stat_with_login_) in_flight_.push_back({InFlightCommand::Verb::kStat, 0});
  WriteSecretLines(user + u"\r\nPASS ", password_.View(),
                   stat_with_login_ ? u"\r\nSTAT\r\n" : u"\r\n");
  // A refused USER is reported as such; the server then refuses PASS as well.
  GetResponse(kStatusOk, net::Utf8Encoding());
  GetResponse(kStatusOk, net::Utf8Encoding());
}

void Pop3Client::WriteSecretLines(std::u16string_view before, std::u16string_view secret,
                                  std::u16string_view after) {
  net::Bytes lines;
  lines.reserve(3 * (before.size() + secret.size() + after.size()));
  net::AppendSecretUtf8(before, lines);
  net::AppendSecretUtf8(secret, lines);
  net::AppendSecretUtf8(after, lines);
  try {
    IOHandler()->Write(lines);
  } catch (...) {
    net::Wipe(lines.data(), lines.capacity());
    throw;
  }
  net::Wipe(lines.data(), lines.capacity());
}

void Pop3Client::SendSecretCmd(std::u16string_view verb, std::u16string_view secret) {
  connection_.CheckIOHandler();
  std::u16string cmd(verb);
  PrepareCmd(cmd);
  WriteSecretLines(verb, secret, u"\r\n");
  GetResponse(kStatusOk, net::Utf8Encoding());
}

void Pop3Client::LoginSASL() {
  if (sasl_mechanisms_.empty()) {
    throw Pop3Error(u"No SASL mechanism is configured for the login");
  }
  bool tried = false;
  for (const std::unique_ptr<SaslMechanism>& mechanism : sasl_mechanisms_) {
    if (!OffersSasl(mechanism->ServiceName())) continue;
    tried = true;
    std::u16string code = SendCmd(u"AUTH " + mechanism->ServiceName(), u"");
    bool first = true;
    while (code == kStatusSaslContinue) {
      const net::Bytes challenge = FromBase64(FirstTextLine(LastCmdResult()));
      const net::Bytes response = first ? mechanism->StartAuthenticate(challenge, Host(), u"pop")
                                        : mechanism->ContinueAuthenticate(challenge, Host(), u"pop");
      first = false;
      code = SendCmd(ToBase64(response), u"");
    }
    if (code == kStatusOk) return;
    // The server took the mechanism and refused the credentials: another mechanism with
    // the same credentials would only be refused again (and penalised).
    if (!first) break;
  }
  if (!tried) {
    std::u16string names;
    for (const std::unique_ptr<SaslMechanism>& mechanism : sasl_mechanisms_) {
      if (!names.empty()) names += u' ';
      names += mechanism->ServiceName();
    }
    throw Pop3Error(u"The server does not offer the login method " + names);
  }
  connection_.RaiseExceptionForLastCmdResult();
}

bool Pop3Client::OffersSasl(const std::u16string& name) const {
  // Without a SASL line in CAPA (or without CAPA) the server has not said: try it.
  bool listed = false;
  for (const std::u16string& line : Capabilities()) {
    std::u16string rest = net::TrimBlanks(line);
    if (!net::SameTextIgnoringCase(net::CutAtDelimiter(rest, u" "), u"SASL")) continue;
    listed = true;
    while (!rest.empty()) {
      rest = net::TrimLeftBlanks(rest);
      if (net::SameTextIgnoringCase(net::CutAtDelimiter(rest, u" "), name)) return true;
    }
  }
  return !listed;
}

}  // namespace quillet::pop3
