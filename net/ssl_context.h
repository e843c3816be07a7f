// The TLS context of one connection: made from the handler's options just before the
// handshake (method, version exclusions, trust locations, own certificate, cipher list,
// peer verification) and freed when the connection closes.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "net/ssl_errors.h"
#include "net/ssl_options.h"

namespace quillet {

enum class TIdSSLCtxMode : uint8_t { sslCtxClient, sslCtxServer };
using enum TIdSSLCtxMode;

// The cipher list used when the options name none.
inline constexpr char kIdDefaultCipherList[] = "AES:ALL:!aNULL:!eNULL:+RC4:@STRENGTH";

// The handler a context belongs to, asked by the library's callbacks. Each call runs under
// its kind's process-wide lock and leaves errno as it found it.
class TIdSSLContextOwner {
 public:
  // The pass phrase for the key file; false when there is none.
  virtual bool GetPassword(std::u16string& VPassword) = 0;
  virtual void StatusInfo(const SSL* ASSL, int AWhere, int ARet) = 0;
  // Whether to accept ACertificate; AOk tells whether the library accepted it.
  virtual bool VerifyPeer(X509* ACertificate, bool AOk, int ADepth, int AError) = 0;

 protected:
  virtual ~TIdSSLContextOwner() = default;
};

class TIdSSLContext {
 public:
  // Loads the TLS library; raises EIdOSSLCouldNotLoadSSLLibrary "Could not load SSL
  // library." when it cannot be loaded.
  TIdSSLContext();
  ~TIdSSLContext();
  TIdSSLContext(const TIdSSLContext&) = delete;
  TIdSSLContext& operator=(const TIdSSLContext&) = delete;

  // A new context with the same settings and owner, not yet set up.
  std::unique_ptr<TIdSSLContext> Clone() const;

  // Builds the library context for the role. Raises EIdOSSLModeNotSet,
  // EIdOSSLGetMethodError, EIdOSSLCreatingContextError, the four loading errors and
  // EIdOSSLLoadingKeyError "SetCipher failed." when the cipher list is refused.
  void SetUpContext(TIdSSLCtxMode ACtxMode);
  // The general method of the library for Mode (client, server or both): the versions
  // are chosen by exclusions, since the version-specific methods are gone from OpenSSL 3.
  // Raises EIdOSSLGetMethodError for a Method outside the six versions and
  // EIdOSSLModeNotSet while Mode is unassigned.
  const SSL_METHOD* ChooseTlsMethod() const;

  // Each loads its file (or folders) into the library context; false on failure, with the
  // reason left in the library's error queue.
  bool LoadRootCert();
  bool LoadCert();
  bool LoadKey();
  bool LoadDHParams();

  SSL_CTX* Context() const { return fContext; }
  TIdSSLContextOwner* Owner() const { return fOwner; }
  void SetOwner(TIdSSLContextOwner* AValue) { fOwner = AValue; }

  TIdSSLVersion Method() const { return fMethod; }
  void SetMethod(TIdSSLVersion AValue) { fMethod = AValue; }
  TIdSSLVersions SSLVersions() const { return fSSLVersions; }
  void SetSSLVersions(TIdSSLVersions AValue) { fSSLVersions = AValue; }
  TIdSSLMode Mode() const { return fMode; }
  void SetMode(TIdSSLMode AValue) { fMode = AValue; }
  const std::u16string& RootCertFile() const { return fsRootCertFile; }
  void SetRootCertFile(const std::u16string& AValue) { fsRootCertFile = AValue; }
  const std::u16string& CertFile() const { return fsCertFile; }
  void SetCertFile(const std::u16string& AValue) { fsCertFile = AValue; }
  const std::u16string& KeyFile() const { return fsKeyFile; }
  void SetKeyFile(const std::u16string& AValue) { fsKeyFile = AValue; }
  const std::u16string& DHParamsFile() const { return fsDHParamsFile; }
  void SetDHParamsFile(const std::u16string& AValue) { fsDHParamsFile = AValue; }
  int VerifyDepth() const { return fVerifyDepth; }
  void SetVerifyDepth(int AValue) { fVerifyDepth = AValue; }
  TIdSSLVerifyModeSet VerifyMode() const { return fVerifyMode; }
  void SetVerifyMode(TIdSSLVerifyModeSet AValue) { fVerifyMode = AValue; }
  const std::u16string& VerifyDirs() const { return fVerifyDirs; }
  void SetVerifyDirs(const std::u16string& AValue) { fVerifyDirs = AValue; }
  const std::string& CipherList() const { return fCipherList; }
  void SetCipherList(const std::string& AValue) { fCipherList = AValue; }
  bool StatusInfoOn() const { return fStatusInfoOn; }
  void SetStatusInfoOn(bool AValue) { fStatusInfoOn = AValue; }
  bool VerifyOn() const { return fVerifyOn; }
  void SetVerifyOn(bool AValue) { fVerifyOn = AValue; }
  TIdSSLCtxMode CtxMode() const { return fCtxMode; }

 private:
  void FreeContext();
  void ExcludeVersions();
  void LoadFiles();
  void SetCiphers();
  void SetVerification();

  TIdSSLVersion fMethod = sslvTLSv1;
  TIdSSLVersions fSSLVersions{sslvTLSv1};
  TIdSSLMode fMode = sslmUnassigned;
  std::u16string fsRootCertFile;
  std::u16string fsCertFile;
  std::u16string fsKeyFile;
  std::u16string fsDHParamsFile;
  int fVerifyDepth = 0;
  TIdSSLVerifyModeSet fVerifyMode;
  std::u16string fVerifyDirs;
  std::string fCipherList;
  SSL_CTX* fContext = nullptr;
  bool fStatusInfoOn = false;
  bool fVerifyOn = false;
  int32_t fSessionId = 1;
  TIdSSLCtxMode fCtxMode = sslCtxClient;
  TIdSSLContextOwner* fOwner = nullptr;
};

}  // namespace quillet
