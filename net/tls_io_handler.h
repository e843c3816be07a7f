// The TLS I/O handler: the plain TCP handler with a TLS client session layered over its
// connected socket. A connection always starts plain; TLS starts on it either right after
// the TCP connect (implicit TLS) or when the protocol calls StartTls (explicit TLS), and
// from then on every byte goes through the session. Buffering, lines, limits and time-outs
// are those of the plain handler.
#pragma once

#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <string>

#include "net/socket_io_handler.h"
#include "net/tls_context.h"
#include "net/tls_errors.h"
#include "net/tls_options.h"

namespace quillet::net {

// How long one blocking receive or send inside the TLS library may make no progress, when
// ReadTimeout sets no shorter limit.
inline constexpr int kTlsSocketTimeoutMs = 30000;
// The longest a wait inside the TLS library goes without checking the transfer floor.
inline constexpr int kTlsWaitSliceMs = 250;
// The library's read buffer: the most one read from the socket takes.
inline constexpr int kTlsReadBufferLength = 64 * 1024;

// When the handler starts TLS on a new connection.
enum class TlsStart {
  // Right after the TCP connect, before any byte is read (implicit TLS).
  kAtConnect,
  // Only when StartTls is called: the protocol talks in the clear until the server has
  // agreed to TLS (explicit TLS).
  kOnRequest,
};

// How bytes cross the socket of the current connection.
enum class TransportLayer {
  // Straight to the socket, exactly as the plain handler sends them.
  kPlain,
  // Through the TLS session, whose handshake has succeeded.
  kTls,
};

class TlsIoHandlerBase : public StackIoHandler {
 public:
  TlsStart StartMode() const { return start_mode_; }
  // Takes effect at the next connect.
  void SetStartMode(TlsStart value) { start_mode_ = value; }
  // kPlain until TLS has started on the connection, and again once it is closed.
  TransportLayer Layer() const { return layer_; }
  // Starts TLS on the connected plain transport (explicit TLS, once the server has agreed):
  // runs the handshake, after which every byte goes through the session. Does nothing
  // while TLS runs already, or when no connection is there to start it on.
  virtual void StartTls() = 0;
  // The handler serves the accepting side of a connection (never here).
  bool IsPeer() const { return is_peer_; }
  const std::u16string& URIToCheck() const { return uri_to_check_; }
  virtual void SetURIToCheck(const std::u16string& value) { uri_to_check_ = value; }

  // An unconnected handler with the same settings.
  virtual std::unique_ptr<TlsIoHandlerBase> Clone() const = 0;

 protected:
  // Receive and send through the TLS session.
  virtual int RecvEnc(Bytes& buffer) = 0;
  virtual int SendEnc(const Bytes& buffer, int offset, int length) = 0;

  // Plain or through the session, as Layer says.
  int TransportRead(Bytes& buffer) override;
  int TransportWrite(const Bytes& buffer, int offset, int length) override;

  // The one place the layer changes.
  void SetLayer(TransportLayer value) { layer_ = value; }

  bool is_peer_ = false;
  std::u16string uri_to_check_;

 private:
  TlsStart start_mode_ = TlsStart::kAtConnect;
  TransportLayer layer_ = TransportLayer::kPlain;
};

class TlsIoHandler;

// The negotiated cipher, described once on first request.
struct TlsCipher {
  std::u16string description;
  std::u16string name;
  int bits = 0;
  std::u16string version;
};

// One TLS session over a connected socket.
class TlsSocket {
 public:
  explicit TlsSocket(TlsIoHandler* parent);
  // Sends the closing alert once, without waiting for the peer's, and frees the session.
  ~TlsSocket();
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  // Runs the client handshake on p_handle, checking that the server's certificate names
  // the parent's Host. Raises TlsSessionCreateError "Error creating SSL session.",
  // TlsDataBindingError, TlsFdSetError, TlsConnectError "Error connecting with
  // SSL." (or what the failure turns into, see RaiseTlsFailure).
  void Connect(int p_handle);
  // The server side of the handshake. Raises as Connect, with TlsAcceptError.
  void Accept(int p_handle);
  // One read into the whole buffer: the count, 0 when the peer closed, else the failed
  // result (LastFailure tells more).
  int Recv(Bytes& buffer);
  // Writes all length bytes from offset: the count, 0 when the peer closed, else the
  // failed result.
  int Send(const Bytes& buffer, int offset, int length);
  // Decrypted bytes waiting inside the session.
  int Pending() const;
  // Whether a read would now deliver application bytes, the end of the session or a
  // failure, without waiting. Records that carry none of these (the session tickets a TLS
  // 1.3 server sends after the handshake) are taken in on the way.
  bool ReadableNow();
  // Nothing is buffered in the session, not even part of a record, and the socket was
  // empty at the last read from it: only a wait can bring more.
  bool Drained() const;

  Bytes GetSessionID() const;
  // Two lower-case hexadecimal digits per byte.
  std::u16string GetSessionIDAsString() const;
  // The cipher list is the context's; a session does not change it.
  void SetCipherList(const std::string& /*value*/) {}
  // The server's certificate, fetched on first request; none before the handshake.
  X509* PeerCert();
  const TlsCipher* Cipher();

  SSL* Session() const { return ssl_; }
  TlsContext* SSLContext() const { return ssl_context_; }
  void SetSSLContext(TlsContext* value) { ssl_context_ = value; }
  // The last failed call on the session, recorded right after it.
  const TlsFailure& LastFailure() const { return last_failure_; }

 private:
  // Runs a read or write on the session until it moves bytes or fails for good: the
  // count, 0 when the peer closed the session, else the failed result.
  template <typename Call>
  int Transfer(Call call);
  void CreateSession(int p_handle);
  // Names the server the certificate must be issued for, and sends that name along.
  void SetExpectedServer();
  TlsFailure Record(int ret_code, int saved_errno);
  void FreeSession();

  TlsIoHandler* parent_;
  std::unique_ptr<X509, void (*)(X509*)> peer_cert_{nullptr, &X509_free};
  SSL* ssl_ = nullptr;
  std::unique_ptr<TlsCipher> ssl_cipher_;
  TlsContext* ssl_context_ = nullptr;
  TlsFailure last_failure_;
  // ReadableNow met the end of the session or a failure; the next Recv reports it (the
  // library's error queue is left as the peek filled it).
  bool peeked_failure_ = false;
};

class TlsIoHandler : public TlsIoHandlerBase, private TlsContextOwner {
 public:
  // Status texts: the session's state, then the text the library gives for it.
  using StatusInfoHandler = std::function<void(const std::u16string& msg)>;
  using StatusInfoExHandler = std::function<void(
      const SSL* ssl, int where, int ret, const std::u16string& type, const std::u16string& msg)>;
  using GetPasswordHandler = std::function<void(std::u16string& password)>;
  using GetPasswordExHandler = std::function<void(std::u16string& password, bool is_write)>;
  using VerifyPeerHandler = std::function<bool(X509* certificate, bool ok, int depth, int error)>;
  using BeforeConnect = std::function<void(TlsIoHandler& sender)>;

  TlsIoHandler();
  ~TlsIoHandler() override;

  TlsOptions& SSLOptions() { return *ssl_options_; }
  const TlsOptions& SSLOptions() const { return *ssl_options_; }
  TlsContext* SSLContext() const { return ssl_context_.get(); }
  TlsSocket* SSLSocket() const { return ssl_socket_.get(); }

  // Raises TlsLibraryLoadError "Could not load SSL library." when the connect could not
  // prepare a context, and the handshake's errors (see OpenTlsSession).
  void StartTls() override;
  std::unique_ptr<TlsIoHandlerBase> Clone() const override;
  // Ends the session (closing alert), frees the context, then closes the socket; the layer
  // is plain again.
  void Close() override;
  // Decrypted bytes already inside the session count as readable. Without waiting
  // (m_sec 0), only what a read would deliver counts: bytes of records that bring no
  // application data are no reason to read.
  bool Readable(int m_sec = kTimeoutInfinite) override;

  StatusInfoHandler on_status_info;
  StatusInfoExHandler on_status_info_ex;
  GetPasswordHandler on_get_password;
  GetPasswordExHandler on_get_password_ex;
  VerifyPeerHandler on_verify_peer;
  // Called after the TCP connection is made and before the handshake.
  BeforeConnect on_before_connect;

 protected:
  // Plain TCP connect, the before-connect notification, the context and, with
  // TlsStart::kAtConnect, the handshake. Raises the plain connect's errors, the context's
  // (a missing library only with TlsStart::kAtConnect: explicit TLS may never need it)
  // and the handshake's.
  void ConnectSocket() override;
  virtual void DoBeforeConnect();
  // Creates the context from the options as they are now; nothing when there is one.
  void PrepareTlsContext();
  // Makes the socket non-blocking and runs the handshake on it, then makes
  // the layer kTls; a failed handshake closes the connection before its error is raised.
  virtual void OpenTlsSession();

  int RecvEnc(Bytes& buffer) override;
  int SendEnc(const Bytes& buffer, int offset, int length) override;
  // While the session is active: 0 for no error, 10053, 10054 and 10058 (the peer is
  // gone); any other failure raises its socket error or OpenSslSslError.
  int TranslateTransportError(int result) override;
  [[noreturn]] void RaiseTransportError(int error_code) override;

 private:
  bool GetPassword(std::u16string& password) override;
  void StatusInfo(const SSL* ssl, int where, int ret) override;
  bool VerifyPeer(X509* certificate, bool ok, int depth, int error) override;
  // The library gets a socket that never blocks, so that every wait is one of ours.
  void MakeSocketNonBlocking();
  // Waits until the socket is readable (or writable) for the library: false once the read
  // time-out (kTlsSocketTimeoutMs without one) has run out. Raises StoppedError on a stop
  // request and ReadTimeoutError below the transfer floor.
  bool WaitForSocket(bool for_write);

  std::unique_ptr<TlsContext> ssl_context_;
  std::unique_ptr<TlsOptions> ssl_options_;
  // Always present while the layer is kTls.
  std::unique_ptr<TlsSocket> ssl_socket_;

  friend class TlsSocket;
};

}  // namespace quillet::net
