#include "net/socket_io_handler.h"

#include <fcntl.h>
#include <openssl/err.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "net/certificate_problem.h"
#include "net/stop_request.h"
#include "net/tick_count.h"

namespace quillet::net {

namespace {

// The caller of a connect with a time-out looks at the clock this often.
constexpr int kConnectWaitStepMs = 125;

// Runs one blocking connect of a binding; the caller waits for it and may abort it by
// shutting the socket down.
class ConnectThread {
 public:
  explicit ConnectThread(SocketHandle& binding) : binding_(binding), thread_([this] { Run(); }) {}
  ~ConnectThread() { Join(); }
  ConnectThread(const ConnectThread&) = delete;
  ConnectThread& operator=(const ConnectThread&) = delete;

  // Whether the connect ended within AMSec milliseconds.
  bool WaitFor(int m_sec) {
    std::unique_lock<std::mutex> lock(lock_);
    return done_signal_.wait_for(lock, std::chrono::milliseconds(m_sec), [this] { return done_; });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Valid after Join.
  bool Failed() const { return failed_; }
  int ErrorCode() const { return error_code_; }
  const std::u16string& ErrorMessage() const { return error_message_; }

 private:
  void Run() {
    try {
      binding_.Connect();
    } catch (const SocketError& e) {
      Fail(e.LastError(), e.Message());
    } catch (const Error& e) {
      Fail(0, e.Message());
    } catch (const std::exception& e) {
      Fail(0, FromUtf8(e.what()));
    }
    std::lock_guard<std::mutex> lock(lock_);
    done_ = true;
    done_signal_.notify_all();
  }
  void Fail(int code, std::u16string message) {
    failed_ = true;
    error_code_ = code;
    error_message_ = std::move(message);
  }

  SocketHandle& binding_;
  std::mutex lock_;
  std::condition_variable done_signal_;
  bool done_ = false;
  bool failed_ = false;
  int error_code_ = 0;
  std::u16string error_message_;
  std::thread thread_;  // last: starts once everything above exists
};

bool PeerIsGone(int code) {
  return code == kConnectionAborted || code == kConnectionReset || code == kSocketShutDown;
}

}  // namespace

SocketIoHandler::~SocketIoHandler() {
  // The session says goodbye over the socket before the socket closes.
  if (tls_started_) tls_->Close();
  if (binding_) binding_->CloseSocket();
}

void SocketIoHandler::Open() {
  IoHandler::Open();
  if (binding_) {
    binding_->Reset();
  } else {
    binding_ = std::make_unique<SocketHandle>();
  }
  // A new connection is plain until TLS starts on it.
  SetLayer(TransportLayer::kPlain);
  if (host_.empty() || port_ <= 0) return;
  ConnectSocket();
  if (tls_ != nullptr) StartTlsAtConnect();
}

void SocketIoHandler::Close() {
  // Only a layer that this connection used is touched: one that it never started on may
  // be gone already.
  if (tls_started_) tls_->Close();
  tls_started_ = false;
  SetLayer(TransportLayer::kPlain);
  if (binding_) binding_->CloseSocket();
  IoHandler::Close();
}

void SocketIoHandler::ConnectSocket() {
  std::vector<HostAddress> addresses;
  try {
    addresses = ResolveHost(host_, uint16_t(port_));
  } catch (Error& error) {
    error.AddContext(u"Looking up " + HostAndPort(host_, uint16_t(port_)));
    throw;
  }
  for (size_t i = 0;; ++i) {
    try {
      ConnectTo(addresses[i]);
      return;
    } catch (const StoppedError&) {
      throw;
    } catch (Error& error) {
      // Each address gets its own socket; the error of the last one is the one reported.
      binding_->CloseSocket();
      if (i + 1 == addresses.size()) {
        error.AddContext(u"Connecting to " + HostAndPort(host_, uint16_t(port_)) +
                         u" (address " + addresses[i].ip + u")");
        throw;
      }
    }
    // A direct connect does not watch for a stop request; the next attempt must not start.
    CheckStopRequest();
  }
}

void SocketIoHandler::ConnectTo(const HostAddress& address) {
  binding_->SetIPVersion(address.version);
  binding_->AllocateSocket();
  binding_->SetPeer(address.ip, address.port);
  if (connect_timeout_ == 0) {
    binding_->Connect();
  } else {
    ConnectWithThread();
  }
}

void SocketIoHandler::ConnectWithThread() {
  ConnectThread thread(*binding_);
  const uint32_t start = Ticks();
  bool done = false;
  while (!done) {
    int step = kConnectWaitStepMs;
    if (connect_timeout_ > 0) {
      uint32_t elapsed = TicksSince(start);
      if (elapsed >= uint32_t(connect_timeout_)) break;
      step = std::min(kConnectWaitStepMs, connect_timeout_ - int(elapsed));
    }
    done = thread.WaitFor(step);
    if (!done && StopRequested()) break;
  }
  if (!done && !thread.WaitFor(0)) {
    // Shutting the socket down ends the attempt; the handle is released only once the
    // thread has let go of it.
    binding_->AbortConnect();
    thread.Join();
    binding_->CloseSocket();
    CheckStopRequest();
    throw ConnectTimeoutError(u"Connect timed out.");
  }
  thread.Join();
  if (!thread.Failed()) return;
  int code = thread.ErrorCode();
  if (code != 0 && code != kBadFileDescriptor && code != kNotASocket) {
    throw SocketError(code, thread.ErrorMessage());
  }
  throw ConnectError(thread.ErrorMessage());
}

// --- TLS over the connected socket ---

void SocketIoHandler::SetTls(TlsLayer* value) {
  if (value == tls_) return;
  if (tls_started_) Close();
  tls_ = value;
}

void SocketIoHandler::StartTlsAtConnect() {
  tls_started_ = true;
  const bool at_connect = tls_->StartMode() == TlsStart::kAtConnect;
  try {
    tls_->PrepareContext();
  } catch (const TlsLibraryLoadError&) {
    // Explicit TLS may find out later whether the peer wants TLS at all; StartTls raises
    // then.
    if (at_connect) throw;
  }
  if (at_connect) OpenTlsSession();
}

void SocketIoHandler::StartTls() {
  if (layer_ == TransportLayer::kTls || !BindingAllocated()) return;
  if (tls_ == nullptr || tls_->Context() == nullptr) {
    throw TlsLibraryLoadError(u"Could not load SSL library.");
  }
  OpenTlsSession();
}

void SocketIoHandler::OpenTlsSession() {
  MakeSocketNonBlocking();
  try {
    tls_->Start(binding_->Handle(), host_, [this](bool for_write) {
      return WaitForSocket(for_write);
    });
  } catch (Error& error) {
    // Which server, and what was wrong with its certificate, while the session still knows.
    std::u16string where;
    if (dynamic_cast<StoppedError*>(&error) == nullptr) {
      where = u"TLS handshake with " + HostAndPort(host_, uint16_t(port_));
      const TlsSession* session = tls_->Session();
      const std::u16string certificate =
          CertificateProblemText(session ? session->Session() : nullptr, BareHost(host_));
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

void SocketIoHandler::MakeSocketNonBlocking() {
  if (!BindingAllocated()) return;
  const int handle = binding_->Handle();
  const int flags = ::fcntl(handle, F_GETFL);
  if (flags >= 0) ::fcntl(handle, F_SETFL, flags | O_NONBLOCK);
}

bool SocketIoHandler::WaitForSocket(bool for_write) {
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

// --- state and readiness ---

bool SocketIoHandler::Connected() {
  FillInputBuffer(false, 0, false);
  CheckForDisconnect(false);
  return !InputBufferIsEmpty() || (BindingAllocated() && State() == ConnectionState::kOpen);
}

void SocketIoHandler::CheckForDisconnect(bool raise_exception_if_disconnected, bool ignore_buffer) {
  bool lost = !BindingAllocated();
  if (ClosedGracefully()) {
    if (BindingAllocated()) Close();
    lost = true;
  }
  if (lost && raise_exception_if_disconnected && (ignore_buffer || InputBufferIsEmpty())) {
    throw ConnectionClosedGracefullyError(u"Connection Closed Gracefully.");
  }
}

bool SocketIoHandler::PlainReadable(int m_sec) {
  if (!BindingAllocated()) throw ConnectionClosedGracefullyError(u"Connection Closed Gracefully.");
  return binding_->Select(m_sec < 0 ? -1 : m_sec);
}

bool SocketIoHandler::Readable(int m_sec) {
  if (layer_ != TransportLayer::kTls) return PlainReadable(m_sec);
  TlsSession& session = *tls_->Session();
  // Decrypted bytes, or a whole record that the library holds or the socket has waiting:
  // no need to ask the socket first. Only when there is nothing does the wait begin; a
  // record that has only begun to arrive is waited for by the read itself.
  if (session.Pending() > 0) return true;
  // A client faster than its server finds the socket empty after most records: the wait
  // is due then, and asking the socket once more first would cost a call for nothing. A
  // check without a wait still asks, as only the session can tell a record of application
  // data from one that carries none (a session ticket).
  if (m_sec != 0 && session.Drained()) return PlainReadable(m_sec);
  if (session.ReadableNow()) return true;
  return m_sec != 0 && PlainReadable(m_sec);
}

// --- transport ---

int SocketIoHandler::TransportRead(Bytes& buffer) {
  if (layer_ == TransportLayer::kTls) return tls_->Session()->Recv(buffer);
  return binding_->Receive(buffer.data(), int(buffer.size()));
}

int SocketIoHandler::TransportWrite(const Bytes& buffer, int offset, int length) {
  if (layer_ == TransportLayer::kTls) return tls_->Session()->Send(buffer, offset, length);
  return binding_->Send(buffer.data() + offset, length);
}

bool SocketIoHandler::TransportAvailable() {
  return BindingAllocated();
}

int SocketIoHandler::TranslateTransportError(int /*result*/) {
  if (layer_ == TransportLayer::kTls) {
    const TlsFailure& failure = tls_->Session()->LastFailure();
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
  int code = binding_ ? binding_->LastError() : kNotASocket;
  if (PeerIsGone(code)) return code;
  // Any other failure leaves the socket unusable; the handler closes it before this error
  // reaches the caller, so that Connected turns false and the next Connect starts afresh.
  RaiseSocketError(code);
}

void SocketIoHandler::RaiseTransportError(int error_code) {
  if (layer_ == TransportLayer::kPlain || PeerIsGone(error_code)) RaiseSocketError(error_code);
  SSL* session = tls_->Session() ? tls_->Session()->Session() : nullptr;
  const int category = session ? SSL_get_error(session, error_code) : SSL_ERROR_NONE;
  RaiseTlsFailure<OpenSslSslError>(TlsFailure{category, error_code, 0});
}

}  // namespace quillet::net
