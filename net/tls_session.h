// One TLS client session over a connected socket: the handshake, and every read and write
// once it has succeeded. The socket never blocks inside the library; whenever the session
// must wait for it, it asks the wait it was made with, so that a stop request and the
// transfer floor are heard even in the middle of a record.
#pragma once

#include <openssl/ssl.h>

#include <functional>
#include <string>

#include "net/buffer.h"
#include "net/tls_context.h"
#include "net/tls_errors.h"

namespace quillet::net {

// How long one blocking receive or send inside the TLS library may make no progress, when
// ReadTimeout sets no shorter limit.
inline constexpr int kTlsSocketTimeoutMs = 30000;
// The longest a wait inside the TLS library goes without checking the transfer floor.
inline constexpr int kTlsWaitSliceMs = 250;
// The library's read buffer: the most one read from the socket takes.
inline constexpr int kTlsReadBufferLength = 64 * 1024;


class TlsSession {
 public:
  // Waits until the socket is writable (for_write) or readable: false once the time for
  // it has run out. May raise, which ends the read or write with its error.
  using SocketWait = std::function<bool(bool for_write)>;

  TlsSession(TlsContext* context, SocketWait wait);
  // Sends the closing alert once, without waiting for the peer's, and frees the session.
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Runs the client handshake on handle, checking that the server's certificate names
  // host. Raises TlsSessionCreateError "Error creating SSL session.",
  // TlsDataBindingError, TlsFdSetError, TlsConnectError "Error connecting with
  // SSL." (or what the failure turns into, see RaiseTlsFailure).
  void Connect(int handle, const std::u16string& host);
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

  SSL* Session() const { return ssl_; }
  // The last failed call on the session, recorded right after it.
  const TlsFailure& LastFailure() const { return last_failure_; }

 private:
  // Runs a read or write on the session until it moves bytes or fails for good: the
  // count, 0 when the peer closed the session, else the failed result.
  template <typename Call>
  int Transfer(Call call);
  void CreateSession(int handle);
  // Names the server the certificate must be issued for, and sends that name along.
  void SetExpectedServer(const std::u16string& host);
  TlsFailure Record(int ret_code, int saved_errno);
  void FreeSession();

  TlsContext* context_;
  SocketWait wait_;
  SSL* ssl_ = nullptr;
  TlsFailure last_failure_;
  // ReadableNow met the end of the session or a failure; the next Recv reports it (the
  // library's error queue is left as the peek filled it).
  bool peeked_failure_ = false;
};

}  // namespace quillet::net
