#include "net/tls_io_handler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "net/certificate_problem.h"
#include "net/host_addresses.h"
#include "net/stop_request.h"
#include "net/socket_bio.h"
#include "net/socket_errors.h"
#include "net/text_encoding.h"
#include "net/tick_count.h"

namespace quillet::net {

namespace {

// What a library call on a session returned, and errno as the call left it.
struct SessionCall {
  int result;
  int saved_errno;
};

// The session's socket BIO sends with MSG_NOSIGNAL, so a vanished server gives an error
// and no signal; nothing needs to be masked around the call.
template <typename Call>
SessionCall Checked(Call call) {
  errno = 0;
  const int result = call();
  return {result, errno};
}

// The session needs the socket to become readable or writable before it can go on.
bool WantsSocket(const TlsFailure& failure) {
  return failure.error_code == SSL_ERROR_WANT_READ || failure.error_code == SSL_ERROR_WANT_WRITE;
}

bool IsAddressLiteral(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

bool PeerIsGone(int code) {
  return code == kConnectionAborted || code == kConnectionReset || code == kSocketShutDown;
}

}  // namespace

// --- TlsIoHandlerBase ---

int TlsIoHandlerBase::TransportRead(Bytes& buffer) {
  return layer_ == TransportLayer::kTls ? RecvEnc(buffer) : StackIoHandler::TransportRead(buffer);
}

int TlsIoHandlerBase::TransportWrite(const Bytes& buffer, int offset, int length) {
  return layer_ == TransportLayer::kTls ? SendEnc(buffer, offset, length)
                                        : StackIoHandler::TransportWrite(buffer, offset, length);
}

// --- TlsSocket ---

TlsSocket::TlsSocket(TlsIoHandler* parent) : parent_(parent) {}

TlsSocket::~TlsSocket() {
  if (ssl_context_ && ssl_context_->StatusInfoOn() && ssl_context_->Context()) {
    SSL_CTX_set_info_callback(ssl_context_->Context(), nullptr);
  }
  FreeSession();
}

void TlsSocket::FreeSession() {
  if (!ssl_) return;
  // The library forbids a closing alert after a fatal error, and there is nothing to close
  // before the handshake has finished.
  const bool fatal = last_failure_.error_code == SSL_ERROR_SSL ||
                     last_failure_.error_code == SSL_ERROR_SYSCALL ||
                     IsTlsSocketTimeout(last_failure_);
  if (!fatal && SSL_is_init_finished(ssl_)) Checked([this] { return SSL_shutdown(ssl_); });
  ERR_clear_error();
  SSL_free(ssl_);
  ssl_ = nullptr;
  peer_cert_.reset();
  ssl_cipher_.reset();
}

TlsFailure TlsSocket::Record(int ret_code, int saved_errno) {
  last_failure_ = TlsFailure{SSL_get_error(ssl_, ret_code), ret_code, saved_errno};
  return last_failure_;
}

void TlsSocket::CreateSession(int p_handle) {
  FreeSession();
  last_failure_ = {};
  peeked_failure_ = false;
  ERR_clear_error();
  ssl_ = SSL_new(ssl_context_ ? ssl_context_->Context() : nullptr);
  if (!ssl_) {
    ERR_clear_error();
    throw TlsSessionCreateError(u"Error creating SSL session.");
  }
  int r = SSL_set_ex_data(ssl_, 0, this);
  if (r < 1) {
    RaiseTlsFailure<TlsDataBindingError>(Record(r, errno), u"Error binding data to SSL socket.");
  }
  BIO* bio = NewSocketBio(p_handle);
  if (bio == nullptr) {
    RaiseTlsFailure<TlsFdSetError>(Record(0, errno), u"Error setting File Descriptor for SSL");
  }
  SSL_set_bio(ssl_, bio, bio);
  // Each read from the socket takes as much as the library's buffer holds, several records
  // at a time, instead of a record header and then its body.
  SSL_set_read_ahead(ssl_, 1);
  SSL_set_default_read_buffer_len(ssl_, kTlsReadBufferLength);
  // Resuming an earlier session would need a second socket of the same handler; a handler
  // holds one, so every handshake here is a full one.
}

void TlsSocket::SetExpectedServer() {
  const std::string host = ToUtf8(BareHost(parent_->Host()));
  if (host.empty()) return;
  // SSL_set1_host takes an address literal as an address to find among the certificate's
  // IP entries, and anything else as a DNS name.
  if (SSL_set1_host(ssl_, host.c_str()) != 1) {
    RaiseWithQueuedError<TlsUnderlyingCryptoError>(u"Error connecting with SSL.");
  }
  // Servers with several certificates pick one by the name in the client hello; an
  // address is never sent there.
  if (!IsAddressLiteral(host) && SSL_set_tlsext_host_name(ssl_, host.c_str()) != 1) {
    RaiseWithQueuedError<TlsUnderlyingCryptoError>(u"Error connecting with SSL.");
  }
}

void TlsSocket::Connect(int p_handle) {
  CreateSession(p_handle);
  SetExpectedServer();
  const int result = Transfer([this] { return SSL_connect(ssl_); });
  if (result < 1) RaiseTlsFailure<TlsConnectError>(last_failure_, u"Error connecting with SSL.");
}

void TlsSocket::Accept(int p_handle) {
  CreateSession(p_handle);
  const int result = Transfer([this] { return SSL_accept(ssl_); });
  if (result < 1) {
    RaiseTlsFailure<TlsAcceptError>(last_failure_, u"Error accepting connection with SSL.");
  }
}

template <typename Call>
int TlsSocket::Transfer(Call call) {
  for (;;) {
    ERR_clear_error();
    const SessionCall done = Checked(call);
    if (done.result > 0) return done.result;
    const TlsFailure failure = Record(done.result, done.saved_errno);
    // The socket does not block: every wait happens here, where a stop request and the
    // transfer floor are heard even in the middle of a record.
    if (WantsSocket(failure) &&
        parent_->WaitForSocket(failure.error_code == SSL_ERROR_WANT_WRITE)) {
      continue;
    }
    if (failure.error_code == SSL_ERROR_ZERO_RETURN) return 0;
    // A peer that closed the TCP connection without a closing alert ends here with 0 as
    // well, which the handler takes as a graceful close.
    return done.result;
  }
}

int TlsSocket::Recv(Bytes& buffer) {
  if (peeked_failure_) {
    peeked_failure_ = false;
    return last_failure_.error_code == SSL_ERROR_ZERO_RETURN ? 0 : last_failure_.ret_code;
  }
  return Transfer([&] { return SSL_read(ssl_, buffer.data(), int(buffer.size())); });
}

int TlsSocket::Send(const Bytes& buffer, int offset, int length) {
  int written = 0;
  while (written < length) {
    const int r = Transfer(
        [&] { return SSL_write(ssl_, buffer.data() + offset + written, length - written); });
    if (r <= 0) return r;
    written += r;
  }
  return written;
}

int TlsSocket::Pending() const {
  return ssl_ ? SSL_pending(ssl_) : 0;
}

bool TlsSocket::Drained() const {
  return ssl_ != nullptr && !peeked_failure_ && SSL_has_pending(ssl_) == 0 &&
         SocketBioDrained(SSL_get_rbio(ssl_));
}

bool TlsSocket::ReadableNow() {
  if (!ssl_) return false;
  if (peeked_failure_ || SSL_pending(ssl_) > 0) return true;
  ERR_clear_error();
  char first = 0;
  const SessionCall done = Checked([&] { return SSL_peek(ssl_, &first, 1); });
  if (done.result > 0) return true;
  const int category = SSL_get_error(ssl_, done.result);
  if (category == SSL_ERROR_WANT_READ || category == SSL_ERROR_WANT_WRITE) {
    ERR_clear_error();
    return false;
  }
  // The end or a failure: the read that follows reports it, as the peek found it.
  Record(done.result, done.saved_errno);
  peeked_failure_ = true;
  return true;
}

Bytes TlsSocket::GetSessionID() const {
  SSL_SESSION* session = ssl_ ? SSL_get_session(ssl_) : nullptr;
  if (!session) return {};
  unsigned int length = 0;
  const unsigned char* id = SSL_SESSION_get_id(session, &length);
  return Bytes(id, id + length);
}

std::u16string TlsSocket::GetSessionIDAsString() const {
  const Bytes id = GetSessionID();
  return FromUtf8(LowerHex(id.data(), id.size()));
}

X509* TlsSocket::PeerCert() {
  if (!peer_cert_ && ssl_) peer_cert_.reset(SSL_get1_peer_certificate(ssl_));
  return peer_cert_.get();
}

const TlsCipher* TlsSocket::Cipher() {
  if (!ssl_cipher_ && ssl_) {
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
    if (!cipher) return nullptr;
    auto info = std::make_unique<TlsCipher>();
    char description[256];
    info->description = FromUtf8(SSL_CIPHER_description(cipher, description, sizeof description));
    info->name = FromUtf8(SSL_CIPHER_get_name(cipher));
    info->bits = SSL_CIPHER_get_bits(cipher, nullptr);
    info->version = FromUtf8(SSL_CIPHER_get_version(cipher));
    ssl_cipher_ = std::move(info);
  }
  return ssl_cipher_.get();
}

// --- TlsIoHandler ---

TlsIoHandler::TlsIoHandler() : ssl_options_(std::make_unique<TlsOptions>()) {}

TlsIoHandler::~TlsIoHandler() {
  // The session says goodbye over the socket, which the base class closes afterwards.
  ssl_socket_.reset();
  ssl_context_.reset();
}

std::unique_ptr<TlsIoHandlerBase> TlsIoHandler::Clone() const {
  auto copy = std::make_unique<TlsIoHandler>();
  copy->SSLOptions().Assign(SSLOptions());
  copy->on_status_info = on_status_info;
  copy->on_status_info_ex = on_status_info_ex;
  copy->on_get_password = on_get_password;
  copy->on_get_password_ex = on_get_password_ex;
  copy->on_verify_peer = on_verify_peer;
  copy->on_before_connect = on_before_connect;
  return copy;
}

void TlsIoHandler::ConnectSocket() {
  // A new connection is plain until TLS starts on it.
  SetLayer(TransportLayer::kPlain);
  StackIoHandler::ConnectSocket();
  DoBeforeConnect();
  const bool at_connect = StartMode() == TlsStart::kAtConnect;
  try {
    PrepareTlsContext();
  } catch (const TlsLibraryLoadError&) {
    // Explicit TLS may find out later whether the peer wants TLS at all; StartTls raises
    // then.
    if (at_connect) throw;
  }
  if (at_connect) OpenTlsSession();
}

void TlsIoHandler::DoBeforeConnect() {
  if (on_before_connect) on_before_connect(*this);
}

void TlsIoHandler::StartTls() {
  if (Layer() == TransportLayer::kTls || !BindingAllocated()) return;
  if (!ssl_context_) throw TlsLibraryLoadError(u"Could not load SSL library.");
  OpenTlsSession();
}

void TlsIoHandler::PrepareTlsContext() {
  if (ssl_context_) return;
  auto context = std::make_unique<TlsContext>();
  const TlsOptions& options = *ssl_options_;
  context->SetRootCertFile(options.RootCertFile());
  context->SetCertFile(options.CertFile());
  context->SetKeyFile(options.KeyFile());
  context->SetDHParamsFile(options.DHParamsFile());
  context->SetVerifyDepth(options.VerifyDepth());
  context->SetVerifyMode(options.VerifyMode());
  context->SetVerifyDirs(options.VerifyDirs());
  context->SetCipherList(options.CipherList());
  context->SetVerifyOn(bool(on_verify_peer));
  context->SetStatusInfoOn(bool(on_status_info) || bool(on_status_info_ex));
  context->SetMethod(options.Method());
  context->SetSSLVersions(options.SSLVersions());
  context->SetMode(options.Mode());
  context->SetOwner(this);
  context->SetUpContext(TlsContextMode::kClient);
  // Kept only once it is complete, so that a failed set-up is redone next time.
  ssl_context_ = std::move(context);
}

void TlsIoHandler::OpenTlsSession() {
  if (!ssl_socket_) ssl_socket_ = std::make_unique<TlsSocket>(this);
  ssl_socket_->SetSSLContext(ssl_context_.get());
  MakeSocketNonBlocking();
  try {
    if (is_peer_) {
      ssl_socket_->Accept(binding_->Handle());
    } else {
      ssl_socket_->Connect(binding_->Handle());
    }
  } catch (Error& error) {
    // Which server, and what was wrong with its certificate, while the session still knows.
    std::u16string where;
    if (!is_peer_ && dynamic_cast<StoppedError*>(&error) == nullptr) {
      where = u"TLS handshake with " + HostAndPort(host_, uint16_t(port_));
      const std::u16string certificate =
          CertificateProblemText(ssl_socket_->Session(), BareHost(host_));
      if (!certificate.empty()) where += u": " + certificate;
    }
    // The handshake has eaten part of whatever the peer sent, and a peer that failed it
    // is not to be talked to in the clear: the connection is over.
    Close();
    if (!where.empty()) error.AddContext(where);
    throw;
  } catch (...) {
    Close();
    throw;
  }
  SetLayer(TransportLayer::kTls);
}

void TlsIoHandler::MakeSocketNonBlocking() {
  if (!BindingAllocated()) return;
  const int handle = binding_->Handle();
  const int flags = ::fcntl(handle, F_GETFL);
  if (flags >= 0) ::fcntl(handle, F_SETFL, flags | O_NONBLOCK);
}

bool TlsIoHandler::WaitForSocket(bool for_write) {
  const uint32_t limit = uint32_t(read_timeout_ > 0 ? read_timeout_ : kTlsSocketTimeoutMs);
  const uint32_t start = Ticks();
  for (;;) {
    CountArrival(0);
    const uint32_t elapsed = TicksSince(start);
    if (elapsed >= limit) return false;
    const int slice = int(std::min<uint32_t>(limit - elapsed, kTlsWaitSliceMs));
    if (for_write ? binding_->WaitWritable(slice) : binding_->Select(slice)) return true;
  }
}

void TlsIoHandler::Close() {
  ssl_socket_.reset();
  SetLayer(TransportLayer::kPlain);
  if (!is_peer_) ssl_context_.reset();
  StackIoHandler::Close();
}

bool TlsIoHandler::Readable(int m_sec) {
  if (Layer() != TransportLayer::kTls) return StackIoHandler::Readable(m_sec);
  // Decrypted bytes, or a whole record that the library holds or the socket has waiting:
  // no need to ask the socket first. Only when there is nothing does the wait begin; a
  // record that has only begun to arrive is waited for by the read itself.
  if (ssl_socket_->Pending() > 0) return true;
  // A client faster than its server finds the socket empty after most records: the wait
  // is due then, and asking the socket once more first would cost a call for nothing. A
  // check without a wait still asks, as only the session can tell a record of application
  // data from one that carries none (a session ticket).
  if (m_sec != 0 && ssl_socket_->Drained()) return StackIoHandler::Readable(m_sec);
  if (ssl_socket_->ReadableNow()) return true;
  return m_sec != 0 && StackIoHandler::Readable(m_sec);
}

int TlsIoHandler::RecvEnc(Bytes& buffer) {
  return ssl_socket_ ? ssl_socket_->Recv(buffer) : 0;
}

int TlsIoHandler::SendEnc(const Bytes& buffer, int offset, int length) {
  return ssl_socket_ ? ssl_socket_->Send(buffer, offset, length) : 0;
}

int TlsIoHandler::TranslateTransportError(int result) {
  if (Layer() == TransportLayer::kPlain) return StackIoHandler::TranslateTransportError(result);
  const TlsFailure& failure = ssl_socket_->LastFailure();
  if (failure.error_code == SSL_ERROR_NONE) return 0;
  if (failure.error_code == SSL_ERROR_SYSCALL && failure.saved_errno != 0 &&
      !IsTlsSocketTimeout(failure)) {
    ERR_clear_error();
    const int code = SocketErrorFromErrno(failure.saved_errno);
    if (PeerIsGone(code)) return code;
    RaiseSocketError(code);
  }
  RaiseTlsFailure<OpenSslSslError>(failure);
}

void TlsIoHandler::RaiseTransportError(int error_code) {
  if (Layer() == TransportLayer::kPlain || PeerIsGone(error_code)) {
    StackIoHandler::RaiseTransportError(error_code);
  }
  SSL* session = ssl_socket_ ? ssl_socket_->Session() : nullptr;
  const int category = session ? SSL_get_error(session, error_code) : SSL_ERROR_NONE;
  RaiseTlsFailure<OpenSslSslError>(TlsFailure{category, error_code, 0});
}

bool TlsIoHandler::GetPassword(std::u16string& password) {
  if (on_get_password_ex) {
    on_get_password_ex(password, false);
    return true;
  }
  if (on_get_password) {
    on_get_password(password);
    return true;
  }
  return false;
}

void TlsIoHandler::StatusInfo(const SSL* ssl, int where, int ret) {
  std::u16string type = FromUtf8(SSL_state_string_long(ssl));
  std::u16string message = type;
  if (where & SSL_CB_ALERT) {
    type = FromUtf8(SSL_alert_type_string_long(ret));
    message = FromUtf8(SSL_alert_desc_string_long(ret));
  }
  if (on_status_info) on_status_info(message);
  if (on_status_info_ex) on_status_info_ex(ssl, where, ret, type, message);
}

bool TlsIoHandler::VerifyPeer(X509* certificate, bool ok, int depth, int error) {
  return on_verify_peer ? on_verify_peer(certificate, ok, depth, error) : ok;
}

}  // namespace quillet::net
