/*
 * Keeps the connection settings in the client and pushes them into whichever I/O handler is
 * current. The target, time-outs and transfer floor reach an existing handler as soon as they are
 * set, while the bound address, the socket flags and the hooks wait for CopySettingsTo. That runs
 * when a handler is assigned and again at the start of a connection attempt.
 */
#include "net/tcp_client.h"

namespace quillet::net {

void TcpClientBase::Connect() {
  // These checks come before the try block, so a refused call leaves the current handler as it
  // was.
  if (Connected()) throw AlreadyConnectedError(u"Already connected.");
  if (host_.empty()) throw HostRequiredError(u"");
  if (port_ == 0) throw PortRequiredError(u"");
  if (io_handler_ == nullptr) CreateIOHandler();
  try {
    // Picks up settings changed since the handler was assigned, such as SetBoundPort, which stores
    // its value in the client alone.
    CopySettingsTo(*io_handler_);
    io_handler_->Open();
    if (intercept_ != nullptr) intercept_->Connect();
    // This is inside the try block, so an exception from on_connected also closes the connection
    // and fails the Connect.
    DoOnConnected();
  } catch (...) {
    try {
      io_handler_->Close();
    } catch (...) {
      // The connect error is the one the caller needs to see.
    }
    // A handler made for this attempt goes with it, so the next Connect starts afresh.
    if (ManagedIOHandler()) TcpConnection::SetIOHandler(nullptr);
    // The inner handler has finished by now, so this rethrows the connect error and not one from
    // Close.
    throw;
  }
}

void TcpClientBase::Connect(const std::u16string& host) {
  SetHost(host);
  Connect();
}

void TcpClientBase::Connect(const std::u16string& host, uint16_t port) {
  SetHost(host);
  SetPort(port);
  Connect();
}

void TcpClientBase::SetIOHandler(IoHandler* value) {
  TcpConnection::SetIOHandler(value);
  // The client's values replace those the new handler came with.
  if (io_handler_ != nullptr) CopySettingsTo(*io_handler_);
}

void TcpClientBase::SetHost(const std::u16string& value) {
  host_ = value;
  if (io_handler_ != nullptr) io_handler_->SetHost(value);
}

void TcpClientBase::SetPort(uint16_t value) {
  port_ = value;
  if (io_handler_ != nullptr) io_handler_->SetPort(value);
}

void TcpClientBase::SetConnectTimeout(int value) {
  connect_timeout_ = value;
  if (io_handler_ != nullptr) io_handler_->SetConnectTimeout(value);
}

void TcpClientBase::SetReadTimeout(int value) {
  read_timeout_ = value;
  if (io_handler_ != nullptr) io_handler_->SetReadTimeout(value);
}

void TcpClientBase::SetTransferFloor(const net::TransferFloor& value) {
  transfer_floor_ = value;
  if (io_handler_ != nullptr) io_handler_->SetTransferFloor(value);
}

void TcpClientBase::DoOnConnected() {
  if (on_connected) on_connected();
}

void TcpClientBase::CopySettingsTo(IoHandler& handler) {
  handler.SetPort(port_);
  handler.SetHost(host_);
  handler.SetConnectTimeout(connect_timeout_);
  handler.SetReadTimeout(read_timeout_);
  handler.SetTransferFloor(transfer_floor_);
  SocketIoHandler* socket = handler.AsSocketHandler();
  // A handler that is not a socket handler takes just the general settings above.
  if (socket == nullptr) return;
  socket->SetBoundIP(bound_ip_);
  socket->SetBoundPort(bound_port_);
  socket->SetBoundPortMin(bound_port_min_);
  socket->SetBoundPortMax(bound_port_max_);
  socket->SetReuseSocket(reuse_socket_);
  socket->SetUseNagle(use_nagle_);
  // Hooks set on the handler itself stay unless the client has its own.
  if (on_before_bind) socket->on_before_bind = on_before_bind;
  if (on_socket_allocated) socket->on_socket_allocated = on_socket_allocated;
  if (on_after_bind) socket->on_after_bind = on_after_bind;
}

}  // namespace quillet::net
