// One TCP socket and its binding: the handle, local and peer address and port, and the
// blocking calls the socket handlers make on it. Failures raise the numbered socket errors.
#pragma once

#include <cstdint>
#include <string>

#include "net/host_addresses.h"
#include "net/socket_errors.h"

namespace quillet::net {

class SocketHandle {
 public:
  SocketHandle() = default;
  ~SocketHandle();
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;

  // A TCP stream socket of the family IPVersion.
  void AllocateSocket();
  bool HandleAllocated() const { return handle_ >= 0; }
  int Handle() const { return handle_; }
  // Shuts down the sending direction (so the peer sees an orderly end) and closes.
  void CloseSocket();
  // Ends a connect under way on another thread without releasing the handle.
  void AbortConnect();
  // Closes the socket and forgets the addresses; the settings stay.
  void Reset();

  // Blocking connect to PeerIP:PeerPort from any local address and an ephemeral port;
  // sets IP and Port from the socket.
  void Connect();

  // One recv or send: the count, or -1 with LastError() holding the socket error number.
  int Receive(uint8_t* buffer, int count);
  int Send(const uint8_t* buffer, int count);
  // Socket error number of the last failed Receive or Send.
  int LastError() const { return last_error_; }
  // Waits until the socket is readable (or at end of stream, or failed); a negative time
  // waits without limit. Raises the socket error when the wait itself fails.
  bool Select(int m_sec);
  // Waits until the socket takes more bytes to send (or failed), as Select.
  bool WaitWritable(int m_sec);

  // The family of the socket; IP and PeerIP are numeric texts of that family.
  IpVersion IPVersion() const { return ip_version_; }
  void SetIPVersion(IpVersion value) { ip_version_ = value; }
  const std::u16string& IP() const { return ip_; }
  int Port() const { return port_; }
  const std::u16string& PeerIP() const { return peer_ip_; }
  int PeerPort() const { return peer_port_; }
  void SetPeer(const std::u16string& ip, int port) {
    peer_ip_ = ip;
    peer_port_ = port;
  }

 private:
  int handle_ = -1;
  int last_error_ = 0;
  IpVersion ip_version_ = IpVersion::kIpV4;
  std::u16string ip_;
  int port_ = 0;
  std::u16string peer_ip_;
  int peer_port_ = 0;
};

}  // namespace quillet::net
