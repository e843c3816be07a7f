// The socket I/O handler: the line reader of IoHandler over a TCP connection, in the clear
// or through a TLS layer composed over the connected socket. Buffering, lines, limits and
// time-outs are IoHandler's either way; this class only decides how bytes cross.
#pragma once

#include <memory>
#include <string>

#include "net/host_addresses.h"
#include "net/io_handler.h"
#include "net/socket_handle.h"
#include "net/tls_layer.h"

namespace quillet::net {

QUILLET_DECLARE_EXCEPTION(ConnectTimeoutError, Error, ErrorKind::kTransport);
QUILLET_DECLARE_EXCEPTION(ConnectError, Error, ErrorKind::kTransport);

class SocketIoHandler : public IoHandler {
 public:
  SocketIoHandler() = default;
  // Ends a running TLS session (closing alert) and closes the socket.
  ~SocketIoHandler() override;

  // Clears the handler (IoHandler::Open), starts a fresh binding and, when Host and Port
  // are set, connects, with the TLS layer's handshake right after when it starts at
  // connect. Raises the errors of the connect (see ConnectSocket) and of the handshake.
  void Open() override;
  // Ends a TLS session (closing alert), frees the layer's context, closes the socket (the
  // peer sees an orderly end), then marks the handler closed; the input buffer keeps what
  // was received. The layer is plain again.
  void Close() override;
  // Polls without waiting (moving arrived bytes in and noticing a closed peer); true while
  // unread input remains or the socket is open and the peer has not closed.
  bool Connected() override;
  // After the peer closed, closes a socket still allocated. Raises
  // ConnectionClosedGracefullyError "Connection Closed Gracefully." when the connection is lost,
  // raising is asked for, and ignore_buffer is set or nothing is buffered.
  void CheckForDisconnect(bool raise_exception_if_disconnected = true,
                          bool ignore_buffer = false) override;
  // Waits up to m_sec for data (negative: no limit). Raises ConnectionClosedGracefullyError when
  // no socket is allocated. Through TLS, decrypted bytes already inside the session count;
  // without waiting (m_sec 0), only what a read would deliver counts: bytes of records that
  // bring no application data are no reason to read.
  bool Readable(int m_sec = kTimeoutInfinite) override;

  // The binding of the current connection; none before the first Open.
  SocketHandle* Binding() const { return binding_.get(); }
  bool BindingAllocated() const { return binding_ && binding_->HandleAllocated(); }

  // The TLS layer over this handler's connections, assigned and not owned (none: plain
  // only); takes effect at the next connect. It must outlive every connection that uses it.
  // A connection that runs through the old layer is closed first.
  TlsLayer* Tls() const { return tls_; }
  void SetTls(TlsLayer* value);
  // kPlain until TLS has started on the connection, and again once it is closed.
  TransportLayer Layer() const { return layer_; }
  // Starts TLS on the connected plain transport (explicit TLS, once the server has agreed):
  // runs the handshake, after which every byte goes through the session. Does nothing while
  // TLS runs already, or when no connection is there to start it on. Raises
  // TlsLibraryLoadError "Could not load SSL library." without a TLS layer or when the
  // connect could not prepare a context, and the handshake's errors (see OpenTlsSession).
  void StartTls();

 protected:
  int TransportRead(Bytes& buffer) override;
  int TransportWrite(const Bytes& buffer, int offset, int length) override;
  bool TransportAvailable() override;
  // 10053, 10054 and 10058 (the peer is gone) are returned; any other failure raises its
  // socket error, or through TLS OpenSslSslError (0: no error at all).
  int TranslateTransportError(int result) override;
  [[noreturn]] void RaiseTransportError(int error_code) override;

 private:
  // Resolves Host to its IPv4 and IPv6 addresses and tries each in turn until one connects,
  // each with a socket of its family and the whole ConnectTimeout. Raises the lookup's
  // SocketError, the last address's SocketError, ConnectTimeoutError "Connect timed out."
  // or ConnectError, and StoppedError at once on a stop request.
  void ConnectSocket();
  // Allocates a socket for the address and connects it, directly when ConnectTimeout is 0
  // and on a connect thread otherwise.
  void ConnectTo(const HostAddress& address);
  void ConnectWithThread();
  // The TLS layer's part of a new connection: its context and, with TlsStart::kAtConnect,
  // the handshake. A missing library raises only with TlsStart::kAtConnect: explicit TLS
  // may never need it.
  void StartTlsAtConnect();
  // Makes the socket non-blocking and runs the handshake on it, then makes the layer kTls;
  // a failed handshake closes the connection before its error is raised, with the server
  // and what was wrong with its certificate added to it.
  void OpenTlsSession();
  // The library gets a socket that never blocks, so that every wait is one of ours.
  void MakeSocketNonBlocking();
  // Waits until the socket is readable (or writable) for the TLS session: false once the
  // read time-out (kTlsSocketTimeoutMs without one) has run out. Raises StoppedError on a
  // stop request and ReadTimeoutError below the transfer floor.
  bool WaitForSocket(bool for_write);
  bool PlainReadable(int m_sec);
  // The one place the layer changes.
  void SetLayer(TransportLayer value) { layer_ = value; }

  std::unique_ptr<SocketHandle> binding_;
  TlsLayer* tls_ = nullptr;
  // The layer took part in the current connection (its context, perhaps its session).
  bool tls_started_ = false;
  TransportLayer layer_ = TransportLayer::kPlain;
};

}  // namespace quillet::net
