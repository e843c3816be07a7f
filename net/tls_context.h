// The TLS context of one connection: made from the handler's options just before the
// handshake (method, version exclusions, trust locations, own certificate, cipher list,
// peer verification) and freed when the connection closes.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "net/tls_errors.h"
#include "net/tls_options.h"

namespace quillet::net {

enum class TlsContextMode : uint8_t { kClient, kServer };

// The cipher list used when the options name none.
inline constexpr char kDefaultCipherList[] = "AES:ALL:!aNULL:!eNULL:+RC4:@STRENGTH";

// The handler a context belongs to, asked by the library's callbacks. Each call runs under
// its kind's process-wide lock and leaves errno as it found it.
class TlsContextOwner {
 public:
  // The pass phrase for the key file; false when there is none.
  virtual bool GetPassword(std::u16string& password) = 0;
  virtual void StatusInfo(const SSL* ssl, int where, int ret) = 0;
  // Whether to accept certificate; ok tells whether the library accepted it.
  virtual bool VerifyPeer(X509* certificate, bool ok, int depth, int error) = 0;

 protected:
  virtual ~TlsContextOwner() = default;
};

class TlsContext {
 public:
  // Loads the TLS library; raises TlsLibraryLoadError "Could not load SSL
  // library." when it cannot be loaded.
  TlsContext();
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // A new context with the same settings and owner, not yet set up.
  std::unique_ptr<TlsContext> Clone() const;

  // Builds the library context for the role. Raises TlsModeNotSetError,
  // TlsMethodError, TlsContextCreateError, the four loading errors and
  // TlsKeyLoadError "SetCipher failed." when the cipher list is refused.
  void SetUpContext(TlsContextMode ctx_mode);
  // The general method of the library for Mode (client, server or both): the versions
  // are chosen by exclusions, since the version-specific methods are gone from OpenSSL 3.
  // Raises TlsMethodError for a Method outside the seven versions and
  // TlsModeNotSetError while Mode is unassigned.
  const SSL_METHOD* ChooseTlsMethod() const;

  // Each loads its file (or folders) into the library context; false on failure, with the
  // reason left in the library's error queue.
  bool LoadRootCert();
  bool LoadCert();
  bool LoadKey();
  bool LoadDHParams();

  SSL_CTX* Context() const { return context_; }
  TlsContextOwner* Owner() const { return owner_; }
  void SetOwner(TlsContextOwner* value) { owner_ = value; }

  TlsVersion Method() const { return method_; }
  void SetMethod(TlsVersion value) { method_ = value; }
  TlsVersions SSLVersions() const { return ssl_versions_; }
  void SetSSLVersions(TlsVersions value) { ssl_versions_ = value; }
  TlsMode Mode() const { return mode_; }
  void SetMode(TlsMode value) { mode_ = value; }
  const std::u16string& RootCertFile() const { return root_cert_file_; }
  void SetRootCertFile(const std::u16string& value) { root_cert_file_ = value; }
  const std::u16string& CertFile() const { return cert_file_; }
  void SetCertFile(const std::u16string& value) { cert_file_ = value; }
  const std::u16string& KeyFile() const { return key_file_; }
  void SetKeyFile(const std::u16string& value) { key_file_ = value; }
  const std::u16string& DHParamsFile() const { return dh_params_file_; }
  void SetDHParamsFile(const std::u16string& value) { dh_params_file_ = value; }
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
  TlsContextMode CtxMode() const { return ctx_mode_; }

 private:
  void FreeContext();
  void ExcludeVersions();
  void LoadFiles();
  void SetCiphers();
  void SetVerification();

  TlsVersion method_ = TlsVersion::kTlsV1;
  TlsVersions ssl_versions_{TlsVersion::kTlsV1};
  TlsMode mode_ = TlsMode::kUnassigned;
  std::u16string root_cert_file_;
  std::u16string cert_file_;
  std::u16string key_file_;
  std::u16string dh_params_file_;
  int verify_depth_ = 0;
  TlsVerifyModeSet verify_mode_;
  std::u16string verify_dirs_;
  std::string cipher_list_;
  SSL_CTX* context_ = nullptr;
  bool status_info_on_ = false;
  bool verify_on_ = false;
  int32_t session_id_ = 1;
  TlsContextMode ctx_mode_ = TlsContextMode::kClient;
  TlsContextOwner* owner_ = nullptr;
};

}  // namespace quillet::net
