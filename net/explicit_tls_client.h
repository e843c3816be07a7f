// The base of protocol clients that can run over TLS: either from the first byte on the
// protocol's TLS port (implicit TLS) or started inside the session by a command (explicit
// TLS). It keeps the TLS mode and the port in step and decides what happens when explicit
// TLS cannot be had.
#pragma once

#include <cstdint>
#include <functional>

#include "net/error.h"
#include "net/string_helpers.h"
#include "net/tcp_client.h"

namespace quillet::net {

class TlsIoHandlerBase;

enum class UseTls {
  kNone,
  kImplicit,
  // Explicit TLS; a session without it is an error.
  kRequire,
  // Explicit TLS when the server offers it.
  kExplicit,
};

QUILLET_DECLARE_EXCEPTION(TlsClientError, Error, ErrorKind::kTransport);
QUILLET_DECLARE_EXCEPTION(TlsHandlerRequiredError, TlsClientError);
QUILLET_DECLARE_EXCEPTION(TlsSetWhileConnectedError, TlsClientError);
QUILLET_DECLARE_EXCEPTION(TlsNotAvailableError, TlsClientError);
QUILLET_DECLARE_EXCEPTION(TlsHandshakeFailedError, TlsClientError);

class ExplicitTlsClient;

// Asked when explicit TLS fails; proceed comes in with the default and, when it leaves
// true, the session goes on without TLS.
using TlsNegotiationFailureHandler = std::function<void(ExplicitTlsClient& asender, bool& proceed)>;

class ExplicitTlsClient : public TcpClientBase {
 public:
  ExplicitTlsClient() = default;

  // Tells the TLS handler when to start TLS (with the connection only for implicit TLS),
  // then connects as the TCP client does.
  void Connect() override;
  using TcpClientBase::Connect;

  // A handler that is no TLS handler drops the TLS mode (and a TLS port with it).
  using TcpClientBase::SetIOHandler;
  void SetIOHandler(IoHandler* value) override;

  UseTls UseTLS() const { return use_tls_; }
  // Changing the mode moves Port between the plain and the TLS port when it stands on the
  // other one. Raises TlsSetWhileConnectedError while connected and
  // TlsHandlerRequiredError for a TLS mode without a TLS handler.
  virtual void SetUseTLS(UseTls value);

  // The server's capability lines, as the protocol last read them.
  StringList& Capabilities() { return capabilities_; }
  const StringList& Capabilities() const { return capabilities_; }
  // Whether the server offers to start TLS; a protocol answers from its capabilities.
  virtual bool SupportsTLS() const { return false; }

  // Asked when the server does not offer TLS (proceed starts true).
  TlsNegotiationFailureHandler on_tls_not_available;
  // Asked when the server refuses the start command (proceed starts false).
  TlsNegotiationFailureHandler on_tls_neg_cmd_failed;
  // Asked when the handshake after the start command fails (proceed starts false).
  TlsNegotiationFailureHandler on_tls_handshake_failed;

 protected:
  // The handler as a TLS handler, or none.
  TlsIoHandlerBase* TLSIOHandler() const;
  // Raises TlsHandlerRequiredError unless the handler is a TLS handler.
  void CheckIOHandlerIsTLS() const;

  // Starts TLS on the open connection once the server accepted the start command; a
  // failed handshake goes to ProcessTLSHandShakeFailed.
  virtual void TLSHandshake();
  // The three failures of explicit TLS: each returns when the session may go on in the
  // clear, else closes the connection and raises TlsNotAvailableError or
  // TlsHandshakeFailedError.
  void ProcessTLSNotAvail();
  void ProcessTLSNegCmdFailed();
  // reason: the handshake's own error text, kept after the rule's.
  void ProcessTLSHandShakeFailed(std::u16string_view reason);

  // Signs off when still connected; the TLS error that follows is the one to report.
  void CloseAfterTLSFailure();

  uint16_t regular_prot_port_ = 0;
  uint16_t implicit_tls_prot_port_ = 0;
  UseTls use_tls_ = UseTls::kNone;
  StringList capabilities_;

 private:
  bool AskToContinue(const TlsNegotiationFailureHandler& event, bool default_value);
};

}  // namespace quillet::net
