// The kind of every error class that can reach the poll cycle. The cycle ends on transport
// and reply errors and skips the message on content errors, so a class that lands in the
// wrong kind either drops a readable mailbox or reads on from an unknown stream position.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "app/config/credential_store.h"
#include "app/config/ini_file.h"
#include "mime/binhex4_decoder.h"
#include "mime/internet_date.h"
#include "mime/message_parts.h"
#include "net/buffer.h"
#include "net/error.h"
#include "net/io_handler.h"
#include "net/reply.h"
#include "net/socket_errors.h"
#include "net/socket_io_handler.h"
#include "net/stream.h"
#include "net/string_helpers.h"
#include "net/tcp_connection.h"
#include "net/tls_errors.h"
#include "net/use_tls.h"
#include "pop3/pop3_client.h"
#include "pop3/pop3_reply.h"
#include "tests/support/memory_io_handler.h"

namespace quillet::test {
namespace {

using net::ErrorKind;

struct KindCase {
  const char* name;
  std::function<std::unique_ptr<net::Error>()> make;
  ErrorKind kind;
};

// Builds E with whichever of the error constructors it has.
template <class E>
std::unique_ptr<net::Error> Make() {
  if constexpr (std::is_constructible_v<E, std::u16string>) {
    return std::make_unique<E>(u"text");
  } else if constexpr (std::is_constructible_v<E, int, std::u16string>) {
    return std::make_unique<E>(10054, u"text");
  } else if constexpr (std::is_constructible_v<E, int>) {
    return std::make_unique<E>(10054);
  } else {
    return std::make_unique<E>(u"-ERR", u"text", u"");
  }
}

#define KIND_CASE(Class, kind)             \
  KindCase {                               \
#Class, Make < Class>, ErrorKind::kind \
  }

const std::vector<KindCase>& Cases() {
  static const std::vector<KindCase> kCases = {
      // Raised as they are by decoders, buffers and savers.
      KIND_CASE(net::Error, kContent),

      // The connection is gone, or its place in the reply stream is unknown.
      KIND_CASE(net::SocketError, kTransport),
      KIND_CASE(net::NotASocketError, kTransport),
      KIND_CASE(net::NotConnectedError, kTransport),
      KIND_CASE(net::ClosedSocketError, kTransport),
      KIND_CASE(net::ConnectionClosedGracefullyError, kTransport),
      KIND_CASE(net::ReadTimeoutError, kTransport),
      KIND_CASE(net::ConnectTimeoutError, kTransport),
      KIND_CASE(net::ConnectError, kTransport),
      KIND_CASE(net::OpenSslError, kTransport),
      KIND_CASE(net::OpenSslSslError, kTransport),
      KIND_CASE(net::TlsConnectError, kTransport),
      KIND_CASE(net::TlsFdSetError, kTransport),
      KIND_CASE(net::TlsDataBindingError, kTransport),
      KIND_CASE(net::OpenSslCryptoError, kTransport),
      KIND_CASE(net::TlsUnderlyingCryptoError, kTransport),
      KIND_CASE(net::TlsContextCreateError, kTransport),
      KIND_CASE(net::TlsRootCertLoadError, kTransport),
      KIND_CASE(net::TlsKeyLoadError, kTransport),
      KIND_CASE(net::TlsLibraryLoadError, kTransport),
      KIND_CASE(net::TlsMethodError, kTransport),
      KIND_CASE(net::TlsSessionCreateError, kTransport),
      KIND_CASE(net::TlsClientError, kTransport),
      KIND_CASE(net::TlsHandlerRequiredError, kTransport),
      KIND_CASE(net::TlsSetWhileConnectedError, kTransport),
      KIND_CASE(net::TlsNotAvailableError, kTransport),
      KIND_CASE(net::TlsHandshakeFailedError, kTransport),
      // Stands in for a socket error in the in-memory transport.
      KIND_CASE(MemoryTransportError, kTransport),

      // An error reply from the server.
      KIND_CASE(net::ReplyError, kReply),
      KIND_CASE(pop3::Pop3ReplyError, kReply),

      // The data, not the connection: the message is skipped and the cycle goes on.
      KIND_CASE(net::LineWaitAttemptsExceededError, kContent),
      KIND_CASE(net::LineTooLongError, kContent),
      KIND_CASE(net::MaxCaptureLineExceededError, kContent),
      KIND_CASE(net::ConvertError, kContent),
      KIND_CASE(net::TooMuchDataInBufferError, kContent),
      KIND_CASE(net::NotEnoughDataInBufferError, kContent),
      KIND_CASE(net::StreamError, kContent),
      KIND_CASE(mime::CannotCreateMessagePartError, kContent),
      KIND_CASE(mime::MessageCannotLoadError, kContent),
      KIND_CASE(mime::MissingColonError, kContent),
      KIND_CASE(mime::TimeZoneInfoError, kContent),
      // A malformed status line is not an error reply.
      KIND_CASE(pop3::Pop3ReplyBaseError, kContent),
      KIND_CASE(pop3::Pop3InvalidEnhancedCodeError, kContent),

      // Raised before any message is read; pinned so that a change is a decision.
      KIND_CASE(net::AlreadyConnectedError, kContent),
      KIND_CASE(net::HostRequiredError, kContent),
      KIND_CASE(net::PortRequiredError, kContent),
      KIND_CASE(pop3::Pop3Error, kContent),
      KIND_CASE(pop3::Pop3ListingError, kTransport),
      KIND_CASE(app::CredentialStoreError, kContent),
      KIND_CASE(app::IniFileError, kContent),
  };
  return kCases;
}

TEST(ErrorKindTest, EveryClassHasItsKindThroughTheBase) {
  for (const KindCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<net::Error> error = c.make();
    EXPECT_EQ(error->Kind(), c.kind);
  }
}

}  // namespace
}  // namespace quillet::test
