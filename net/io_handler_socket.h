// The socket I/O handlers: TIdIOHandlerSocket holds the socket binding and the settings
// the client copies in at connect; TIdIOHandlerStack supplies the transport over plain
// TCP. The TLS handler derives from TIdIOHandlerStack and changes only how bytes cross.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/io_handler.h"
#include "net/socket_handle.h"

namespace quillet {

QUILLET_DECLARE_EXCEPTION(EIdConnectTimeout, EIdException);
QUILLET_DECLARE_EXCEPTION(EIdConnectException, EIdException);

class TIdIOHandlerSocket : public TIdIOHandler {
 public:
  using THook = std::function<void()>;

  TIdIOHandlerSocket() = default;
  ~TIdIOHandlerSocket() override;

  TIdIOHandlerSocket* AsSocketHandler() override { return this; }

  // Clears the handler (TIdIOHandler::Open), starts a fresh binding and, when Host and
  // Port are set, connects. Raises the errors of ConnectSocket.
  void Open() override;
  // Closes the socket (the peer sees an orderly end), then marks the handler closed; the
  // input buffer keeps what was received.
  void Close() override;

  // The binding of the current connection; none before the first Open.
  TIdSocketHandle* Binding() const { return FBinding.get(); }
  bool BindingAllocated() const { return FBinding && FBinding->HandleAllocated(); }

  // Local address and port, or port range, to bind to; empty and 0 mean any.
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

  // Hooks around binding; none is assigned in this program. (Transparent proxies are not
  // supported: nothing here connects through one.)
  THook OnBeforeBind;
  THook OnSocketAllocated;
  THook OnAfterBind;

 protected:
  // Allocates, binds and connects the socket to Host:Port.
  virtual void ConnectSocket() = 0;
  void DoBeforeBind();
  void DoSocketAllocated();
  void DoAfterBind();

  std::unique_ptr<TIdSocketHandle> FBinding;
  std::u16string FBoundIP;
  int FBoundPort = 0;
  int FBoundPortMin = 0;
  int FBoundPortMax = 0;
  TIdIPVersion FIPVersion = Id_IPv4;
  bool FReuseSocket = false;
  bool FUseNagle = true;
};

class TIdIOHandlerStack : public TIdIOHandlerSocket {
 public:
  // Polls without waiting (moving arrived bytes in and noticing a closed peer); true while
  // unread input remains or the socket is open and the peer has not closed.
  bool Connected() override;
  // After the peer closed, closes a socket still allocated. Raises
  // EIdConnClosedGracefully "Connection Closed Gracefully." when the connection is lost,
  // raising is asked for, and AIgnoreBuffer is set or nothing is buffered.
  void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true,
                          bool AIgnoreBuffer = false) override;
  // Waits up to AMSec for data (negative: no limit). Raises EIdConnClosedGracefully when
  // no socket is allocated.
  bool Readable(int AMSec = IdTimeoutInfinite) override;

 protected:
  // Binds, resolves Host (IPv4) and connects, directly when ConnectTimeout is 0 and on a
  // connect thread otherwise. Raises EIdSocketError (lookup, connect), EIdConnectTimeout
  // "Connect timed out." and EIdConnectException.
  void ConnectSocket() override;

  int TransportRead(TIdBytes& VBuffer) override;
  int TransportWrite(const TIdBytes& ABuffer, int AOffset, int ALength) override;
  bool TransportAvailable() override;
  // Returns 10053, 10054 and 10058 (the peer is gone); raises any other socket error.
  int TranslateTransportError(int AResult) override;
  [[noreturn]] void RaiseTransportError(int AErrorCode) override;

 private:
  void ConnectWithThread();
};

// Makes TIdIOHandlerStack the class of TIdIOHandler::MakeDefaultIOHandler. Run once at
// start-up, before any client connects.
void RegisterDefaultIOHandlerStack();

}  // namespace quillet
