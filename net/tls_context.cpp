/*
 * Builds the OpenSSL context that a client's TLS sessions start from, and passes the library's
 * callbacks on to the owning layer. SetUpContext drives the work in a fixed order: a fresh
 * SSL_CTX, version limits, trust locations, status callback, ciphers and peer verification. The
 * callbacks receive only library pointers, so they find their way back through the TlsContext
 * pointer stored in the SSL_CTX.
 */
#include "net/tls_context.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <mutex>

#include "net/text_encoding.h"
#include "net/tls_layer.h"
#include "net/tls_library.h"

namespace quillet::net {

namespace {

// Callbacks must not disturb the socket error that the interrupted call may report next.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

TlsContext* ContextOf(const SSL* ssl) {
  return ssl ? static_cast<TlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))) : nullptr;
}

void StatusCallback(const SSL* ssl, int where, int ret) {
  // Declared before the lock so that it is destroyed after it: errno is restored once the
  // unlocking is done too.
  ErrnoKeeper keep;
  std::lock_guard<std::mutex> guard(TlsStatusCallbackLock());
  TlsContext* context = ContextOf(ssl);
  if (context && context->Owner()) context->Owner()->StatusInfo(ssl, where, ret);
}

int VerifyCallback(int ok, X509_STORE_CTX* store) {
  ErrnoKeeper keep;
  std::lock_guard<std::mutex> guard(TlsVerifyCallbackLock());
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  TlsContext* context = ContextOf(ssl);
  if (!context || !context->Owner()) return ok;
  const int depth = X509_STORE_CTX_get_error_depth(store);
  // Depth 0 is the peer's own certificate, and its issuers count up from there. With a VerifyDepth
  // of 1, a certificate at depth 2 reaches the owner as not accepted even if the library passed
  // it. The owner's answer then replaces the library's verdict.
  const bool accepted = ok == 1 && depth <= context->VerifyDepth();
  return context->Owner()->VerifyPeer(X509_STORE_CTX_get_current_cert(store), accepted, depth,
                                      X509_STORE_CTX_get_error(store))
             ? 1
             : 0;
}

// The library takes null for a location that is not given. The pointer belongs to text, which must
// outlive its use.
const char* OrNull(const std::string& text) {
  return text.empty() ? nullptr : text.c_str();
}

}  // namespace

TlsContext::TlsContext() {
  if (!LoadTlsLibrary()) throw TlsLibraryLoadError(u"Could not load SSL library.");
}

TlsContext::~TlsContext() {
  FreeContext();
}

void TlsContext::FreeContext() {
  if (context_) {
    SSL_CTX_free(context_);
    context_ = nullptr;
  }
}

const SSL_METHOD* TlsContext::ChooseTlsMethod() const {
  switch (method_) {
    case TlsVersion::kSslV2:
    case TlsVersion::kSslV23:
    case TlsVersion::kSslV3:
    case TlsVersion::kTlsV1:
    case TlsVersion::kTlsV1_1:
    case TlsVersion::kTlsV1_2:
    case TlsVersion::kTlsV1_3:
      break;
    default:
      throw TlsMethodError(u"Error geting SSL method.");
  }
  return TLS_client_method();
}

void TlsContext::SetUpContext() {
  // A repeated set-up starts over; a context left half-built by an exception is freed here or by
  // the destructor.
  FreeContext();
  ERR_clear_error();
  context_ = SSL_CTX_new(ChooseTlsMethod());
  if (!context_) {
    throw TlsContextCreateError(u"Error creating SSL context.", TakeQueuedError());
  }
  SSL_CTX_set_app_data(context_, this);
  ExcludeVersions();
  // Lets a blocking read go on past records without application data, such as session tickets.
  SSL_CTX_set_mode(context_, SSL_MODE_AUTO_RETRY);
  // A system without default trust locations still has the files named in the options.
  SSL_CTX_set_default_verify_paths(context_);
  // Missing default locations may leave errors queued, which LoadFiles would otherwise report as
  // its own.
  ERR_clear_error();
  LoadFiles();
  if (status_info_on_) SSL_CTX_set_info_callback(context_, &StatusCallback);
  SetCiphers();
  SetVerification();
}

void TlsContext::ExcludeVersions() {
  // SSL 2.0 and 3.0 are gone from the library, so their exclusions are only a statement.
  uint64_t options = 0;
  if (!ssl_versions_.Contains(TlsVersion::kSslV2)) options |= SSL_OP_NO_SSLv2;
  if (!ssl_versions_.Contains(TlsVersion::kSslV3)) options |= SSL_OP_NO_SSLv3;
  if (!ssl_versions_.Contains(TlsVersion::kTlsV1)) options |= SSL_OP_NO_TLSv1;
  if (!ssl_versions_.Contains(TlsVersion::kTlsV1_1)) options |= SSL_OP_NO_TLSv1_1;
  if (!ssl_versions_.Contains(TlsVersion::kTlsV1_2)) options |= SSL_OP_NO_TLSv1_2;
  if (!ssl_versions_.Contains(TlsVersion::kTlsV1_3)) options |= SSL_OP_NO_TLSv1_3;
  // With only TLS 1.2 and 1.3 in the set, this bars 1.0 and 1.1, and the limit of 0 below means
  // the library's highest version.
  SSL_CTX_set_options(context_, options);
  // A set without TLS 1.3 stops at 1.2; one with it leaves the top open for what the
  // library adds later.
  SSL_CTX_set_max_proto_version(context_,
                                ssl_versions_.Contains(TlsVersion::kTlsV1_3) ? 0 : TLS1_2_VERSION);
}

void TlsContext::LoadFiles() {
  // The named locations add to the system's default ones and do not replace them.
  if ((!root_cert_file_.empty() || !verify_dirs_.empty()) && !LoadRootCert()) {
    RaiseWithQueuedError<TlsRootCertLoadError>(u"Could not load root certificate.");
  }
}

void TlsContext::SetCiphers() {
  const std::string list = cipher_list_.empty() ? kDefaultCipherList : cipher_list_;
  // This list governs TLS 1.2 and below; the TLS 1.3 suites keep the library's defaults.
  if (SSL_CTX_set_cipher_list(context_, list.c_str()) <= 0) {
    RaiseWithQueuedError<TlsKeyLoadError>(u"SetCipher failed.");
  }
}

void TlsContext::SetVerification() {
  // The peer is verified even when the options' set is empty; without a callback the library's own
  // verdict stands.
  int mode = SSL_VERIFY_PEER;
  if (verify_mode_.Contains(TlsVerifyMode::kPeer)) mode |= SSL_VERIFY_PEER;
  if (verify_mode_.Contains(TlsVerifyMode::kFailIfNoPeerCert))
    mode |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  if (verify_mode_.Contains(TlsVerifyMode::kClientOnce)) mode |= SSL_VERIFY_CLIENT_ONCE;
  SSL_CTX_set_verify(context_, mode, verify_on_ ? &VerifyCallback : nullptr);
  // With an empty set the library keeps its own depth limit, while VerifyCallback still compares
  // with verify_depth_.
  if (!verify_mode_.Empty()) SSL_CTX_set_verify_depth(context_, verify_depth_);
}

bool TlsContext::LoadRootCert() {
  const std::string file = ToUtf8(root_cert_file_);
  const std::string dirs = ToUtf8(verify_dirs_);
  return SSL_CTX_load_verify_locations(context_, OrNull(file), OrNull(dirs)) == 1;
}

}  // namespace quillet::net
