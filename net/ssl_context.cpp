/*
 * Builds an OpenSSL SSL_CTX from the settings stored in a TIdSSLContext and passes the library's
 * password, status and verification callbacks on to the context's owner. SetUpContext drives the
 * work: it picks the method, applies version limits, installs the password callback, loads the
 * files, then sets ciphers and verification. The callbacks get back to the TIdSSLContext through
 * raw pointers stored in the SSL_CTX, so the object must outlive the connections that use it.
 * Settings changed after SetUpContext do not reach the SSL_CTX until it is set up again.
 */
#include "net/ssl_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "net/ssl_library.h"
#include "net/text_encoding.h"

namespace quillet {

namespace {

// Callbacks must not disturb the socket error that the interrupted call may report next.
class TErrnoKeeper {
 public:
  TErrnoKeeper() : FSaved(errno) {}
  ~TErrnoKeeper() { errno = FSaved; }
  TErrnoKeeper(const TErrnoKeeper&) = delete;
  TErrnoKeeper& operator=(const TErrnoKeeper&) = delete;

 private:
  int FSaved;
};

TIdSSLContext* ContextOf(const SSL* ASSL) {
  return ASSL ? static_cast<TIdSSLContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ASSL))) : nullptr;
}

int PasswordCallback(char* ABuffer, int ASize, int /*ARwFlag*/, void* AUserData) {
  // Declared before the lock so that it is destroyed last, restoring errno after the unlock and
  // the string clean-up. The mutex is not recursive: GetPassword must not cause another password
  // callback on the same thread.
  TErrnoKeeper keep;
  std::lock_guard<std::mutex> guard(TlsPasswordCallbackLock());
  auto* context = static_cast<TIdSSLContext*>(AUserData);
  std::u16string password;
  if (ASize <= 0 || !context || !context->Owner() || !context->Owner()->GetPassword(password)) {
    return 0;
  }
  const std::string bytes = ToUtf8(password);
  // One byte is kept for the terminator, which the returned length leaves out: a 10-byte pass
  // phrase and an ASize of 8 give 7 bytes copied and 7 returned.
  const int count = std::min(int(bytes.size()), ASize - 1);
  std::memcpy(ABuffer, bytes.data(), size_t(count));
  ABuffer[count] = '\0';
  return count;
}

void StatusCallback(const SSL* ASSL, int AWhere, int ARet) {
  TErrnoKeeper keep;
  std::lock_guard<std::mutex> guard(TlsStatusCallbackLock());
  TIdSSLContext* context = ContextOf(ASSL);
  if (context && context->Owner()) context->Owner()->StatusInfo(ASSL, AWhere, ARet);
}

// The owner's answer replaces the library's verdict, so returning 1 lets verification go on even
// after an error. Without a context or owner the library's verdict stands.
int VerifyCallback(int AOk, X509_STORE_CTX* AStore) {
  TErrnoKeeper keep;
  std::lock_guard<std::mutex> guard(TlsVerifyCallbackLock());
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(AStore, SSL_get_ex_data_X509_STORE_CTX_idx()));
  TIdSSLContext* context = ContextOf(ssl);
  if (!context || !context->Owner()) return AOk;
  const int depth = X509_STORE_CTX_get_error_depth(AStore);
  // With a VerifyDepth of 1, certificates at depths 0 and 1 keep the library's verdict, while one
  // at depth 2 is presented to the owner as not accepted.
  const bool accepted = AOk == 1 && depth <= context->VerifyDepth();
  return context->Owner()->VerifyPeer(X509_STORE_CTX_get_current_cert(AStore), accepted, depth,
                                      X509_STORE_CTX_get_error(AStore))
             ? 1
             : 0;
}

const char* OrNull(const std::string& AText) {
  return AText.empty() ? nullptr : AText.c_str();
}

}  // namespace

TIdSSLContext::TIdSSLContext() {
  if (!LoadTlsLibrary()) throw EIdOSSLCouldNotLoadSSLLibrary(u"Could not load SSL library.");
}

TIdSSLContext::~TIdSSLContext() {
  FreeContext();
}

// SSL_CTX is reference counted: an SSL still open keeps it alive after this call, with its app
// data still pointing at this object.
void TIdSSLContext::FreeContext() {
  if (fContext) {
    SSL_CTX_free(fContext);
    fContext = nullptr;
  }
}

// The role and the library context are not copied, so the copy needs its own SetUpContext. The
// owner pointer is shared, not owned.
std::unique_ptr<TIdSSLContext> TIdSSLContext::Clone() const {
  auto copy = std::make_unique<TIdSSLContext>();
  copy->fMethod = fMethod;
  copy->fSSLVersions = fSSLVersions;
  copy->fMode = fMode;
  copy->fsRootCertFile = fsRootCertFile;
  copy->fsCertFile = fsCertFile;
  copy->fsKeyFile = fsKeyFile;
  copy->fsDHParamsFile = fsDHParamsFile;
  copy->fVerifyDepth = fVerifyDepth;
  copy->fVerifyMode = fVerifyMode;
  copy->fVerifyDirs = fVerifyDirs;
  copy->fCipherList = fCipherList;
  copy->fStatusInfoOn = fStatusInfoOn;
  copy->fVerifyOn = fVerifyOn;
  copy->fOwner = fOwner;
  return copy;
}

const SSL_METHOD* TIdSSLContext::ChooseTlsMethod() const {
  // Method is only checked here; each accepted value leads to the same choice, made by Mode alone.
  switch (fMethod) {
    case sslvSSLv2:
    case sslvSSLv23:
    case sslvSSLv3:
    case sslvTLSv1:
    case sslvTLSv1_1:
    case sslvTLSv1_2:
      break;
    default:
      throw EIdOSSLGetMethodError(u"Error geting SSL method.");
  }
  switch (fMode) {
    case sslmClient:
      return TLS_client_method();
    case sslmServer:
      return TLS_server_method();
    case sslmBoth:
      return TLS_method();
    case sslmUnassigned:
      break;
  }
  throw EIdOSSLModeNotSet(u"Mode has not been set.");
}

void TIdSSLContext::SetUpContext(TIdSSLCtxMode ACtxMode) {
  FreeContext();
  fCtxMode = ACtxMode;
  // A Mode assigned earlier wins over the role. One filled in here stays for later calls and is
  // copied by Clone.
  if (fMode == sslmUnassigned) fMode = ACtxMode == sslCtxClient ? sslmClient : sslmServer;
  // Errors queued by earlier calls on this thread would otherwise be reported as the cause of a
  // failure here.
  ERR_clear_error();
  fContext = SSL_CTX_new(ChooseTlsMethod());
  if (!fContext) {
    throw EIdOSSLCreatingContextError(u"Error creating SSL context.", TakeQueuedError());
  }
  SSL_CTX_set_app_data(fContext, this);
  ExcludeVersions();
  SSL_CTX_set_mode(fContext, SSL_MODE_AUTO_RETRY);
  // Must come before LoadFiles, since an encrypted key asks for its pass phrase while it is being
  // loaded.
  SSL_CTX_set_default_passwd_cb(fContext, &PasswordCallback);
  SSL_CTX_set_default_passwd_cb_userdata(fContext, this);
  // A system without default trust locations still has the files named in the options.
  SSL_CTX_set_default_verify_paths(fContext);
  ERR_clear_error();
  LoadFiles();
  if (fStatusInfoOn) SSL_CTX_set_info_callback(fContext, &StatusCallback);
  SetCiphers();
  SetVerification();
  if (ACtxMode == sslCtxServer) {
    // Ties cached sessions to this application; OpenSSL needs it to resume sessions when client
    // certificates are requested.
    SSL_CTX_set_session_id_context(fContext, reinterpret_cast<const unsigned char*>(&fSessionId),
                                   sizeof fSessionId);
    if (!fsRootCertFile.empty()) {
      SSL_CTX_set_client_CA_list(fContext, SSL_load_client_CA_file(ToUtf8(fsRootCertFile).c_str()));
    }
  }
}

void TIdSSLContext::ExcludeVersions() {
  // SSL 2.0 and 3.0 are gone from the library, so their exclusions are only a statement.
  uint64_t options = 0;
  // A set holding only sslvTLSv1 turns on the other four exclusions. sslvSSLv23 has no test here,
  // so it enables no version by itself.
  if (!fSSLVersions.Contains(sslvSSLv2)) options |= SSL_OP_NO_SSLv2;
  if (!fSSLVersions.Contains(sslvSSLv3)) options |= SSL_OP_NO_SSLv3;
  if (!fSSLVersions.Contains(sslvTLSv1)) options |= SSL_OP_NO_TLSv1;
  if (!fSSLVersions.Contains(sslvTLSv1_1)) options |= SSL_OP_NO_TLSv1_1;
  if (!fSSLVersions.Contains(sslvTLSv1_2)) options |= SSL_OP_NO_TLSv1_2;
  SSL_CTX_set_options(fContext, options);
  // The general method would also offer TLS 1.3, which no version of the set names.
  SSL_CTX_set_max_proto_version(fContext, TLS1_2_VERSION);
}

void TIdSSLContext::LoadFiles() {
  if ((!fsRootCertFile.empty() || !fVerifyDirs.empty()) && !LoadRootCert()) {
    RaiseWithQueuedError<EIdOSSLLoadingRootCertError>(u"Could not load root certificate.");
  }
  // The certificate goes first because LoadKey checks the key against it.
  if (!fsCertFile.empty() && !LoadCert()) {
    RaiseWithQueuedError<EIdOSSLLoadingCertError>(u"Could not load certificate.");
  }
  if (!fsKeyFile.empty() && !LoadKey()) {
    RaiseWithQueuedError<EIdOSSLLoadingKeyError>(u"Could not load key, check password.");
  }
  if (!fsDHParamsFile.empty() && !LoadDHParams()) {
    RaiseWithQueuedError<EIdOSSLLoadingDHParamsError>(u"Could not load DH Parameters.");
  }
}

void TIdSSLContext::SetCiphers() {
  const std::string list = fCipherList.empty() ? kIdDefaultCipherList : fCipherList;
  // OpenSSL skips cipher names it does not know and fails only when nothing usable is left.
  if (SSL_CTX_set_cipher_list(fContext, list.c_str()) <= 0) {
    RaiseWithQueuedError<EIdOSSLLoadingKeyError>(u"SetCipher failed.");
  }
}

void TIdSSLContext::SetVerification() {
  // A client requests peer verification even with an empty VerifyMode; a server does so only when
  // sslvrfPeer is set. With VerifyOn false, the library decides without asking the owner.
  int mode = fCtxMode == sslCtxClient ? SSL_VERIFY_PEER : SSL_VERIFY_NONE;
  if (fVerifyMode.Contains(sslvrfPeer)) mode |= SSL_VERIFY_PEER;
  if (fVerifyMode.Contains(sslvrfFailIfNoPeerCert)) mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  if (fVerifyMode.Contains(sslvrfClientOnce)) mode |= SSL_VERIFY_CLIENT_ONCE;
  SSL_CTX_set_verify(fContext, mode, fVerifyOn ? &VerifyCallback : nullptr);
  if (!fVerifyMode.Empty()) SSL_CTX_set_verify_depth(fContext, fVerifyDepth);
}

bool TIdSSLContext::LoadRootCert() {
  const std::string file = ToUtf8(fsRootCertFile);
  const std::string dirs = ToUtf8(fVerifyDirs);
  // A null argument means that source is not given. The call fails when both are null, which
  // LoadFiles prevents by checking first.
  return SSL_CTX_load_verify_locations(fContext, OrNull(file), OrNull(dirs)) == 1;
}

bool TIdSSLContext::LoadCert() {
  return SSL_CTX_use_certificate_chain_file(fContext, ToUtf8(fsCertFile).c_str()) == 1;
}

bool TIdSSLContext::LoadKey() {
  return SSL_CTX_use_PrivateKey_file(fContext, ToUtf8(fsKeyFile).c_str(), SSL_FILETYPE_PEM) == 1 &&
         SSL_CTX_check_private_key(fContext) == 1;
}

bool TIdSSLContext::LoadDHParams() {
  BIO* file = BIO_new_file(ToUtf8(fsDHParamsFile).c_str(), "r");
  if (!file) return false;
  EVP_PKEY* params = PEM_read_bio_Parameters(file, nullptr);
  BIO_free(file);
  if (!params) return false;
  // On success the context owns the parameters.
  if (SSL_CTX_set0_tmp_dh_pkey(fContext, params) != 1) {
    // Ownership passes only on success, so refused parameters must be freed here.
    EVP_PKEY_free(params);
    return false;
  }
  return true;
}

}  // namespace quillet
