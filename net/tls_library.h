// The TLS library (OpenSSL) as one process-wide resource: loaded on the first TLS
// connection and kept until the program ends.
#pragma once

#include <mutex>

namespace quillet::net {

// Initialises the library once per process, under a process-wide lock; later calls return
// at once. False when it cannot be initialised, now and on every later call.
//
// OpenSSL 3 is linked normally, so there is no library file to bind and nothing that can
// go missing; it also serves its own internal locks and cleans itself up at exit, so the
// lock slots and the teardown that older versions needed have no counterpart here.
bool LoadTlsLibrary();

// Each kind of callback from the library into a handler runs under its own lock.
std::mutex& TlsStatusCallbackLock();
std::mutex& TlsVerifyCallbackLock();

}  // namespace quillet::net
