// The errors of the TLS layer, and how a failed library call on a TLS session becomes one
// of them: the message is the caller's text, a line break and the library's own text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/exceptions.h"

namespace quillet {

QUILLET_DECLARE_EXCEPTION(EIdOpenSSLError, EIdException);

// A failed call on a TLS session: ErrorCode is the session's error category
// (SSL_get_error), RetCode what the call returned.
class EIdOpenSSLAPISSLError : public EIdOpenSSLError {
 public:
  explicit EIdOpenSSLAPISSLError(std::u16string AMessage, int AErrorCode = 0, int ARetCode = 0)
      : EIdOpenSSLError(std::move(AMessage)), FErrorCode(AErrorCode), FRetCode(ARetCode) {}
  int ErrorCode() const noexcept { return FErrorCode; }
  int RetCode() const noexcept { return FRetCode; }

 private:
  int FErrorCode;
  int FRetCode;
};

QUILLET_DECLARE_EXCEPTION(EIdOSSLConnectError, EIdOpenSSLAPISSLError);
QUILLET_DECLARE_EXCEPTION(EIdOSSLAcceptError, EIdOpenSSLAPISSLError);
QUILLET_DECLARE_EXCEPTION(EIdOSSLFDSetError, EIdOpenSSLAPISSLError);
QUILLET_DECLARE_EXCEPTION(EIdOSSLDataBindingError, EIdOpenSSLAPISSLError);

// A failure the library reported through its error queue; ErrorCode is the queued number.
class EIdOpenSSLAPICryptoError : public EIdOpenSSLError {
 public:
  explicit EIdOpenSSLAPICryptoError(std::u16string AMessage, unsigned long AErrorCode = 0)
      : EIdOpenSSLError(std::move(AMessage)), FErrorCode(AErrorCode) {}
  unsigned long ErrorCode() const noexcept { return FErrorCode; }

 private:
  unsigned long FErrorCode;
};

QUILLET_DECLARE_EXCEPTION(EIdOSSLUnderlyingCryptoError, EIdOpenSSLAPICryptoError);
QUILLET_DECLARE_EXCEPTION(EIdOSSLCreatingContextError, EIdOpenSSLAPICryptoError);
QUILLET_DECLARE_EXCEPTION(EIdOSSLLoadingRootCertError, EIdOpenSSLAPICryptoError);
QUILLET_DECLARE_EXCEPTION(EIdOSSLLoadingCertError, EIdOpenSSLAPICryptoError);
QUILLET_DECLARE_EXCEPTION(EIdOSSLLoadingKeyError, EIdOpenSSLAPICryptoError);
QUILLET_DECLARE_EXCEPTION(EIdOSSLLoadingDHParamsError, EIdOpenSSLAPICryptoError);

QUILLET_DECLARE_EXCEPTION(EIdOSSLCouldNotLoadSSLLibrary, EIdOpenSSLError);
QUILLET_DECLARE_EXCEPTION(EIdOSSLModeNotSet, EIdOpenSSLError);
QUILLET_DECLARE_EXCEPTION(EIdOSSLGetMethodError, EIdOpenSSLError);
QUILLET_DECLARE_EXCEPTION(EIdOSSLCreatingSessionError, EIdOpenSSLError);

// The library's text for an error number (ERR_error_string).
std::u16string TlsErrorText(unsigned long AErrorCode);

// The first queued library error (0: none); the queue is left empty.
unsigned long TakeQueuedError();

// Takes the first queued library error and raises E with AMessage, a line break and that
// error's text.
template <class E>
[[noreturn]] void RaiseWithQueuedError(std::u16string_view AMessage) {
  unsigned long code = TakeQueuedError();
  throw E(std::u16string(AMessage) + u"\r\n" + TlsErrorText(code), code);
}

// What is known about a failed call on a session, taken right after the call: the error
// category, the call's result and errno (which later calls may change).
struct TIdTlsFailure {
  int ErrorCode = 0;
  int RetCode = 0;
  int SavedErrno = 0;
};

// Whether the failure is the session's socket time-out running out: the socket is
// blocking, so "try again" can mean nothing else.
bool IsTlsSocketTimeout(const TIdTlsFailure& AFailure);

namespace detail {
// Raises what a failure turns into when that is not the caller's class (a crypto error, a
// socket error, a socket time-out); otherwise returns the message for the caller's class.
std::u16string TlsFailureMessage(const TIdTlsFailure& AFailure,
                                 std::optional<std::u16string_view> AMessage);
}  // namespace detail

// Raises K, or what the failure turns into instead, for a failed session call:
// - a protocol or certificate failure (SSL_ERROR_SSL), or a system-call failure with an
//   error queued: EIdOSSLUnderlyingCryptoError, "AMessage\r\n<queued error text>";
// - end of stream during the exchange: K, "AMessage\r\nEOF was observed that violates the
//   protocol";
// - a failed socket call: its socket error (a socket time-out: 10060 "Connection timed out.");
// - anything else: K, "AMessage\r\n<library text for the category>".
// Without AMessage the line break is left out as well.
template <class K>
[[noreturn]] void RaiseTlsFailure(const TIdTlsFailure& AFailure,
                                  std::optional<std::u16string_view> AMessage = std::nullopt) {
  throw K(detail::TlsFailureMessage(AFailure, AMessage), AFailure.ErrorCode, AFailure.RetCode);
}

}  // namespace quillet
