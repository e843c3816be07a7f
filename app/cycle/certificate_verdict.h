// Why a TLS handshake refused the server's certificate. The library's error text says only
// "certificate verify failed", for an issuer nobody trusts and a certificate for another
// name alike; the verification result that tells them apart is read while the handshake
// sends its alert.
#pragma once

#include <functional>

#include "app/cycle/cycle_observer.h"
#include "net/tls_layer.h"

namespace quillet::app {

// Calls tell, on the thread of the handshake, for each refused certificate of the layer's
// sessions. Takes the layer's on_status_info_ex.
void WatchCertificateVerdict(net::TlsLayer& layer,
                             std::function<void(CertificateProblem)> tell);

}  // namespace quillet::app
