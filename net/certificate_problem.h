// Why a TLS handshake refused the server's certificate, in words a person can act on. The
// library's own text says only "certificate verify failed", for an issuer nobody trusts, a
// certificate for another name and an expired one alike.
#pragma once

#include <string>
#include <string_view>

#include <openssl/ssl.h>

namespace quillet::net {

// After a failed handshake on ssl, which asked for host: which check the certificate
// failed, with what it holds (subject and issuer, its names, its dates) and where to put
// it right. Empty when the certificate was not what failed.
std::u16string CertificateProblemText(const SSL* ssl, std::u16string_view host);

}  // namespace quillet::net
