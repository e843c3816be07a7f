/*
 * Builds a connection's context from a snapshot of the options and runs one session on it.
 * PrepareContext must come before Start, and changed options count only once Close has dropped the
 * old context. The library's callbacks arrive in StatusInfo and VerifyPeer, which pass them to the
 * assigned handlers.
 */
#include "net/tls_layer.h"

#include <utility>

#include "net/text_encoding.h"

namespace quillet::net {

TlsLayer::TlsLayer() = default;

TlsLayer::~TlsLayer() {
  // The session says goodbye before the context it was made from goes.
  session_.reset();
  context_.reset();
}

void TlsLayer::PrepareContext() {
  if (context_) return;
  auto context = std::make_unique<TlsContext>();
  context->SetRootCertFile(options_.RootCertFile());
  context->SetVerifyDepth(options_.VerifyDepth());
  context->SetVerifyMode(options_.VerifyMode());
  context->SetVerifyDirs(options_.VerifyDirs());
  context->SetCipherList(options_.CipherList());
  context->SetVerifyOn(bool(on_verify_peer));
  context->SetStatusInfoOn(bool(on_status_info) || bool(on_status_info_ex));
  context->SetMethod(options_.Method());
  context->SetSSLVersions(options_.SSLVersions());
  context->SetOwner(this);
  context->SetUpContext();
  // Kept only once it is complete, so that a failed set-up is redone next time.
  context_ = std::move(context);
}

void TlsLayer::Start(int handle, const std::u16string& host, TlsSession::SocketWait wait) {
  if (!context_) throw TlsLibraryLoadError(u"Could not load SSL library.");
  session_ = std::make_unique<TlsSession>(context_.get(), std::move(wait));
  session_->Connect(handle, host);
}

void TlsLayer::Close() {
  // The session goes first because its destructor still reads the context.
  session_.reset();
  context_.reset();
}

void TlsLayer::StatusInfo(const SSL* ssl, int where, int ret) {
  std::u16string type = FromUtf8(SSL_state_string_long(ssl));
  std::u16string message = type;
  // For an alert, ret packs level and description: 0x0228 gives the type "fatal" and the message
  // "handshake failure". Otherwise both texts are the session's state.
  if (where & SSL_CB_ALERT) {
    type = FromUtf8(SSL_alert_type_string_long(ret));
    message = FromUtf8(SSL_alert_desc_string_long(ret));
  }
  if (on_status_info) on_status_info(message);
  if (on_status_info_ex) on_status_info_ex(ssl, where, ret, type, message);
}

// A handler's answer replaces the library's verdict, even a rejection; without a handler, ok
// stands.
bool TlsLayer::VerifyPeer(X509* certificate, bool ok, int depth, int error) {
  return on_verify_peer ? on_verify_peer(certificate, ok, depth, error) : ok;
}

}  // namespace quillet::net
