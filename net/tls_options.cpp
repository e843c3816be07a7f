/*
 * Keeps the method and the version set consistent whichever of the two is set, and applies the
 * client preset through the same setters.
 */
#include "net/tls_options.h"

namespace quillet::net {

void TlsOptions::SetMethod(TlsVersion value) {
  method_ = value;
  switch (value) {
    case TlsVersion::kSslV23:
      ssl_versions_ = kAllTlsVersions;
      break;
    case TlsVersion::kSslV2:
    case TlsVersion::kSslV3:
    case TlsVersion::kTlsV1:
    case TlsVersion::kTlsV1_1:
    case TlsVersion::kTlsV1_2:
    case TlsVersion::kTlsV1_3:
      ssl_versions_ = TlsVersions{value};
      break;
  }
}

void TlsOptions::SetSSLVersions(TlsVersions value) {
  ssl_versions_ = value;
  for (TlsVersion single : {TlsVersion::kSslV2, TlsVersion::kSslV3, TlsVersion::kTlsV1,
                            TlsVersion::kTlsV1_1, TlsVersion::kTlsV1_2, TlsVersion::kTlsV1_3}) {
    if (value == TlsVersions{single}) {
      method_ = single;
      return;
    }
  }
  method_ = TlsVersion::kSslV23;
  // A set of kSslV23 alone (byte 2) matches no single version above, becomes empty here and ends
  // as all versions, byte 61.
  ssl_versions_.Exclude(TlsVersion::kSslV23);
  if (ssl_versions_.Empty()) ssl_versions_ = kAllTlsVersions;
}

void ApplyClientSecurity(TlsOptions& options) {
  // Two versions match no single one, so the method becomes kSslV23.
  options.SetSSLVersions({TlsVersion::kTlsV1_2, TlsVersion::kTlsV1_3});
  options.SetCipherList(kClientCipherList);
}

}  // namespace quillet::net
