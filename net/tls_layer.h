// TLS as a layer over a connected socket: the options, the library context made from them,
// and the session that runs over the socket of a SocketIoHandler once TLS has started on
// it. The handler below holds the layer (assigned, not owned), starts it either right
// after the TCP connect (implicit TLS) or when the protocol asks (explicit TLS), and from
// then on sends every byte through the session.
#pragma once

#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <string>

#include "net/tls_context.h"
#include "net/tls_options.h"
#include "net/tls_session.h"

namespace quillet::net {

// When TLS starts on a new connection.
enum class TlsStart {
  // Right after the TCP connect, before any byte is read (implicit TLS).
  kAtConnect,
  // Only when the handler's StartTls is called: the protocol talks in the clear until the
  // server has agreed to TLS (explicit TLS).
  kOnRequest,
};

// How bytes cross the socket of the current connection.
enum class TransportLayer {
  // Straight to the socket.
  kPlain,
  // Through the TLS session, whose handshake has succeeded.
  kTls,
};

class TlsLayer {
 public:
  // Status texts: the session's state, then the text the library gives for it.
  using StatusInfoHandler = std::function<void(const std::u16string& msg)>;
  using StatusInfoExHandler = std::function<void(
      const SSL* ssl, int where, int ret, const std::u16string& type, const std::u16string& msg)>;
  using VerifyPeerHandler = std::function<bool(X509* certificate, bool ok, int depth, int error)>;

  TlsLayer();
  ~TlsLayer();
  TlsLayer(const TlsLayer&) = delete;
  TlsLayer& operator=(const TlsLayer&) = delete;

  TlsOptions& Options() { return options_; }
  const TlsOptions& Options() const { return options_; }
  TlsStart StartMode() const { return start_mode_; }
  // Takes effect at the next connect.
  void SetStartMode(TlsStart value) { start_mode_ = value; }
  // The context of the current connection; none before it is prepared and after Close.
  TlsContext* Context() const { return context_.get(); }
  // The session of the current connection; none before the handshake and after Close.
  TlsSession* Session() const { return session_.get(); }

  // Creates the context from the options as they are now; nothing when there is one.
  // Raises TlsLibraryLoadError "Could not load SSL library." and the context's errors.
  void PrepareContext();
  // Runs the client handshake over the connected socket handle for host, with wait as the
  // session's way to wait for the socket. Raises TlsLibraryLoadError without a prepared
  // context and the handshake's errors; the failed session stays until Close, so that the
  // caller can still ask it why.
  void Start(int handle, const std::u16string& host, TlsSession::SocketWait wait);
  // Ends the session (closing alert) and frees the context.
  void Close();

  // Asked by the context's callbacks, each under its kind's process-wide lock, leaving
  // errno as it found it: the state of the session as text for the status handlers, and
  // whether to accept certificate (ok tells whether the library accepted it).
  void StatusInfo(const SSL* ssl, int where, int ret);
  bool VerifyPeer(X509* certificate, bool ok, int depth, int error);

  StatusInfoHandler on_status_info;
  StatusInfoExHandler on_status_info_ex;
  VerifyPeerHandler on_verify_peer;

 private:
  TlsOptions options_;
  TlsStart start_mode_ = TlsStart::kAtConnect;
  std::unique_ptr<TlsContext> context_;
  std::unique_ptr<TlsSession> session_;
};

}  // namespace quillet::net
