// The TLS I/O handler: the plain TCP handler with a TLS client session over its socket.
// Once the TCP connection stands the handshake runs (unless PassThrough is set), and from
// then on every byte goes through the session. Buffering, lines, limits and time-outs are
// those of the plain handler.
#pragma once

#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <string>

#include "net/io_handler_socket.h"
#include "net/ssl_context.h"
#include "net/ssl_errors.h"
#include "net/ssl_options.h"

namespace quillet {

// How long one blocking receive or send inside the TLS library may make no progress, when
// ReadTimeout sets no shorter limit.
inline constexpr int kIdTlsSocketTimeoutMs = 30000;

class TIdSSLIOHandlerSocketBase : public TIdIOHandlerStack {
 public:
  // Set: bytes cross the socket in the clear, as with the plain handler. Clearing it on a
  // connected handler starts TLS on that connection; setting it there lifts the socket's
  // time-outs (the session stays).
  bool PassThrough() const { return fPassThrough; }
  virtual void SetPassThrough(bool AValue) = 0;
  // The handler serves the accepting side of a connection (never here).
  bool IsPeer() const { return fIsPeer; }
  const std::u16string& URIToCheck() const { return FURIToCheck; }
  virtual void SetURIToCheck(const std::u16string& AValue) { FURIToCheck = AValue; }

  // An unconnected handler with the same settings.
  virtual std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone() const = 0;
  // Prepares the context and, unless PassThrough is set, runs the handshake.
  virtual void StartSSL() = 0;

 protected:
  // Receive and send through the TLS session.
  virtual int RecvEnc(TIdBytes& VBuffer) = 0;
  virtual int SendEnc(const TIdBytes& ABuffer, int AOffset, int ALength) = 0;

  int TransportRead(TIdBytes& VBuffer) override;
  int TransportWrite(const TIdBytes& ABuffer, int AOffset, int ALength) override;

  bool fPassThrough = false;
  bool fIsPeer = false;
  std::u16string FURIToCheck;
};

class TIdSSLIOHandlerSocketOpenSSL;

// The negotiated cipher, described once on first request.
struct TIdSSLCipher {
  std::u16string Description;
  std::u16string Name;
  int Bits = 0;
  std::u16string Version;
};

// One TLS session over a connected socket.
class TIdSSLSocket {
 public:
  explicit TIdSSLSocket(TIdSSLIOHandlerSocketOpenSSL* AParent);
  // Sends the closing alert once, without waiting for the peer's, and frees the session.
  ~TIdSSLSocket();
  TIdSSLSocket(const TIdSSLSocket&) = delete;
  TIdSSLSocket& operator=(const TIdSSLSocket&) = delete;

  // Runs the client handshake on pHandle, checking that the server's certificate names
  // the parent's Host. Raises EIdOSSLCreatingSessionError "Error creating SSL session.",
  // EIdOSSLDataBindingError, EIdOSSLFDSetError, EIdOSSLConnectError "Error connecting with
  // SSL." (or what the failure turns into, see RaiseTlsFailure).
  void Connect(int pHandle);
  // The server side of the handshake. Raises as Connect, with EIdOSSLAcceptError.
  void Accept(int pHandle);
  // One read into the whole buffer: the count, 0 when the peer closed, else the failed
  // result (LastFailure tells more).
  int Recv(TIdBytes& VBuffer);
  // Writes all ALength bytes from AOffset: the count, 0 when the peer closed, else the
  // failed result.
  int Send(const TIdBytes& ABuffer, int AOffset, int ALength);
  // Decrypted bytes waiting inside the session.
  int Pending() const;

  TIdBytes GetSessionID() const;
  // Two lower-case hexadecimal digits per byte.
  std::u16string GetSessionIDAsString() const;
  // The cipher list is the context's; a session does not change it.
  void SetCipherList(const std::string& /*AValue*/) {}
  // The server's certificate, fetched on first request; none before the handshake.
  X509* PeerCert();
  const TIdSSLCipher* Cipher();

  SSL* Session() const { return fSSL; }
  TIdSSLContext* SSLContext() const { return fSSLContext; }
  void SetSSLContext(TIdSSLContext* AValue) { fSSLContext = AValue; }
  // The last failed call on the session, recorded right after it.
  const TIdTlsFailure& LastFailure() const { return FLastFailure; }

 private:
  void CreateSession(int pHandle);
  // Names the server the certificate must be issued for, and sends that name along.
  void SetExpectedServer();
  TIdTlsFailure Record(int ARetCode, int ASavedErrno);
  void FreeSession();

  TIdSSLIOHandlerSocketOpenSSL* fParent;
  std::unique_ptr<X509, void (*)(X509*)> fPeerCert{nullptr, &X509_free};
  SSL* fSSL = nullptr;
  std::unique_ptr<TIdSSLCipher> fSSLCipher;
  TIdSSLContext* fSSLContext = nullptr;
  TIdTlsFailure FLastFailure;
};

class TIdSSLIOHandlerSocketOpenSSL : public TIdSSLIOHandlerSocketBase, private TIdSSLContextOwner {
 public:
  // Status texts: the session's state, then the text the library gives for it.
  using TStatusInfo = std::function<void(const std::u16string& AMsg)>;
  using TStatusInfoEx =
      std::function<void(const SSL* ASSL, int AWhere, int ARet, const std::u16string& AType,
                         const std::u16string& AMsg)>;
  using TGetPassword = std::function<void(std::u16string& VPassword)>;
  using TGetPasswordEx = std::function<void(std::u16string& VPassword, bool AIsWrite)>;
  using TVerifyPeer = std::function<bool(X509* ACertificate, bool AOk, int ADepth, int AError)>;
  using TBeforeConnect = std::function<void(TIdSSLIOHandlerSocketOpenSSL& ASender)>;

  TIdSSLIOHandlerSocketOpenSSL();
  ~TIdSSLIOHandlerSocketOpenSSL() override;

  TIdSSLOptions& SSLOptions() { return *fxSSLOptions; }
  const TIdSSLOptions& SSLOptions() const { return *fxSSLOptions; }
  TIdSSLContext* SSLContext() const { return fSSLContext.get(); }
  TIdSSLSocket* SSLSocket() const { return fSSLSocket.get(); }

  // Raises EIdOSSLCouldNotLoadSSLLibrary "Could not load SSL library." when cleared on a
  // connected handler that has no context, and the handshake's errors.
  void SetPassThrough(bool AValue) override;
  std::unique_ptr<TIdSSLIOHandlerSocketBase> Clone() const override;
  // Raises the context's errors (a missing library only while PassThrough is clear) and
  // the handshake's.
  void StartSSL() override;
  // Ends the session (closing alert), frees the context, then closes the socket.
  void Close() override;
  // Decrypted bytes already inside the session count as readable.
  bool Readable(int AMSec = IdTimeoutInfinite) override;

  TStatusInfo OnStatusInfo;
  TStatusInfoEx OnStatusInfoEx;
  TGetPassword OnGetPassword;
  TGetPasswordEx OnGetPasswordEx;
  TVerifyPeer OnVerifyPeer;
  // Called after the TCP connection is made and before the handshake.
  TBeforeConnect OnBeforeConnect;

 protected:
  // Plain TCP connect (with PassThrough on meanwhile), the before-connect notification,
  // then StartSSL.
  void ConnectSocket() override;
  virtual void DoBeforeConnect();
  // Creates the context from the options as they are now; nothing when there is one.
  void PrepareTlsContext();
  // Sets the socket time-outs and runs the handshake on the connected socket; a failed
  // handshake closes the connection before its error is raised.
  virtual void OpenTlsSession();

  int RecvEnc(TIdBytes& VBuffer) override;
  int SendEnc(const TIdBytes& ABuffer, int AOffset, int ALength) override;
  // While the session is active: 0 for no error, 10053, 10054 and 10058 (the peer is
  // gone); any other failure raises its socket error or EIdOpenSSLAPISSLError.
  int TranslateTransportError(int AResult) override;
  [[noreturn]] void RaiseTransportError(int AErrorCode) override;

 private:
  bool GetPassword(std::u16string& VPassword) override;
  void StatusInfo(const SSL* ASSL, int AWhere, int ARet) override;
  bool VerifyPeer(X509* ACertificate, bool AOk, int ADepth, int AError) override;
  // SO_RCVTIMEO and SO_SNDTIMEO of the socket; 0 means no limit.
  void SetSocketTimeouts(int AMSec);

  std::unique_ptr<TIdSSLContext> fSSLContext;
  std::unique_ptr<TIdSSLOptions> fxSSLOptions;
  std::unique_ptr<TIdSSLSocket> fSSLSocket;
  bool fSSLLayerClosed = true;

  friend class TIdSSLSocket;
};

}  // namespace quillet
