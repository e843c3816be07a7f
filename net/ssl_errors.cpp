#include "net/ssl_errors.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>

#include "net/socket_errors.h"
#include "net/text_encoding.h"

namespace quillet {

std::u16string TlsErrorText(unsigned long AErrorCode) {
  char text[256];
  ERR_error_string_n(AErrorCode, text, sizeof text);
  return FromUtf8(text);
}

unsigned long TakeQueuedError() {
  unsigned long code = ERR_get_error();
  // Only the first error is reported; the rest would be mistaken for the next call's.
  ERR_clear_error();
  return code;
}

bool IsTlsSocketTimeout(const TIdTlsFailure& AFailure) {
  const int c = AFailure.ErrorCode;
  return (c == SSL_ERROR_WANT_READ || c == SSL_ERROR_WANT_WRITE || c == SSL_ERROR_SYSCALL) &&
         (AFailure.SavedErrno == EAGAIN || AFailure.SavedErrno == EWOULDBLOCK);
}

namespace detail {

namespace {

constexpr char16_t kEofText[] = u"EOF was observed that violates the protocol";

// OpenSSL 3 reports a peer that vanished mid-exchange as a protocol error of its own,
// where older versions said "system call failed, nothing read".
bool IsUnexpectedEof(unsigned long AQueued) {
  return AQueued != 0 && ERR_GET_LIB(AQueued) == ERR_LIB_SSL &&
         ERR_GET_REASON(AQueued) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

[[noreturn]] void RaiseUnderlying(std::u16string_view APrefix) {
  unsigned long code = TakeQueuedError();
  throw EIdOSSLUnderlyingCryptoError(std::u16string(APrefix) + TlsErrorText(code), code);
}

}  // namespace

std::u16string TlsFailureMessage(const TIdTlsFailure& AFailure,
                                 std::optional<std::u16string_view> AMessage) {
  const std::u16string prefix = AMessage ? std::u16string(*AMessage) + u"\r\n" : u"";
  const int c = AFailure.ErrorCode;
  if (IsTlsSocketTimeout(AFailure)) {
    ERR_clear_error();
    RaiseSocketError(Id_WSAETIMEDOUT);
  }
  if (c == SSL_ERROR_SSL) {
    if (IsUnexpectedEof(ERR_peek_error())) {
      ERR_clear_error();
      return prefix + kEofText;
    }
    RaiseUnderlying(prefix);
  }
  if (c == SSL_ERROR_SYSCALL) {
    if (ERR_peek_error() != 0) RaiseUnderlying(prefix);
    if (AFailure.RetCode == 0) return prefix + kEofText;
    if (AFailure.RetCode == -1) RaiseSocketError(SocketErrorFromErrno(AFailure.SavedErrno));
  }
  return prefix + TlsErrorText(static_cast<unsigned long>(c));
}

}  // namespace detail

}  // namespace quillet
