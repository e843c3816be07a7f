// Whether and how a protocol client runs over TLS, and the errors of the TLS rules it
// follows: from the first byte on the protocol's TLS port (implicit TLS), or started inside
// the session by a command once the server has agreed (explicit TLS, required).
#pragma once

#include "net/error.h"

namespace quillet::net {

enum class UseTls {
  kNone,
  kImplicit,
  // Explicit TLS; a session without it is an error.
  kRequire,
};

QUILLET_DECLARE_EXCEPTION(TlsClientError, Error, ErrorKind::kTransport);
QUILLET_DECLARE_EXCEPTION(TlsHandlerRequiredError, TlsClientError);
QUILLET_DECLARE_EXCEPTION(TlsSetWhileConnectedError, TlsClientError);
QUILLET_DECLARE_EXCEPTION(TlsNotAvailableError, TlsClientError);
QUILLET_DECLARE_EXCEPTION(TlsHandshakeFailedError, TlsClientError);

}  // namespace quillet::net
