// The TCP client: holds the target and the time-outs, makes a plain socket handler when
// none is assigned, and opens the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/socket_io_handler.h"
#include "net/tcp_connection.h"

namespace quillet::net {

QUILLET_DECLARE_EXCEPTION(AlreadyConnectedError, Error);
QUILLET_DECLARE_EXCEPTION(HostRequiredError, Error);
QUILLET_DECLARE_EXCEPTION(PortRequiredError, Error);

class TcpClientBase : public TcpConnection {
 public:
  TcpClientBase() = default;

  // Opens the connection to Host:Port, making a managed StackIoHandler when no handler
  // is assigned. Raises AlreadyConnectedError "Already connected.", HostRequiredError and
  // PortRequiredError (empty messages), and the handler's connect errors; after a failure
  // the handler is closed and a managed one is gone.
  virtual void Connect();
  void Connect(const std::u16string& host);
  void Connect(const std::u16string& host, uint16_t port);

  // Assigning a handler copies Host, Port, the time-outs and the socket settings into it.
  using TcpConnection::SetIOHandler;
  void SetIOHandler(IoHandler* value) override;

  // The setters of Host, Port and the time-outs update the current handler as well.
  const std::u16string& Host() const { return host_; }
  virtual void SetHost(const std::u16string& value);
  // A 16-bit port: a wider number is stored modulo 65536.
  uint16_t Port() const { return port_; }
  virtual void SetPort(uint16_t value);
  // Milliseconds; 0: the system's own connect attempt, -1: until the connect ends.
  int ConnectTimeout() const { return connect_timeout_; }
  void SetConnectTimeout(int value);
  // Milliseconds for one wait for data; -1 and 0: no limit.
  int ReadTimeout() const { return read_timeout_; }
  void SetReadTimeout(int value);
  const net::TransferFloor& TransferFloor() const { return transfer_floor_; }
  void SetTransferFloor(const net::TransferFloor& value);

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

  SocketIoHandler::Hook on_before_bind;
  SocketIoHandler::Hook on_socket_allocated;
  SocketIoHandler::Hook on_after_bind;
  // Called once the connection is up.
  std::function<void()> on_connected;

 protected:
  virtual void DoOnConnected();
  // Copies the target, the time-outs and, for a socket handler, the socket settings.
  void CopySettingsTo(IoHandler& handler);

  std::u16string host_;
  uint16_t port_ = 0;
  int connect_timeout_ = 0;
  int read_timeout_ = -1;
  net::TransferFloor transfer_floor_;
  std::u16string bound_ip_;
  int bound_port_ = 0;
  int bound_port_min_ = 0;
  int bound_port_max_ = 0;
  bool reuse_socket_ = false;
  bool use_nagle_ = true;
};

// The published form of the client.
class TcpClient : public TcpClientBase {};

}  // namespace quillet::net
