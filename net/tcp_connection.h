// A connection of a text protocol: the TCP target and time-outs, the I/O handler it runs
// over (its own socket handler unless one is assigned, with a TLS layer when one is given),
// and the exchange: it sends command lines and reads replies of as many lines as its reply
// class says, checking each reply's code. A protocol client holds one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/error.h"
#include "net/io_handler.h"
#include "net/reply.h"
#include "net/text_encoding.h"

namespace quillet::net {

class SocketIoHandler;
class TlsLayer;

// A reply that goes on beyond any real one (a flood of continuation lines): where the next
// reply starts is unknown, so no later command could be matched with its reply.
QUILLET_DECLARE_EXCEPTION(ReplyTooLongError, Error, ErrorKind::kTransport);
QUILLET_DECLARE_EXCEPTION(AlreadyConnectedError, Error);
QUILLET_DECLARE_EXCEPTION(HostRequiredError, Error);
QUILLET_DECLARE_EXCEPTION(PortRequiredError, Error);

// More lines, or more text, than any greeting or reply of a real server has; the listings
// that follow some replies are read apart from them and bounded by their readers.
inline constexpr int kMaxReplyLines = 256;
inline constexpr int64_t kMaxReplyBytes = 64 * 1024;

class TcpConnection final : private IoHandlerObserver {
 public:
  // Replies are parsed by reply_class (the protocol's own).
  explicit TcpConnection(ReplyClass reply_class);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // --- the I/O handler ---
  IoHandler* IOHandler() const { return io_handler_; }
  // Assigns a handler that the caller keeps owning (none: the connection makes its own
  // socket handler at the next Connect), and copies Host, Port, the time-outs and the TLS
  // layer into it. Setting the current one changes nothing.
  void SetIOHandler(IoHandler* value);

  // The TLS layer that the socket handler runs over, assigned and not owned (none: plain);
  // takes effect at the next connect.
  TlsLayer* Tls() const { return tls_; }
  void SetTls(TlsLayer* value);
  // Starts TLS on the open connection (explicit TLS). Raises TlsHandlerRequiredError
  // without a TLS layer or a socket handler, and the handshake's errors.
  void StartTls();

  // --- target and time-outs; the setters update the current handler as well ---
  const std::u16string& Host() const { return host_; }
  void SetHost(const std::u16string& value);
  // A 16-bit port: a wider number is stored modulo 65536.
  uint16_t Port() const { return port_; }
  void SetPort(uint16_t value);
  // Milliseconds; 0: the system's own connect attempt, -1: until the connect ends.
  int ConnectTimeout() const { return connect_timeout_; }
  void SetConnectTimeout(int value);
  // Milliseconds for one wait for data; -1 and 0: no limit.
  int ReadTimeout() const { return read_timeout_; }
  void SetReadTimeout(int value);
  const net::TransferFloor& TransferFloor() const { return transfer_floor_; }
  void SetTransferFloor(const net::TransferFloor& value);

  // Opens the connection to Host:Port, making the connection's own socket handler when no
  // handler is assigned. Raises AlreadyConnectedError "Already connected.",
  // HostRequiredError and PortRequiredError (empty messages), and the handler's connect
  // errors; after a failure the handler is closed and an own one is gone.
  void Connect();
  // False without an I/O handler, else the handler's answer.
  bool Connected();
  // Closes the handler when it is open; its buffered input stays.
  void Close();

  // --- replies ---
  // The reply that every response is parsed into.
  Reply& LastCmdResult() { return *last_cmd_result_; }

  // --- exchange ---
  // Writes out and CR LF. Raises NotConnectedError "Not Connected" without an I/O handler.
  void WriteLn(std::u16string_view out, const TextEncodingPtr& encoding = nullptr);
  // Reads one reply into LastCmdResult, which changes only once the whole reply is read.
  // Raises ReplyTooLongError beyond kMaxReplyLines lines or kMaxReplyBytes of text.
  void GetInternalResponse(const TextEncodingPtr& encoding = nullptr);
  // An empty allowed_response accepts any code; otherwise a different code (ignoring letter
  // case) raises LastCmdResult's own error. Returns the code.
  std::u16string CheckResponse(std::u16string_view response,
                               std::u16string_view allowed_response);
  // GetInternalResponse, then CheckResponse.
  std::u16string GetResponse(std::u16string_view allowed_response,
                             const TextEncodingPtr& encoding = nullptr);
  // LastCmdResult's own error.
  [[noreturn]] void RaiseExceptionForLastCmdResult();
  // Raises NotConnectedError "Not Connected" without an I/O handler.
  void CheckIOHandler() const;

 private:
  void IOHandlerDestroyed(IoHandler& handler) override;
  // Copies the target, the time-outs and, for a socket handler, the TLS layer.
  void CopySettingsTo(IoHandler& handler);
  SocketIoHandler* Socket() const;

  IoHandler* io_handler_ = nullptr;
  std::unique_ptr<SocketIoHandler> own_handler_;
  TlsLayer* tls_ = nullptr;
  std::u16string host_;
  uint16_t port_ = 0;
  int connect_timeout_ = 0;
  int read_timeout_ = -1;
  net::TransferFloor transfer_floor_;
  std::unique_ptr<Reply> last_cmd_result_;
};

}  // namespace quillet::net
