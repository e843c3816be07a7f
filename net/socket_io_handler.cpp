#include "net/socket_io_handler.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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

}  // namespace

// --- SocketIoHandler ---

SocketIoHandler::~SocketIoHandler() {
  if (binding_) binding_->CloseSocket();
}

void SocketIoHandler::Open() {
  IoHandler::Open();
  if (binding_) {
    binding_->Reset();
  } else {
    binding_ = std::make_unique<SocketHandle>();
  }
  binding_->SetClientPortRange(bound_port_min_, bound_port_max_);
  if (!host_.empty() && port_ > 0) ConnectSocket();
}

void SocketIoHandler::Close() {
  if (binding_) binding_->CloseSocket();
  IoHandler::Close();
}

void SocketIoHandler::DoBeforeBind() {
  if (on_before_bind) on_before_bind();
}

void SocketIoHandler::DoSocketAllocated() {
  if (on_socket_allocated) on_socket_allocated();
}

void SocketIoHandler::DoAfterBind() {
  if (on_after_bind) on_after_bind();
}

// --- StackIoHandler ---

void StackIoHandler::ConnectSocket() {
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

void StackIoHandler::ConnectTo(const HostAddress& address) {
  DoBeforeBind();
  binding_->SetIPVersion(address.version);
  binding_->AllocateSocket();
  DoSocketAllocated();
  binding_->SetIP(bound_ip_);
  binding_->SetPort(bound_port_);
  binding_->SetClientPortRange(bound_port_min_, bound_port_max_);
  if (reuse_socket_) binding_->SetReuseAddress(true);
  binding_->Bind();
  if (!use_nagle_) binding_->SetNoDelay(true);
  DoAfterBind();

  binding_->SetPeer(address.ip, address.port);
  if (connect_timeout_ == 0) {
    binding_->Connect();
  } else {
    ConnectWithThread();
  }
}

void StackIoHandler::ConnectWithThread() {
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

bool StackIoHandler::Connected() {
  FillInputBuffer(false, 0, false);
  CheckForDisconnect(false);
  return !InputBufferIsEmpty() || (BindingAllocated() && State() == ConnectionState::kOpen);
}

void StackIoHandler::CheckForDisconnect(bool raise_exception_if_disconnected, bool ignore_buffer) {
  bool lost = !BindingAllocated();
  if (ClosedGracefully()) {
    if (BindingAllocated()) Close();
    lost = true;
  }
  if (lost && raise_exception_if_disconnected && (ignore_buffer || InputBufferIsEmpty())) {
    throw ConnectionClosedGracefullyError(u"Connection Closed Gracefully.");
  }
}

bool StackIoHandler::Readable(int m_sec) {
  if (!BindingAllocated()) throw ConnectionClosedGracefullyError(u"Connection Closed Gracefully.");
  return binding_->Select(m_sec < 0 ? -1 : m_sec);
}

int StackIoHandler::TransportRead(Bytes& buffer) {
  return binding_->Receive(buffer.data(), int(buffer.size()));
}

int StackIoHandler::TransportWrite(const Bytes& buffer, int offset, int length) {
  return binding_->Send(buffer.data() + offset, length);
}

bool StackIoHandler::TransportAvailable() {
  return BindingAllocated();
}

int StackIoHandler::TranslateTransportError(int /*result*/) {
  int code = binding_ ? binding_->LastError() : kNotASocket;
  if (code == kConnectionAborted || code == kConnectionReset || code == kSocketShutDown) {
    return code;
  }
  // Any other failure leaves the socket unusable; the handler closes it before this error
  // reaches the caller, so that Connected turns false and the next Connect starts afresh.
  RaiseSocketError(code);
}

void StackIoHandler::RaiseTransportError(int error_code) {
  RaiseSocketError(error_code);
}

void RegisterDefaultIOHandlerStack() {
  IoHandler::SetDefaultClass([] { return std::make_unique<StackIoHandler>(); });
}

}  // namespace quillet::net
