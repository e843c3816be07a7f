#include "net/tls_library.h"

#include <openssl/ssl.h>

namespace quillet::net {

bool LoadTlsLibrary() {
  // A function-local static is initialised once, under the runtime's own lock, and keeps
  // its result: a failed initialisation fails again on every later call.
  static const bool loaded =
      OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) ==
      1;
  return loaded;
}

std::mutex& TlsStatusCallbackLock() {
  static std::mutex lock;
  return lock;
}

std::mutex& TlsVerifyCallbackLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace quillet::net
