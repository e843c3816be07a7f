// The errors of the TLS layer, and how a failed library call on a TLS session becomes one
// of them: the message is the caller's text, a line break and the library's own text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/error.h"

namespace quillet::net {

QUILLET_DECLARE_EXCEPTION(OpenSslError, Error, ErrorKind::kTransport);

// A failed call on a TLS session: ErrorCode is the session's error category
// (SSL_get_error), RetCode what the call returned.
class OpenSslSslError : public OpenSslError {
 public:
  explicit OpenSslSslError(std::u16string message, int error_code = 0, int ret_code = 0)
      : OpenSslError(std::move(message)), error_code_(error_code), ret_code_(ret_code) {}
  int ErrorCode() const noexcept { return error_code_; }
  int RetCode() const noexcept { return ret_code_; }

 private:
  int error_code_;
  int ret_code_;
};

QUILLET_DECLARE_EXCEPTION(TlsConnectError, OpenSslSslError);
QUILLET_DECLARE_EXCEPTION(TlsFdSetError, OpenSslSslError);
QUILLET_DECLARE_EXCEPTION(TlsDataBindingError, OpenSslSslError);

// A failure the library reported through its error queue; ErrorCode is the queued number.
class OpenSslCryptoError : public OpenSslError {
 public:
  explicit OpenSslCryptoError(std::u16string message, unsigned long error_code = 0)
      : OpenSslError(std::move(message)), error_code_(error_code) {}
  unsigned long ErrorCode() const noexcept { return error_code_; }

 private:
  unsigned long error_code_;
};

QUILLET_DECLARE_EXCEPTION(TlsUnderlyingCryptoError, OpenSslCryptoError);
QUILLET_DECLARE_EXCEPTION(TlsContextCreateError, OpenSslCryptoError);
QUILLET_DECLARE_EXCEPTION(TlsRootCertLoadError, OpenSslCryptoError);
QUILLET_DECLARE_EXCEPTION(TlsKeyLoadError, OpenSslCryptoError);

QUILLET_DECLARE_EXCEPTION(TlsLibraryLoadError, OpenSslError);
QUILLET_DECLARE_EXCEPTION(TlsMethodError, OpenSslError);
QUILLET_DECLARE_EXCEPTION(TlsSessionCreateError, OpenSslError);

// The library's text for an error number (ERR_error_string).
std::u16string TlsErrorText(unsigned long error_code);

// The first queued library error (0: none); the queue is left empty.
unsigned long TakeQueuedError();

// Takes the first queued library error and raises E with message, a line break and that
// error's text.
template <class E>
[[noreturn]] void RaiseWithQueuedError(std::u16string_view message) {
  unsigned long code = TakeQueuedError();
  throw E(std::u16string(message) + u"\r\n" + TlsErrorText(code), code);
}

// What is known about a failed call on a session, taken right after the call: the error
// category, the call's result and errno (which later calls may change).
struct TlsFailure {
  int error_code = 0;
  int ret_code = 0;
  int saved_errno = 0;
};

// Whether the failure is the session's socket time-out running out: the socket is
// blocking, so "try again" can mean nothing else.
bool IsTlsSocketTimeout(const TlsFailure& failure);

namespace detail {
// Raises what a failure turns into when that is not the caller's class (a crypto error, a
// socket error, a socket time-out); otherwise returns the message for the caller's class.
std::u16string TlsFailureMessage(const TlsFailure& failure,
                                 std::optional<std::u16string_view> message);
}  // namespace detail

// Raises K, or what the failure turns into instead, for a failed session call:
// - a protocol or certificate failure (SSL_ERROR_SSL), or a system-call failure with an
//   error queued: TlsUnderlyingCryptoError, "message\r\n<queued error text>";
// - end of stream during the exchange: K, "message\r\nEOF was observed that violates the
//   protocol";
// - a failed socket call: its socket error (a socket time-out: 10060 "Connection timed out.");
// - anything else: K, "message\r\n<library text for the category>".
// Without message the line break is left out as well.
template <class K>
[[noreturn]] void RaiseTlsFailure(const TlsFailure& failure,
                                  std::optional<std::u16string_view> message = std::nullopt) {
  throw K(detail::TlsFailureMessage(failure, message), failure.error_code, failure.ret_code);
}

}  // namespace quillet::net
