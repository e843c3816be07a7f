/*
 * Keeps the protocol method and the version set of a TLS options object in agreement and copies
 * options between objects. Each of the two setters recomputes the other's field, so setting one
 * overrides what the other stored before.
 */
#include "net/ssl_options.h"

namespace quillet {

void TIdSSLOptions::SetMethod(TIdSSLVersion AValue) {
  fMethod = AValue;
  switch (AValue) {
    case sslvSSLv23:
      fSSLVersions = kIdAllSSLVersions;
      break;
    case sslvSSLv2:
    case sslvSSLv3:
    case sslvTLSv1:
    case sslvTLSv1_1:
    case sslvTLSv1_2:
      fSSLVersions = TIdSSLVersions{AValue};
      break;
  }
}

void TIdSSLOptions::SetSSLVersions(TIdSSLVersions AValue) {
  fSSLVersions = AValue;
  for (TIdSSLVersion single : {sslvSSLv2, sslvSSLv3, sslvTLSv1, sslvTLSv1_1, sslvTLSv1_2}) {
    if (AValue == TIdSSLVersions{single}) {
      fMethod = single;
      return;
    }
  }
  fMethod = sslvSSLv23;
  // A set holding just sslvSSLv23 becomes empty here and so turns into kIdAllSSLVersions, as an
  // empty argument does; {sslvTLSv1, sslvTLSv1_2} passes through unchanged.
  fSSLVersions.Exclude(sslvSSLv23);
  if (fSSLVersions.Empty()) fSSLVersions = kIdAllSSLVersions;
}

void TIdSSLOptions::Assign(const TIdSSLOptions& ASource) {
  fsRootCertFile = ASource.fsRootCertFile;
  fsCertFile = ASource.fsCertFile;
  fsKeyFile = ASource.fsKeyFile;
  fsDHParamsFile = ASource.fsDHParamsFile;
  SetMethod(ASource.fMethod);
  SetSSLVersions(ASource.fSSLVersions);
  fMode = ASource.fMode;
  fVerifyMode = ASource.fVerifyMode;
  fVerifyDepth = ASource.fVerifyDepth;
  fVerifyDirs = ASource.fVerifyDirs;
  fCipherList = ASource.fCipherList;
}

}  // namespace quillet
