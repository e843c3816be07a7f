// The socket I/O handlers: SocketIoHandler holds the socket binding and the settings
// the client copies in at connect; StackIoHandler supplies the transport over plain
// TCP. The TLS handler derives from StackIoHandler and changes only how bytes cross.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/io_handler.h"
#include "net/socket_handle.h"

namespace quillet::net {

QUILLET_DECLARE_EXCEPTION(ConnectTimeoutError, Error, ErrorKind::kTransport);
QUILLET_DECLARE_EXCEPTION(ConnectError, Error, ErrorKind::kTransport);

class SocketIoHandler : public IoHandler {
 public:
  using Hook = std::function<void()>;

  SocketIoHandler() = default;
  ~SocketIoHandler() override;

  SocketIoHandler* AsSocketHandler() override { return this; }

  // Clears the handler (IoHandler::Open), starts a fresh binding and, when Host and
  // Port are set, connects. Raises the errors of ConnectSocket.
  void Open() override;
  // Closes the socket (the peer sees an orderly end), then marks the handler closed; the
  // input buffer keeps what was received.
  void Close() override;

  // The binding of the current connection; none before the first Open.
  SocketHandle* Binding() const { return binding_.get(); }
  bool BindingAllocated() const { return binding_ && binding_->HandleAllocated(); }

  // Local address and port, or port range, to bind to; empty and 0 mean any.
  const std::u16string& BoundIP() const { return bound_ip_; }
  void SetBoundIP(const std::u16string& value) { bound_ip_ = value; }
  int BoundPort() const { return bound_port_; }
  void SetBoundPort(int value) { bound_port_ = value; }
  int BoundPortMin() const { return bound_port_min_; }
  void SetBoundPortMin(int value) { bound_port_min_ = value; }
  int BoundPortMax() const { return bound_port_max_; }
  void SetBoundPortMax(int value) { bound_port_max_ = value; }
  bool ReuseSocket() const { return reuse_socket_; }
  void SetReuseSocket(bool value) { reuse_socket_ = value; }
  bool UseNagle() const { return use_nagle_; }
  void SetUseNagle(bool value) { use_nagle_ = value; }

  // Hooks around binding; none is assigned in this program. (Transparent proxies are not
  // supported: nothing here connects through one.)
  Hook on_before_bind;
  Hook on_socket_allocated;
  Hook on_after_bind;

 protected:
  // Allocates, binds and connects the socket to Host:Port.
  virtual void ConnectSocket() = 0;
  void DoBeforeBind();
  void DoSocketAllocated();
  void DoAfterBind();

  std::unique_ptr<SocketHandle> binding_;
  std::u16string bound_ip_;
  int bound_port_ = 0;
  int bound_port_min_ = 0;
  int bound_port_max_ = 0;
  bool reuse_socket_ = false;
  bool use_nagle_ = true;
};

class StackIoHandler : public SocketIoHandler {
 public:
  // Polls without waiting (moving arrived bytes in and noticing a closed peer); true while
  // unread input remains or the socket is open and the peer has not closed.
  bool Connected() override;
  // After the peer closed, closes a socket still allocated. Raises
  // ConnectionClosedGracefullyError "Connection Closed Gracefully." when the connection is lost,
  // raising is asked for, and ignore_buffer is set or nothing is buffered.
  void CheckForDisconnect(bool raise_exception_if_disconnected = true,
                          bool ignore_buffer = false) override;
  // Waits up to AMSec for data (negative: no limit). Raises ConnectionClosedGracefullyError when
  // no socket is allocated.
  bool Readable(int m_sec = kTimeoutInfinite) override;

 protected:
  // Resolves Host to its IPv4 and IPv6 addresses and tries each in turn until one connects,
  // each with a socket of its family and the whole ConnectTimeout. Raises the lookup's
  // SocketError, the last address's SocketError, ConnectTimeoutError "Connect timed out."
  // or ConnectError, and StoppedError at once on a stop request.
  void ConnectSocket() override;

  int TransportRead(Bytes& buffer) override;
  int TransportWrite(const Bytes& buffer, int offset, int length) override;
  bool TransportAvailable() override;
  // Returns 10053, 10054 and 10058 (the peer is gone); raises any other socket error.
  int TranslateTransportError(int result) override;
  [[noreturn]] void RaiseTransportError(int error_code) override;

 private:
  // Binds a socket for the address and connects it, directly when ConnectTimeout is 0 and on
  // a connect thread otherwise.
  void ConnectTo(const HostAddress& address);
  void ConnectWithThread();
};

// Makes StackIoHandler the class of IoHandler::MakeDefaultIOHandler. Run once at
// start-up, before any client connects.
void RegisterDefaultIOHandlerStack();

}  // namespace quillet::net
