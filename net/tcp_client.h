// The TCP client: holds the target and the time-outs, makes a plain socket handler when
// none is assigned, and opens the connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/io_handler_socket.h"
#include "net/tcp_connection.h"

namespace quillet {

QUILLET_DECLARE_EXCEPTION(EIdAlreadyConnected, EIdException);
QUILLET_DECLARE_EXCEPTION(EIdHostRequired, EIdException);
QUILLET_DECLARE_EXCEPTION(EIdPortRequired, EIdException);

class TIdTCPClientCustom : public TIdTCPConnection {
 public:
  TIdTCPClientCustom() = default;

  // Opens the connection to Host:Port, making a managed TIdIOHandlerStack when no handler
  // is assigned. Raises EIdAlreadyConnected "Already connected.", EIdHostRequired and
  // EIdPortRequired (empty messages), and the handler's connect errors; after a failure
  // the handler is closed and a managed one is gone.
  virtual void Connect();
  void Connect(const std::u16string& AHost);
  void Connect(const std::u16string& AHost, uint16_t APort);

  // Assigning a handler copies Host, Port, the time-outs and the socket settings into it.
  using TIdTCPConnection::SetIOHandler;
  void SetIOHandler(TIdIOHandler* AValue) override;

  // The setters of Host, Port and the time-outs update the current handler as well.
  const std::u16string& Host() const { return FHost; }
  virtual void SetHost(const std::u16string& AValue);
  // A 16-bit port: a wider number is stored modulo 65536.
  uint16_t Port() const { return FPort; }
  virtual void SetPort(uint16_t AValue);
  // Milliseconds; 0: the system's own connect attempt, -1: until the connect ends.
  int ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int AValue);
  // Milliseconds for one wait for data; -1 and 0: no limit.
  int ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int AValue);

  const std::u16string& BoundIP() const { return FBoundIP; }
  void SetBoundIP(const std::u16string& AValue) { FBoundIP = AValue; }
  int BoundPort() const { return FBoundPort; }
  void SetBoundPort(int AValue) { FBoundPort = AValue; }
  int BoundPortMin() const { return FBoundPortMin; }
  void SetBoundPortMin(int AValue) { FBoundPortMin = AValue; }
  int BoundPortMax() const { return FBoundPortMax; }
  void SetBoundPortMax(int AValue) { FBoundPortMax = AValue; }
  TIdIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIdIPVersion AValue) { FIPVersion = AValue; }
  bool ReuseSocket() const { return FReuseSocket; }
  void SetReuseSocket(bool AValue) { FReuseSocket = AValue; }
  bool UseNagle() const { return FUseNagle; }
  void SetUseNagle(bool AValue) { FUseNagle = AValue; }

  TIdIOHandlerSocket::THook OnBeforeBind;
  TIdIOHandlerSocket::THook OnSocketAllocated;
  TIdIOHandlerSocket::THook OnAfterBind;
  // Called once the connection is up.
  std::function<void()> OnConnected;

 protected:
  virtual void DoOnConnected();
  // Copies the target, the time-outs and, for a socket handler, the socket settings.
  void CopySettingsTo(TIdIOHandler& AHandler);

  std::u16string FHost;
  uint16_t FPort = 0;
  int FConnectTimeout = 0;
  int FReadTimeout = -1;
  std::u16string FBoundIP;
  int FBoundPort = 0;
  int FBoundPortMin = 0;
  int FBoundPortMax = 0;
  TIdIPVersion FIPVersion = Id_IPv4;
  bool FReuseSocket = false;
  bool FUseNagle = true;
};

// The published form of the client.
class TIdTCPClient : public TIdTCPClientCustom {};

}  // namespace quillet
