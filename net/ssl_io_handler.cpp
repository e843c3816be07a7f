/*
 * Runs TLS over the TCP handler's socket. Connecting makes the plain connection first, then builds
 * a context from the options and runs the handshake; after that, reads and writes go through the
 * session until pass-through is turned on. Session calls record their failure in the session
 * object, and the handler later turns that record into a return code or an exception. The session
 * borrows both the context and the socket, so it has to be freed before either. The library's
 * error queue belongs to the thread, which is why it is emptied around session calls.
 */
#include "net/ssl_io_handler.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "net/socket_errors.h"
#include "net/text_encoding.h"

namespace quillet {

namespace {

// The library writes to the socket with write(), which raises SIGPIPE when the peer has
// gone; a vanished server must give an error, not end the program. SIGPIPE is blocked on
// this thread for the call, and one that the call raised is taken off again.
class TSigPipeBlock {
 public:
  // Blocking comes before the pending check, so a SIGPIPE found here was already waiting while the
  // caller had it blocked. That one belongs to the caller and is left alone by the destructor.
  TSigPipeBlock() {
    sigemptyset(&FPipe);
    sigaddset(&FPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &FPipe, &FOld);
    FWasPending = IsPending();
  }
  // Takes the signal off before restoring the mask, since unblocking with it still pending would
  // deliver it at once. Pending SIGPIPEs do not pile up, so one take is enough. The old mask is
  // restored whole because the caller may have had SIGPIPE blocked already. errno is put back for
  // code that reads it after the block.
  ~TSigPipeBlock() {
    const int saved = errno;
    if (!FWasPending && IsPending()) {
      // A zero limit makes sigtimedwait poll instead of wait.
      timespec zero{};
      sigtimedwait(&FPipe, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
    errno = saved;
  }
  TSigPipeBlock(const TSigPipeBlock&) = delete;
  TSigPipeBlock& operator=(const TSigPipeBlock&) = delete;

 private:
  static bool IsPending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  sigset_t FPipe;
  sigset_t FOld;
  bool FWasPending = false;
};

// Tells an interrupted call from an expired one. With SSL_ERROR_WANT_READ, an errno of EINTR means
// try again, while EAGAIN means the socket's time limit ran out, and retrying would wait for the
// whole limit once more.
bool ShouldRetry(const TIdTlsFailure& AFailure) {
  return (AFailure.ErrorCode == SSL_ERROR_WANT_READ ||
          AFailure.ErrorCode == SSL_ERROR_WANT_WRITE) &&
         !IsTlsSocketTimeout(AFailure);
}

// The 16 bytes fit an IPv6 address, the larger of the two forms. An IPv6 address in square
// brackets fails both parses and counts as a name.
bool IsAddressLiteral(const std::string& AHost) {
  unsigned char address[16];
  return inet_pton(AF_INET, AHost.c_str(), address) == 1 ||
         inet_pton(AF_INET6, AHost.c_str(), address) == 1;
}

// These codes are returned by TranslateTransportError instead of raised, and RaiseTransportError
// leaves them to the plain handler.
bool PeerIsGone(int ACode) {
  return ACode == Id_WSAECONNABORTED || ACode == Id_WSAECONNRESET || ACode == Id_WSAESHUTDOWN;
}

}  // namespace

// --- TIdSSLIOHandlerSocketBase ---

int TIdSSLIOHandlerSocketBase::TransportRead(TIdBytes& VBuffer) {
  // The flag is looked at on each call, so changing it switches a connection that is already open.
  return fPassThrough ? TIdIOHandlerStack::TransportRead(VBuffer) : RecvEnc(VBuffer);
}

int TIdSSLIOHandlerSocketBase::TransportWrite(const TIdBytes& ABuffer, int AOffset, int ALength) {
  return fPassThrough ? TIdIOHandlerStack::TransportWrite(ABuffer, AOffset, ALength)
                      : SendEnc(ABuffer, AOffset, ALength);
}

// --- TIdSSLSocket ---

TIdSSLSocket::TIdSSLSocket(TIdSSLIOHandlerSocketOpenSSL* AParent) : fParent(AParent) {}

// The context is only borrowed and is used here, so it must still exist: the handler resets its
// session before its context.
TIdSSLSocket::~TIdSSLSocket() {
  if (fSSLContext && fSSLContext->StatusInfoOn() && fSSLContext->Context()) {
    SSL_CTX_set_info_callback(fSSLContext->Context(), nullptr);
  }
  FreeSession();
}

// Does nothing without a session, so CreateSession can call it unconditionally. The cached
// certificate and cipher describe the old session and go with it.
void TIdSSLSocket::FreeSession() {
  if (!fSSL) return;
  // The library forbids a closing alert after a fatal error, and there is nothing to close
  // before the handshake has finished.
  const bool fatal = FLastFailure.ErrorCode == SSL_ERROR_SSL ||
                     FLastFailure.ErrorCode == SSL_ERROR_SYSCALL ||
                     IsTlsSocketTimeout(FLastFailure);
  if (!fatal && SSL_is_init_finished(fSSL)) {
    TSigPipeBlock block;
    SSL_shutdown(fSSL);
  }
  // SSL_shutdown may leave errors queued, and SSL_get_error would blame them on the next session
  // call.
  ERR_clear_error();
  SSL_free(fSSL);
  fSSL = nullptr;
  fPeerCert.reset();
  fSSLCipher.reset();
}

// Must follow the failed call directly, on the same thread, because SSL_get_error looks at the
// error queue as well as the result. It does not empty the queue, so RaiseTlsFailure can still
// take the error text from it.
TIdTlsFailure TIdSSLSocket::Record(int ARetCode, int ASavedErrno) {
  FLastFailure = TIdTlsFailure{SSL_get_error(fSSL, ARetCode), ARetCode, ASavedErrno};
  return FLastFailure;
}

void TIdSSLSocket::CreateSession(int pHandle) {
  FreeSession();
  // Reset only after FreeSession, which needs the old session's last failure to decide about the
  // closing alert.
  FLastFailure = {};
  ERR_clear_error();
  // Without a context SSL_new gets null and fails, which ends in the exception below.
  fSSL = SSL_new(fSSLContext ? fSSLContext->Context() : nullptr);
  if (!fSSL) {
    ERR_clear_error();
    throw EIdOSSLCreatingSessionError(u"Error creating SSL session.");
  }
  // Slot 0 is the one SSL_get_app_data reads. It holds a bare pointer to this object, one reason
  // the class cannot be copied.
  int r = SSL_set_ex_data(fSSL, 0, this);
  if (r < 1) {
    RaiseTlsFailure<EIdOSSLDataBindingError>(Record(r, errno),
                                             u"Error binding data to SSL socket.");
  }
  // SSL_set_fd does not hand over the descriptor: freeing the session leaves the socket open for
  // the handler to close.
  r = SSL_set_fd(fSSL, pHandle);
  if (r < 1) {
    RaiseTlsFailure<EIdOSSLFDSetError>(Record(r, errno), u"Error setting File Descriptor for SSL");
  }
  // Resuming an earlier session would need a second socket of the same handler; a handler
  // holds one, so every handshake here is a full one.
}

// Has to run between CreateSession and SSL_connect, since the client hello carries the name. An
// empty Host skips both settings.
void TIdSSLSocket::SetExpectedServer() {
  const std::string host = ToUtf8(fParent->Host());
  if (host.empty()) return;
  // SSL_set1_host takes an address literal as an address to find among the certificate's
  // IP entries, and anything else as a DNS name.
  if (SSL_set1_host(fSSL, host.c_str()) != 1) {
    RaiseWithQueuedError<EIdOSSLUnderlyingCryptoError>(u"Error connecting with SSL.");
  }
  // Servers with several certificates pick one by the name in the client hello; an
  // address is never sent there.
  if (!IsAddressLiteral(host) && SSL_set_tlsext_host_name(fSSL, host.c_str()) != 1) {
    RaiseWithQueuedError<EIdOSSLUnderlyingCryptoError>(u"Error connecting with SSL.");
  }
}

void TIdSSLSocket::Connect(int pHandle) {
  CreateSession(pHandle);
  SetExpectedServer();
  int r;
  int err;
  {
    TSigPipeBlock block;
    // A successful or library-level failure need not set errno, and a stale EAGAIN would make
    // IsTlsSocketTimeout report a time-out that never happened.
    errno = 0;
    r = SSL_connect(fSSL);
    err = errno;
  }
  if (r < 1) RaiseTlsFailure<EIdOSSLConnectError>(Record(r, err), u"Error connecting with SSL.");
}

void TIdSSLSocket::Accept(int pHandle) {
  CreateSession(pHandle);
  int r;
  int err;
  {
    TSigPipeBlock block;
    errno = 0;
    r = SSL_accept(fSSL);
    err = errno;
  }
  if (r < 1) {
    RaiseTlsFailure<EIdOSSLAcceptError>(Record(r, err), u"Error accepting connection with SSL.");
  }
}

// Loops only over interrupted calls. On failure the error queue is left as it is, for
// TranslateTransportError to report from.
int TIdSSLSocket::Recv(TIdBytes& VBuffer) {
  for (;;) {
    // SSL_get_error is only reliable if the queue was empty before the call.
    ERR_clear_error();
    int r;
    int err;
    {
      TSigPipeBlock block;
      errno = 0;
      r = SSL_read(fSSL, VBuffer.data(), int(VBuffer.size()));
      err = errno;
    }
    if (r > 0) return r;
    const TIdTlsFailure failure = Record(r, err);
    if (ShouldRetry(failure)) continue;
    if (failure.ErrorCode == SSL_ERROR_ZERO_RETURN) return 0;
    // A peer that closed the TCP connection without a closing alert ends here with 0 as
    // well, which the handler takes as a graceful close.
    return r;
  }
}

// A failure part-way returns the failed result, not the count written so far. An ALength of 0
// returns 0 without calling the library.
int TIdSSLSocket::Send(const TIdBytes& ABuffer, int AOffset, int ALength) {
  int written = 0;
  while (written < ALength) {
    ERR_clear_error();
    int r;
    int err;
    {
      TSigPipeBlock block;
      errno = 0;
      r = SSL_write(fSSL, ABuffer.data() + AOffset + written, ALength - written);
      err = errno;
    }
    if (r > 0) {
      // With ALength 10 and 4 bytes taken, the next call passes the remaining 6 from AOffset + 4.
      // After a retry written is unchanged, so SSL_write gets the same arguments again, as it
      // requires.
      written += r;
      continue;
    }
    const TIdTlsFailure failure = Record(r, err);
    if (ShouldRetry(failure)) continue;
    if (failure.ErrorCode == SSL_ERROR_ZERO_RETURN) return 0;
    return r;
  }
  return written;
}

int TIdSSLSocket::Pending() const {
  return fSSL ? SSL_pending(fSSL) : 0;
}

// The id bytes belong to the library's session object, so they are copied. Empty when there is no
// session.
TIdBytes TIdSSLSocket::GetSessionID() const {
  SSL_SESSION* session = fSSL ? SSL_get_session(fSSL) : nullptr;
  if (!session) return {};
  unsigned int length = 0;
  const unsigned char* id = SSL_SESSION_get_id(session, &length);
  return TIdBytes(id, id + length);
}

std::u16string TIdSSLSocket::GetSessionIDAsString() const {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  for (uint8_t b : GetSessionID()) {
    // High half first: 0x3F gives 3, then 15, hence "3f".
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

// The get1 call adds a reference, which fPeerCert releases. Callers get a borrowed pointer that
// ends with the session. A null result is not kept, so asking before the handshake does not spoil
// a later request.
X509* TIdSSLSocket::PeerCert() {
  if (!fPeerCert && fSSL) fPeerCert.reset(SSL_get1_peer_certificate(fSSL));
  return fPeerCert.get();
}

// Returns null until a cipher is agreed, and caches nothing in that case. The result stays valid
// until FreeSession.
const TIdSSLCipher* TIdSSLSocket::Cipher() {
  if (!fSSLCipher && fSSL) {
    const SSL_CIPHER* cipher = SSL_get_current_cipher(fSSL);
    if (!cipher) return nullptr;
    auto info = std::make_unique<TIdSSLCipher>();
    char description[256];
    info->Description = FromUtf8(SSL_CIPHER_description(cipher, description, sizeof description));
    info->Name = FromUtf8(SSL_CIPHER_get_name(cipher));
    info->Bits = SSL_CIPHER_get_bits(cipher, nullptr);
    info->Version = FromUtf8(SSL_CIPHER_get_version(cipher));
    fSSLCipher = std::move(info);
  }
  return fSSLCipher.get();
}

// --- TIdSSLIOHandlerSocketOpenSSL ---

TIdSSLIOHandlerSocketOpenSSL::TIdSSLIOHandlerSocketOpenSSL()
    : fxSSLOptions(std::make_unique<TIdSSLOptions>()) {}

TIdSSLIOHandlerSocketOpenSSL::~TIdSSLIOHandlerSocketOpenSSL() {
  // The session says goodbye over the socket, which the base class closes afterwards.
  fSSLSocket.reset();
  fSSLContext.reset();
}

// Context and session are not copied; the clone builds its own from the copied options when it
// connects.
std::unique_ptr<TIdSSLIOHandlerSocketBase> TIdSSLIOHandlerSocketOpenSSL::Clone() const {
  auto copy = std::make_unique<TIdSSLIOHandlerSocketOpenSSL>();
  copy->SSLOptions().Assign(SSLOptions());
  copy->OnStatusInfo = OnStatusInfo;
  copy->OnStatusInfoEx = OnStatusInfoEx;
  copy->OnGetPassword = OnGetPassword;
  copy->OnGetPasswordEx = OnGetPasswordEx;
  copy->OnVerifyPeer = OnVerifyPeer;
  copy->OnBeforeConnect = OnBeforeConnect;
  return copy;
}

// No session exists during the TCP connect, so whatever the base class transfers then must go in
// the clear. The caller's setting is restored on failure too.
void TIdSSLIOHandlerSocketOpenSSL::ConnectSocket() {
  const bool saved = fPassThrough;
  fPassThrough = true;
  try {
    TIdIOHandlerStack::ConnectSocket();
  } catch (...) {
    fPassThrough = saved;
    throw;
  }
  fPassThrough = saved;
  // Comes before StartSSL so that the callback can still change SSLOptions, which
  // PrepareTlsContext reads when it builds the context.
  DoBeforeConnect();
  StartSSL();
}

void TIdSSLIOHandlerSocketOpenSSL::DoBeforeConnect() {
  if (OnBeforeConnect) OnBeforeConnect(*this);
}

// With pass-through on, a missing library leaves fSSLContext empty, and the error comes up when
// SetPassThrough(false) is called on the connection.
void TIdSSLIOHandlerSocketOpenSSL::StartSSL() {
  try {
    PrepareTlsContext();
  } catch (const EIdOSSLCouldNotLoadSSLLibrary&) {
    // Explicit TLS may find out later whether the peer wants TLS at all.
    if (!fPassThrough) throw;
  }
  if (!fPassThrough) OpenTlsSession();
}

void TIdSSLIOHandlerSocketOpenSSL::PrepareTlsContext() {
  if (fSSLContext) return;
  auto context = std::make_unique<TIdSSLContext>();
  const TIdSSLOptions& options = *fxSSLOptions;
  context->SetRootCertFile(options.RootCertFile());
  context->SetCertFile(options.CertFile());
  context->SetKeyFile(options.KeyFile());
  context->SetDHParamsFile(options.DHParamsFile());
  context->SetVerifyDepth(options.VerifyDepth());
  context->SetVerifyMode(options.VerifyMode());
  context->SetVerifyDirs(options.VerifyDirs());
  context->SetCipherList(options.CipherList());
  // Whether a callback is present is read here once; one assigned later does not change this flag
  // while the context lives.
  context->SetVerifyOn(bool(OnVerifyPeer));
  context->SetStatusInfoOn(bool(OnStatusInfo) || bool(OnStatusInfoEx));
  context->SetMethod(options.Method());
  context->SetSSLVersions(options.SSLVersions());
  context->SetMode(options.Mode());
  context->SetOwner(this);
  context->SetUpContext(sslCtxClient);
  // Kept only once it is complete, so that a failed set-up is redone next time.
  fSSLContext = std::move(context);
}

void TIdSSLIOHandlerSocketOpenSSL::OpenTlsSession() {
  if (!fSSLSocket) fSSLSocket = std::make_unique<TIdSSLSocket>(this);
  fSSLSocket->SetSSLContext(fSSLContext.get());
  // Set before the handshake, which could otherwise block without end on a silent peer. Any
  // positive FReadTimeout is used as it is, even one above 30000 ms.
  SetSocketTimeouts(FReadTimeout > 0 ? FReadTimeout : kIdTlsSocketTimeoutMs);
  try {
    if (fIsPeer) {
      fSSLSocket->Accept(FBinding->Handle());
    } else {
      fSSLSocket->Connect(FBinding->Handle());
    }
  } catch (...) {
    // The handshake has eaten part of whatever the peer sent, and a peer that failed it
    // is not to be talked to in the clear: the connection is over.
    Close();
    throw;
  }
  fSSLLayerClosed = false;
  fPassThrough = false;
}

void TIdSSLIOHandlerSocketOpenSSL::SetSocketTimeouts(int AMSec) {
  if (!BindingAllocated()) return;
  timeval limit{};
  // 1500 ms becomes 1 s and 500000 µs.
  limit.tv_sec = AMSec / 1000;
  limit.tv_usec = (AMSec % 1000) * 1000;
  const int handle = FBinding->Handle();
  setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// Setting the current value again does nothing, so it cannot start a second handshake. Without a
// connection only the flag changes, and ConnectSocket does the handshake later. If the handshake
// throws, the final assignment is not reached.
void TIdSSLIOHandlerSocketOpenSSL::SetPassThrough(bool AValue) {
  if (fPassThrough == AValue) return;
  if (!AValue) {
    if (BindingAllocated()) {
      if (!fSSLContext) throw EIdOSSLCouldNotLoadSSLLibrary(u"Could not load SSL library.");
      OpenTlsSession();
    }
  } else {
    SetSocketTimeouts(0);
  }
  fPassThrough = AValue;
}

// The closing alert needs the open socket, so the session goes first and the socket last. Dropping
// the context makes the next connect read the options afresh; a handler on the accepting side
// keeps it.
void TIdSSLIOHandlerSocketOpenSSL::Close() {
  fSSLSocket.reset();
  fSSLLayerClosed = true;
  if (!fIsPeer) fSSLContext.reset();
  TIdIOHandlerStack::Close();
}

// The socket can be empty while the session still holds data: if a 100-byte record arrives and 40
// bytes are read, the other 60 wait in the session, and watching the socket alone would miss them.
bool TIdSSLIOHandlerSocketOpenSSL::Readable(int AMSec) {
  if (!fPassThrough && fSSLSocket && fSSLSocket->Pending() > 0) return true;
  return TIdIOHandlerStack::Readable(AMSec);
}

// Without a session the result is 0, the same as for a closed peer.
int TIdSSLIOHandlerSocketOpenSSL::RecvEnc(TIdBytes& VBuffer) {
  return fSSLSocket ? fSSLSocket->Recv(VBuffer) : 0;
}

int TIdSSLIOHandlerSocketOpenSSL::SendEnc(const TIdBytes& ABuffer, int AOffset, int ALength) {
  return fSSLSocket ? fSSLSocket->Send(ABuffer, AOffset, ALength) : 0;
}

// Works from the recorded failure, not from AResult, while TLS is active. System-call errors other
// than time-outs are handled by errno; the rest, time-outs included, go to RaiseTlsFailure.
int TIdSSLIOHandlerSocketOpenSSL::TranslateTransportError(int AResult) {
  if (fPassThrough || !fSSLSocket) return TIdIOHandlerStack::TranslateTransportError(AResult);
  const TIdTlsFailure& failure = fSSLSocket->LastFailure();
  if (failure.ErrorCode == SSL_ERROR_NONE) return 0;
  if (failure.ErrorCode == SSL_ERROR_SYSCALL && failure.SavedErrno != 0 &&
      !IsTlsSocketTimeout(failure)) {
    ERR_clear_error();
    const int code = SocketErrorFromErrno(failure.SavedErrno);
    if (PeerIsGone(code)) return code;
    RaiseSocketError(code);
  }
  RaiseTlsFailure<EIdOpenSSLAPISSLError>(failure);
}

void TIdSSLIOHandlerSocketOpenSSL::RaiseTransportError(int AErrorCode) {
  if (fPassThrough || PeerIsGone(AErrorCode)) TIdIOHandlerStack::RaiseTransportError(AErrorCode);
  SSL* session = fSSLSocket ? fSSLSocket->Session() : nullptr;
  const int category = session ? SSL_get_error(session, AErrorCode) : SSL_ERROR_NONE;
  RaiseTlsFailure<EIdOpenSSLAPISSLError>(TIdTlsFailure{category, AErrorCode, 0});
}

// The extended callback wins when both are set; its false says the password is for reading, not
// writing. A false result means nobody was there to ask.
bool TIdSSLIOHandlerSocketOpenSSL::GetPassword(std::u16string& VPassword) {
  if (OnGetPasswordEx) {
    OnGetPasswordEx(VPassword, false);
    return true;
  }
  if (OnGetPassword) {
    OnGetPassword(VPassword);
    return true;
  }
  return false;
}

// For an alert ARet holds the alert code, which gives separate texts for type and message.
// Otherwise both are the state text. Both callbacks run if both are set.
void TIdSSLIOHandlerSocketOpenSSL::StatusInfo(const SSL* ASSL, int AWhere, int ARet) {
  std::u16string type = FromUtf8(SSL_state_string_long(ASSL));
  std::u16string message = type;
  if (AWhere & SSL_CB_ALERT) {
    type = FromUtf8(SSL_alert_type_string_long(ARet));
    message = FromUtf8(SSL_alert_desc_string_long(ARet));
  }
  if (OnStatusInfo) OnStatusInfo(message);
  if (OnStatusInfoEx) OnStatusInfoEx(ASSL, AWhere, ARet, type, message);
}

// A callback's answer replaces the library's verdict in either direction; without one AOk stands.
bool TIdSSLIOHandlerSocketOpenSSL::VerifyPeer(X509* ACertificate, bool AOk, int ADepth,
                                              int AError) {
  return OnVerifyPeer ? OnVerifyPeer(ACertificate, AOk, ADepth, AError) : AOk;
}

}  // namespace quillet
