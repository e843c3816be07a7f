/*
 * Opens, connects, polls and closes a TCP socket on behalf of the buffered reader and writer in
 * the base handler. Open prepares the binding and, once host and port are set, calls
 * ConnectSocket, which allocates, binds and connects, either on the calling thread or on a helper
 * thread when a connect time-out is set. The transport methods then pass reads, writes and error
 * codes between the base class and the binding. Both layers share the binding and the
 * closed-gracefully flag, which CheckForDisconnect turns into a released socket.
 */
#include "net/io_handler_socket.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "net/tick_count.h"

namespace quillet {

namespace {

// The caller of a connect with a time-out looks at the clock this often.
constexpr int kConnectWaitStepMs = 125;

// Runs one blocking connect of a binding; the caller waits for it and may abort it by
// shutting the socket down.
class TIdConnectThread {
 public:
  explicit TIdConnectThread(TIdSocketHandle& ABinding)
      : FBinding(ABinding), FThread([this] { Run(); }) {}
  // Joining here keeps the binding reference and the result fields alive until Run has finished,
  // even when the caller leaves by an exception.
  ~TIdConnectThread() { Join(); }
  TIdConnectThread(const TIdConnectThread&) = delete;
  TIdConnectThread& operator=(const TIdConnectThread&) = delete;

  // Whether the connect ended within AMSec milliseconds.
  bool WaitFor(int AMSec) {
    // The predicate guards against spurious wake-ups and against a connect that ended before the
    // wait began; with 0 this is a plain poll of FDone.
    std::unique_lock<std::mutex> lock(FLock);
    return FDoneSignal.wait_for(lock, std::chrono::milliseconds(AMSec), [this] { return FDone; });
  }
  void Join() {
    if (FThread.joinable()) FThread.join();
  }
  // Valid after Join.
  bool Failed() const { return FFailed; }
  int ErrorCode() const { return FErrorCode; }
  const std::u16string& ErrorMessage() const { return FErrorMessage; }

 private:
  // An exception leaving a thread function would terminate the process, so failures are stored for
  // the caller to rethrow. Code 0 marks a failure without a socket error number.
  void Run() {
    try {
      FBinding.Connect();
    } catch (const EIdSocketError& e) {
      Fail(e.LastError(), e.Message());
    } catch (const EIdException& e) {
      Fail(0, e.Message());
    } catch (const std::exception& e) {
      Fail(0, FromUtf8(e.what()));
    }
    std::lock_guard<std::mutex> lock(FLock);
    FDone = true;
    FDoneSignal.notify_all();
  }
  void Fail(int ACode, std::u16string AMessage) {
    FFailed = true;
    FErrorCode = ACode;
    FErrorMessage = std::move(AMessage);
  }

  TIdSocketHandle& FBinding;
  std::mutex FLock;
  std::condition_variable FDoneSignal;
  bool FDone = false;
  bool FFailed = false;
  int FErrorCode = 0;
  std::u16string FErrorMessage;
  std::thread FThread;  // last: starts once everything above exists
};

}  // namespace

// --- TIdIOHandlerSocket ---

TIdIOHandlerSocket::~TIdIOHandlerSocket() {
  if (FBinding) FBinding->CloseSocket();
}

// The base call comes first because it clears old input and marks the handler open. A binding from
// an earlier connection is reset and reused. Without a host or a positive port, no connection is
// attempted.
void TIdIOHandlerSocket::Open() {
  TIdIOHandler::Open();
  if (FBinding) {
    FBinding->Reset();
  } else {
    FBinding = std::make_unique<TIdSocketHandle>();
  }
  FBinding->SetClientPortRange(FBoundPortMin, FBoundPortMax);
  if (!FHost.empty() && FPort > 0) ConnectSocket();
}

void TIdIOHandlerSocket::Close() {
  if (FBinding) FBinding->CloseSocket();
  TIdIOHandler::Close();
}

void TIdIOHandlerSocket::DoBeforeBind() {
  if (OnBeforeBind) OnBeforeBind();
}

void TIdIOHandlerSocket::DoSocketAllocated() {
  if (OnSocketAllocated) OnSocketAllocated();
}

void TIdIOHandlerSocket::DoAfterBind() {
  if (OnAfterBind) OnAfterBind();
}

// --- TIdIOHandlerStack ---

void TIdIOHandlerStack::ConnectSocket() {
  DoBeforeBind();
  FBinding->SetIPVersion(FIPVersion);
  FBinding->AllocateSocket();
  DoSocketAllocated();
  FBinding->SetIP(FBoundIP);
  FBinding->SetPort(FBoundPort);
  FBinding->SetClientPortRange(FBoundPortMin, FBoundPortMax);
  if (FReuseSocket) FBinding->SetReuseAddress(true);
  FBinding->Bind();
  if (!FUseNagle) FBinding->SetNoDelay(true);
  DoAfterBind();

  // The host is resolved on the calling thread before the clock for the connect time-out starts.
  FBinding->SetPeer(TIdSocketHandle::ResolveHost(FHost), FPort);
  // Zero blocks in this thread; a negative value uses the helper thread but waits without a
  // deadline.
  if (FConnectTimeout == 0) {
    FBinding->Connect();
  } else {
    ConnectWithThread();
  }
}

void TIdIOHandlerStack::ConnectWithThread() {
  TIdConnectThread thread(*FBinding);
  const uint32_t start = Ticks();
  bool done = false;
  while (!done) {
    int step = kConnectWaitStepMs;
    if (FConnectTimeout > 0) {
      uint32_t elapsed = TicksSince(start);
      if (elapsed >= uint32_t(FConnectTimeout)) break;
      // The last wait is shortened to end at the deadline: a time-out of 300 waits about 125, 125
      // and then 50 ms.
      step = std::min(kConnectWaitStepMs, FConnectTimeout - int(elapsed));
    }
    done = thread.WaitFor(step);
  }
  // The extra poll accepts a connect that finished just as the deadline passed.
  if (!done && !thread.WaitFor(0)) {
    // Shutting the socket down ends the attempt; the handle is released only once the
    // thread has let go of it.
    FBinding->AbortConnect();
    thread.Join();
    Close();
    throw EIdConnectTimeout(u"Connect timed out.");
  }
  thread.Join();
  if (!thread.Failed()) return;
  int code = thread.ErrorCode();
  // Code 0 and the two bad-handle codes carry no useful socket error, so they end as the general
  // connect exception with the message alone.
  if (code != 0 && code != Id_WSAEBADF && code != Id_WSAENOTSOCK) {
    throw EIdSocketError(code, thread.ErrorMessage());
  }
  throw EIdConnectException(thread.ErrorMessage());
}

bool TIdIOHandlerStack::Connected() {
  // A zero-wait read lets a peer's close be noticed now; unread input still counts as connected
  // afterwards.
  FillInputBuffer(false, 0, false);
  CheckForDisconnect(false);
  return !InputBufferIsEmpty() || (BindingAllocated() && FOpened && !FClosedGracefully);
}

void TIdIOHandlerStack::CheckForDisconnect(bool ARaiseExceptionIfDisconnected, bool AIgnoreBuffer) {
  bool lost = !BindingAllocated();
  if (FClosedGracefully) {
    // Closing keeps the input buffer, so the test below can hold back the exception while unread
    // data remains.
    if (BindingAllocated()) Close();
    lost = true;
  }
  if (lost && ARaiseExceptionIfDisconnected && (AIgnoreBuffer || InputBufferIsEmpty())) {
    throw EIdConnClosedGracefully(u"Connection Closed Gracefully.");
  }
}

bool TIdIOHandlerStack::Readable(int AMSec) {
  if (!BindingAllocated()) throw EIdConnClosedGracefully(u"Connection Closed Gracefully.");
  // Every negative value, including kTimeoutInfinite (-2), becomes -1 for Select.
  return FBinding->Select(AMSec < 0 ? -1 : AMSec);
}

int TIdIOHandlerStack::TransportRead(TIdBytes& VBuffer) {
  return FBinding->Receive(VBuffer.data(), int(VBuffer.size()));
}

int TIdIOHandlerStack::TransportWrite(const TIdBytes& ABuffer, int AOffset, int ALength) {
  return FBinding->Send(ABuffer.data() + AOffset, ALength);
}

bool TIdIOHandlerStack::TransportAvailable() {
  return BindingAllocated();
}

int TIdIOHandlerStack::TranslateTransportError(int /*AResult*/) {
  int code = FBinding ? FBinding->LastError() : Id_WSAENOTSOCK;
  // These codes mean the connection was ended, so they are returned to the caller instead of
  // raised here.
  if (code == Id_WSAECONNABORTED || code == Id_WSAECONNRESET || code == Id_WSAESHUTDOWN) {
    return code;
  }
  // Any other failure leaves the socket unusable; the handler closes it before this error
  // reaches the caller, so that Connected turns false and the next Connect starts afresh.
  RaiseSocketError(code);
}

void TIdIOHandlerStack::RaiseTransportError(int AErrorCode) {
  RaiseSocketError(AErrorCode);
}

void RegisterDefaultIOHandlerStack() {
  TIdIOHandler::SetDefaultClass([] { return std::make_unique<TIdIOHandlerStack>(); });
}

}  // namespace quillet
