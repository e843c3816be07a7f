// One TCP socket and its binding: the handle, local and peer address and port, and the
// blocking calls the socket handlers make on it. Failures raise the numbered socket errors.
#pragma once

#include <cstdint>
#include <string>

#include "net/socket_errors.h"

namespace quillet {

enum class TIdIPVersion { Id_IPv4, Id_IPv6 };
using enum TIdIPVersion;

class TIdSocketHandle {
 public:
  TIdSocketHandle() = default;
  ~TIdSocketHandle();
  TIdSocketHandle(const TIdSocketHandle&) = delete;
  TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;

  // A TCP stream socket. Only IPv4 is supported: IPv6 raises 10047.
  void AllocateSocket();
  bool HandleAllocated() const { return FHandle >= 0; }
  int Handle() const { return FHandle; }
  // Shuts down the sending direction (so the peer sees an orderly end) and closes.
  void CloseSocket();
  // Ends a connect under way on another thread without releasing the handle.
  void AbortConnect();
  // Closes the socket and forgets the addresses; the settings stay.
  void Reset();

  void SetReuseAddress(bool AValue);
  void SetNoDelay(bool AValue);
  // Binds to IP and Port, or to a port of ClientPortMin..ClientPortMax. Nothing to bind
  // (no address, no port) leaves it to connect, which picks any address and an
  // ephemeral port.
  void Bind();
  // Blocking connect to PeerIP:PeerPort; refreshes IP and Port from the socket.
  void Connect();

  // One recv or send: the count, or -1 with LastError() holding the socket error number.
  int Receive(uint8_t* ABuffer, int ACount);
  int Send(const uint8_t* ABuffer, int ACount);
  // Socket error number of the last failed Receive or Send.
  int LastError() const { return FLastError; }
  // Waits until the socket is readable (or at end of stream, or failed); a negative time
  // waits without limit. Raises the socket error when the wait itself fails.
  bool Select(int AMSec);

  // An IPv4 address for a host: a dotted address unchanged, "LOCALHOST" in any letter
  // case without a lookup, any other name through the resolver (first address). A failed
  // lookup raises its socket error (11001 "Host not found." for an unknown name).
  static std::u16string ResolveHost(const std::u16string& AHost);

  TIdIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIdIPVersion AValue) { FIPVersion = AValue; }
  const std::u16string& IP() const { return FIP; }
  void SetIP(const std::u16string& AValue) { FIP = AValue; }
  int Port() const { return FPort; }
  void SetPort(int AValue) { FPort = AValue; }
  int ClientPortMin() const { return FClientPortMin; }
  int ClientPortMax() const { return FClientPortMax; }
  void SetClientPortRange(int AMin, int AMax) {
    FClientPortMin = AMin;
    FClientPortMax = AMax;
  }
  const std::u16string& PeerIP() const { return FPeerIP; }
  int PeerPort() const { return FPeerPort; }
  void SetPeer(const std::u16string& AIP, int APort) {
    FPeerIP = AIP;
    FPeerPort = APort;
  }

 private:
  int FHandle = -1;
  int FLastError = 0;
  TIdIPVersion FIPVersion = Id_IPv4;
  std::u16string FIP;
  int FPort = 0;
  int FClientPortMin = 0;
  int FClientPortMax = 0;
  std::u16string FPeerIP;
  int FPeerPort = 0;
};

}  // namespace quillet
