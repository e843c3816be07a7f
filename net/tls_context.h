// The TLS client context of one connection: made from the layer's options just before the
// handshake (method, version exclusions, trust locations, cipher list, peer verification)
// and freed when the connection closes.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "net/tls_errors.h"
#include "net/tls_options.h"

namespace quillet::net {

// The cipher list used when the options name none.
inline constexpr char kDefaultCipherList[] = "AES:ALL:!aNULL:!eNULL:+RC4:@STRENGTH";

class TlsLayer;

class TlsContext {
 public:
  // Loads the TLS library; raises TlsLibraryLoadError "Could not load SSL
  // library." when it cannot be loaded.
  TlsContext();
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // Builds the library context of a client. Raises TlsMethodError,
  // TlsContextCreateError, TlsRootCertLoadError and TlsKeyLoadError "SetCipher failed."
  // when the cipher list is refused.
  void SetUpContext();
  // The library's general client method: the versions are chosen by exclusions, since the
  // version-specific methods are gone from OpenSSL 3. Raises TlsMethodError for a Method
  // outside the seven versions.
  const SSL_METHOD* ChooseTlsMethod() const;

  // Loads the trust file (or folders) into the library context; false on failure, with the
  // reason left in the library's error queue.
  bool LoadRootCert();

  SSL_CTX* Context() const { return context_; }
  // The layer the context belongs to, asked by the library's callbacks; none: nobody.
  TlsLayer* Owner() const { return owner_; }
  void SetOwner(TlsLayer* value) { owner_ = value; }

  TlsVersion Method() const { return method_; }
  void SetMethod(TlsVersion value) { method_ = value; }
  TlsVersions SSLVersions() const { return ssl_versions_; }
  void SetSSLVersions(TlsVersions value) { ssl_versions_ = value; }
  const std::u16string& RootCertFile() const { return root_cert_file_; }
  void SetRootCertFile(const std::u16string& value) { root_cert_file_ = value; }
  int VerifyDepth() const { return verify_depth_; }
  void SetVerifyDepth(int value) { verify_depth_ = value; }
  TlsVerifyModeSet VerifyMode() const { return verify_mode_; }
  void SetVerifyMode(TlsVerifyModeSet value) { verify_mode_ = value; }
  const std::u16string& VerifyDirs() const { return verify_dirs_; }
  void SetVerifyDirs(const std::u16string& value) { verify_dirs_ = value; }
  const std::string& CipherList() const { return cipher_list_; }
  void SetCipherList(const std::string& value) { cipher_list_ = value; }
  bool StatusInfoOn() const { return status_info_on_; }
  void SetStatusInfoOn(bool value) { status_info_on_ = value; }
  bool VerifyOn() const { return verify_on_; }
  void SetVerifyOn(bool value) { verify_on_ = value; }

 private:
  void FreeContext();
  void ExcludeVersions();
  void LoadFiles();
  void SetCiphers();
  void SetVerification();

  TlsVersion method_ = TlsVersion::kTlsV1;
  TlsVersions ssl_versions_{TlsVersion::kTlsV1};
  std::u16string root_cert_file_;
  int verify_depth_ = 0;
  TlsVerifyModeSet verify_mode_;
  std::u16string verify_dirs_;
  std::string cipher_list_;
  SSL_CTX* context_ = nullptr;
  bool status_info_on_ = false;
  bool verify_on_ = false;
  TlsLayer* owner_ = nullptr;
};

}  // namespace quillet::net
