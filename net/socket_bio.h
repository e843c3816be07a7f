// The TLS session's own way to the socket: send() with MSG_NOSIGNAL and recv(). The
// library's socket BIO writes with write(), which raises SIGPIPE when the peer has gone;
// masking the signal around every call cost two system calls per read and per write.
#pragma once

#include <openssl/bio.h>

namespace quillet::net {

// A BIO over the connected socket handle; the BIO does not close the handle. Returns none
// when the library cannot make one.
BIO* NewSocketBio(int handle);

// Whether the BIO's last read from the socket came back short (less than asked, nothing, or
// the end): the socket held nothing more at that moment.
bool SocketBioDrained(BIO* bio);

}  // namespace quillet::net
