#include "net/tls_session.h"

#include <arpa/inet.h>
#include <openssl/err.h>

#include <cerrno>
#include <utility>

#include "net/host_addresses.h"
#include "net/socket_bio.h"
#include "net/text_encoding.h"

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

}  // namespace

// --- TlsSession ---

TlsSession::TlsSession(TlsContext* context, SocketWait wait)
    : context_(context), wait_(std::move(wait)) {}

TlsSession::~TlsSession() {
  if (context_ && context_->StatusInfoOn() && context_->Context()) {
    SSL_CTX_set_info_callback(context_->Context(), nullptr);
  }
  FreeSession();
}

void TlsSession::FreeSession() {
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
}

TlsFailure TlsSession::Record(int ret_code, int saved_errno) {
  last_failure_ = TlsFailure{SSL_get_error(ssl_, ret_code), ret_code, saved_errno};
  return last_failure_;
}

void TlsSession::CreateSession(int handle) {
  FreeSession();
  last_failure_ = {};
  peeked_failure_ = false;
  ERR_clear_error();
  ssl_ = SSL_new(context_ ? context_->Context() : nullptr);
  if (!ssl_) {
    ERR_clear_error();
    throw TlsSessionCreateError(u"Error creating SSL session.");
  }
  int r = SSL_set_ex_data(ssl_, 0, this);
  if (r < 1) {
    RaiseTlsFailure<TlsDataBindingError>(Record(r, errno), u"Error binding data to SSL socket.");
  }
  BIO* bio = NewSocketBio(handle);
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

void TlsSession::SetExpectedServer(const std::u16string& server) {
  const std::string host = ToUtf8(BareHost(server));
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

void TlsSession::Connect(int handle, const std::u16string& host) {
  CreateSession(handle);
  SetExpectedServer(host);
  const int result = Transfer([this] { return SSL_connect(ssl_); });
  if (result < 1) RaiseTlsFailure<TlsConnectError>(last_failure_, u"Error connecting with SSL.");
}

template <typename Call>
int TlsSession::Transfer(Call call) {
  for (;;) {
    ERR_clear_error();
    const SessionCall done = Checked(call);
    if (done.result > 0) return done.result;
    const TlsFailure failure = Record(done.result, done.saved_errno);
    // The socket does not block: every wait happens here, where a stop request and the
    // transfer floor are heard even in the middle of a record.
    if (WantsSocket(failure) &&
        wait_(failure.error_code == SSL_ERROR_WANT_WRITE)) {
      continue;
    }
    if (failure.error_code == SSL_ERROR_ZERO_RETURN) return 0;
    // A peer that closed the TCP connection without a closing alert ends here with 0 as
    // well, which the handler takes as a graceful close.
    return done.result;
  }
}

int TlsSession::Recv(Bytes& buffer) {
  if (peeked_failure_) {
    peeked_failure_ = false;
    return last_failure_.error_code == SSL_ERROR_ZERO_RETURN ? 0 : last_failure_.ret_code;
  }
  return Transfer([&] { return SSL_read(ssl_, buffer.data(), int(buffer.size())); });
}

int TlsSession::Send(const Bytes& buffer, int offset, int length) {
  int written = 0;
  while (written < length) {
    const int r = Transfer(
        [&] { return SSL_write(ssl_, buffer.data() + offset + written, length - written); });
    if (r <= 0) return r;
    written += r;
  }
  return written;
}

int TlsSession::Pending() const {
  return ssl_ ? SSL_pending(ssl_) : 0;
}

bool TlsSession::Drained() const {
  return ssl_ != nullptr && !peeked_failure_ && SSL_has_pending(ssl_) == 0 &&
         SocketBioDrained(SSL_get_rbio(ssl_));
}

bool TlsSession::ReadableNow() {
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

}  // namespace quillet::net
