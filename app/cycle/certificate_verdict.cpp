/*
 * Hooks into a TLS layer's status callback and, when this side sends an alert, translates
 * OpenSSL's verification result into a CertificateProblem for tell.
 */
#include "app/cycle/certificate_verdict.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace quillet::app {

void WatchCertificateVerdict(net::TlsLayer& layer,
                             std::function<void(CertificateProblem)> tell) {
  layer.on_status_info_ex = [tell = std::move(tell)](const SSL* ssl, int where, int /*ret*/,
                                                       const std::u16string& /*type*/,
                                                       const std::u16string& /*msg*/) {
    // The constant combines two bits, alert and write. Both must be set, since an alert received
    // from the server shares the alert bit.
    if ((where & SSL_CB_WRITE_ALERT) != SSL_CB_WRITE_ALERT) return;
    switch (SSL_get_verify_result(ssl)) {
      case X509_V_OK:
        return;  // an alert for another reason
      case X509_V_ERR_HOSTNAME_MISMATCH:
      case X509_V_ERR_IP_ADDRESS_MISMATCH:
        tell(CertificateProblem::kOtherHost);
        return;
      default:
        tell(CertificateProblem::kUntrusted);
    }
  };
}

}  // namespace quillet::app
