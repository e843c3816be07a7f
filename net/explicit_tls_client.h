// The base of protocol clients that can run over TLS: either from the first byte on the
// protocol's TLS port (implicit TLS) or started inside the session by a command (explicit
// TLS). It keeps the TLS mode and the port in step and decides what happens when explicit
// TLS cannot be had.
#pragma once

#include <cstdint>
#include <functional>

#include "net/exceptions.h"
#include "net/string_helpers.h"
#include "net/tcp_client.h"

namespace quillet {

class TIdSSLIOHandlerSocketBase;

enum class TIdUseTLS {
  utNoTLSSupport,
  utUseImplicitTLS,
  // Explicit TLS; a session without it is an error.
  utUseRequireTLS,
  // Explicit TLS when the server offers it.
  utUseExplicitTLS,
};
using enum TIdUseTLS;

QUILLET_DECLARE_EXCEPTION(EIdTLSClientException, EIdException);
QUILLET_DECLARE_EXCEPTION(EIdTLSClientSSLIOHandlerRequred, EIdTLSClientException);
QUILLET_DECLARE_EXCEPTION(EIdTLSClientCanNotSetWhileConnected, EIdTLSClientException);
QUILLET_DECLARE_EXCEPTION(EIdTLSClientTLSNotAvailable, EIdTLSClientException);
QUILLET_DECLARE_EXCEPTION(EIdTLSClientTLSHandShakeFailed, EIdTLSClientException);

class TIdExplicitTLSClient;

// Asked when explicit TLS fails; VContinue comes in with the default and, when it leaves
// true, the session goes on without TLS.
using TIdOnTLSNegotiationFailure =
    std::function<void(TIdExplicitTLSClient& Asender, bool& VContinue)>;

class TIdExplicitTLSClient : public TIdTCPClientCustom {
 public:
  TIdExplicitTLSClient() = default;

  // Sets the TLS handler's pass-through for the mode (TLS from the start only for
  // implicit TLS), then connects as the TCP client does.
  void Connect() override;
  using TIdTCPClientCustom::Connect;

  // A handler that is no TLS handler drops the TLS mode (and a TLS port with it).
  using TIdTCPClientCustom::SetIOHandler;
  void SetIOHandler(TIdIOHandler* AValue) override;

  TIdUseTLS UseTLS() const { return FUseTLS; }
  // Changing the mode moves Port between the plain and the TLS port when it stands on the
  // other one. Raises EIdTLSClientCanNotSetWhileConnected while connected and
  // EIdTLSClientSSLIOHandlerRequred for a TLS mode without a TLS handler.
  virtual void SetUseTLS(TIdUseTLS AValue);

  // The server's capability lines, as the protocol last read them.
  TIdStrings& Capabilities() { return FCapabilities; }
  const TIdStrings& Capabilities() const { return FCapabilities; }
  // Whether the server offers to start TLS; a protocol answers from its capabilities.
  virtual bool SupportsTLS() const { return false; }

  // Asked when the server does not offer TLS (VContinue starts true).
  TIdOnTLSNegotiationFailure OnTLSNotAvailable;
  // Asked when the server refuses the start command (VContinue starts false).
  TIdOnTLSNegotiationFailure OnTLSNegCmdFailed;
  // Asked when the handshake after the start command fails (VContinue starts false).
  TIdOnTLSNegotiationFailure OnTLSHandShakeFailed;

 protected:
  // The handler as a TLS handler, or none.
  TIdSSLIOHandlerSocketBase* TLSIOHandler() const;
  // Raises EIdTLSClientSSLIOHandlerRequred unless the handler is a TLS handler.
  void CheckIOHandlerIsTLS() const;

  // Starts TLS on the open connection once the server accepted the start command; a
  // failed handshake goes to ProcessTLSHandShakeFailed.
  virtual void TLSHandshake();
  // The three failures of explicit TLS: each returns when the session may go on in the
  // clear, else closes the connection and raises EIdTLSClientTLSNotAvailable or
  // EIdTLSClientTLSHandShakeFailed.
  void ProcessTLSNotAvail();
  void ProcessTLSNegCmdFailed();
  void ProcessTLSHandShakeFailed();

  // Signs off when still connected; the TLS error that follows is the one to report.
  void CloseAfterTLSFailure();

  uint16_t FRegularProtPort = 0;
  uint16_t FImplicitTLSProtPort = 0;
  TIdUseTLS FUseTLS = utNoTLSSupport;
  TIdStrings FCapabilities;

 private:
  bool AskToContinue(const TIdOnTLSNegotiationFailure& AEvent, bool ADefault);
};

}  // namespace quillet
