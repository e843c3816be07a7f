#include "net/tls_errors.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>

#include "net/socket_errors.h"
#include "net/text_encoding.h"

namespace quillet::net {

std::u16string TlsErrorText(unsigned long error_code) {
  char text[256];
  ERR_error_string_n(error_code, text, sizeof text);
  return FromUtf8(text);
}

unsigned long TakeQueuedError() {
  unsigned long code = ERR_get_error();
  // Only the first error is reported; the rest would be mistaken for the next call's.
  ERR_clear_error();
  return code;
}

bool IsTlsSocketTimeout(const TlsFailure& failure) {
  const int c = failure.error_code;
  return (c == SSL_ERROR_WANT_READ || c == SSL_ERROR_WANT_WRITE || c == SSL_ERROR_SYSCALL) &&
         (failure.saved_errno == EAGAIN || failure.saved_errno == EWOULDBLOCK);
}

namespace detail {

namespace {

constexpr char16_t kEofText[] = u"EOF was observed that violates the protocol";

// OpenSSL 3 reports a peer that vanished mid-exchange as a protocol error of its own,
// where older versions said "system call failed, nothing read".
bool IsUnexpectedEof(unsigned long queued) {
  return queued != 0 && ERR_GET_LIB(queued) == ERR_LIB_SSL &&
         ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

[[noreturn]] void RaiseUnderlying(std::u16string_view prefix) {
  unsigned long code = TakeQueuedError();
  throw TlsUnderlyingCryptoError(std::u16string(prefix) + TlsErrorText(code), code);
}

}  // namespace

std::u16string TlsFailureMessage(const TlsFailure& failure,
                                 std::optional<std::u16string_view> message) {
  const std::u16string prefix = message ? std::u16string(*message) + u"\r\n" : u"";
  const int c = failure.error_code;
  if (IsTlsSocketTimeout(failure)) {
    ERR_clear_error();
    RaiseSocketError(kTimedOut);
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
    if (failure.ret_code == 0) return prefix + kEofText;
    if (failure.ret_code == -1) RaiseSocketError(SocketErrorFromErrno(failure.saved_errno));
  }
  return prefix + TlsErrorText(static_cast<unsigned long>(c));
}

}  // namespace detail

}  // namespace quillet::net
