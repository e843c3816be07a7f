// A connection of a text protocol: it carries an I/O handler, sends command lines and
// reads replies of as many lines as its reply class says, checking each reply's code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/error.h"
#include "net/io_handler.h"
#include "net/reply.h"
#include "net/text_encoding.h"

namespace quillet::net {

class SocketIoHandler;

// A reply that goes on beyond any real one (a flood of continuation lines): where the next
// reply starts is unknown, so no later command could be matched with its reply.
QUILLET_DECLARE_EXCEPTION(ReplyTooLongError, Error, ErrorKind::kTransport);

// More lines, or more text, than any greeting or reply of a real server has; the listings
// that follow some replies are read apart from them and bounded by their readers.
inline constexpr int kMaxReplyLines = 256;
inline constexpr int64_t kMaxReplyBytes = 64 * 1024;

enum class Status {
  kResolving,
  kConnecting,
  kConnected,
  kDisconnecting,
  kDisconnected,
  kStatusText,
};

using StatusEvent = std::function<void(Status status, const std::u16string& text)>;

// The component bases of the connection layer (initialisation step, status and work
// events) are folded into this class: a constructor initialises, and the status event is
// the one event anything may listen to. Work-progress events have no listener here.
class TcpConnection : private IoHandlerObserver {
 public:
  TcpConnection();
  virtual ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // --- the I/O handler ---
  IoHandler* IOHandler() const { return io_handler_; }
  // Assigns a handler that the caller keeps owning (none: detach). Setting the current
  // one changes nothing. A managed old handler is freed. Raises "The IOHandler already
  // has a different Intercept assigned" when both have different intercepts.
  virtual void SetIOHandler(IoHandler* value);
  // Assigns a handler that this connection owns from now on (marked managed).
  void SetIOHandler(std::unique_ptr<IoHandler> value);
  // Whether this connection owns its handler. Setting it true takes ownership of the
  // current handler; false hands ownership back to whoever holds the pointer.
  bool ManagedIOHandler() const { return managed_io_handler_ != nullptr; }
  void SetManagedIOHandler(bool value);
  // The handler when it is a socket handler, else none.
  SocketIoHandler* Socket() const { return socket_; }
  // Makes a handler of base_type (none: the registered default), installs it and marks it
  // managed. Raises "Cannot change a connected IOHandler." while connected.
  void CreateIOHandler(const IoHandlerClass& base_type = nullptr);

  virtual ConnectionIntercept* GetIntercept() const { return intercept_; }
  virtual void SetIntercept(ConnectionIntercept* value);

  // --- replies ---
  // The reply class of this connection's replies; a protocol overrides it with its own.
  // Asked once, when a reply object is first needed (a constructor cannot ask a derived
  // class), and fixed from then on.
  virtual ReplyClass GetReplyClass() const;
  Reply& Greeting();
  // The reply that every response is parsed into.
  Reply& LastCmdResult();

  // --- exchange ---
  // Writes out and CR LF, then reads and checks the reply; returns its code text. An
  // empty response accepts any code; otherwise a different code (ignoring letter case)
  // raises the reply class's error. Raises NotConnectedError without an I/O handler.
  std::u16string SendCmd(std::u16string out, std::u16string_view response,
                         const TextEncodingPtr& encoding = nullptr);
  // The same with numeric codes: an empty list, or a negative single code, accepts any.
  virtual int16_t SendCmd(std::u16string out, const std::vector<int16_t>& response,
                          const TextEncodingPtr& encoding = nullptr);
  int16_t SendCmd(std::u16string out, int16_t response = -1,
                  const TextEncodingPtr& encoding = nullptr);

  virtual std::u16string GetResponse(std::u16string_view allowed_response,
                                     const TextEncodingPtr& encoding = nullptr);
  virtual int16_t GetResponse(const std::vector<int16_t>& allowed_responses,
                              const TextEncodingPtr& encoding = nullptr);
  int16_t GetResponse(int16_t allowed_response = -1, const TextEncodingPtr& encoding = nullptr);
  // Reads one reply into LastCmdResult, which changes only once the whole reply is read.
  // Raises ReplyTooLongError beyond kMaxReplyLines lines or kMaxReplyBytes of text.
  virtual void GetInternalResponse(const TextEncodingPtr& encoding = nullptr);

  virtual std::u16string CheckResponse(std::u16string_view response,
                                       std::u16string_view allowed_response);
  virtual int16_t CheckResponse(int16_t response, const std::vector<int16_t>& allowed_responses);

  // LastCmdResult's own error.
  [[noreturn]] virtual void RaiseExceptionForLastCmdResult();
  // An error of class E whose message is LastCmdResult's text, CR LF after every line.
  template <class E>
  [[noreturn]] void RaiseExceptionForLastCmdResult() {
    throw E(JoinReplyText(LastCmdResult().Text()));
  }

  // --- connection state ---
  // False without an I/O handler, else the handler's answer.
  virtual bool Connected();
  // Sends the protocol's sign-off when notify_peer is set and the connection is up, then
  // closes the handler in every case; an error of the sign-off reaches the caller after
  // the handler was closed.
  virtual void Disconnect(bool notify_peer = true);
  // The protocol's sign-off (base: nothing).
  virtual void DisconnectNotifyPeer();
  // Asks the handler's disconnect check (not ignoring buffered input); without a handler
  // raises "Not Connected" when asked to raise.
  virtual void CheckForGracefulDisconnect(bool raise_exception_if_disconnected = true);

  // Writes name=value lines as "name: value" and an empty line.
  void WriteHeader(const StringList& header);
  // Writes the lines as dot-stuffed data and the terminating "." line.
  void WriteRFCStrings(const StringList& strings);

  // Called after the handler was closed by Disconnect.
  std::function<void()> on_disconnected;
  StatusEvent on_status;

 protected:
  // May rewrite a command before it is sent (base: nothing).
  virtual void PrepareCmd(std::u16string& cmd);
  virtual void DoOnDisconnected();
  void DoStatus(Status status, const std::u16string& text = {});
  // Raises NotConnectedError "Not Connected" without an I/O handler.
  void CheckIOHandler() const;

  IoHandler* io_handler_ = nullptr;
  std::unique_ptr<IoHandler> managed_io_handler_;
  SocketIoHandler* socket_ = nullptr;
  ConnectionIntercept* intercept_ = nullptr;

 private:
  void IOHandlerDestroyed(IoHandler& handler) override;
  void EnsureReplies();

  ReplyClass reply_class_ = nullptr;
  std::unique_ptr<Reply> greeting_;
  std::unique_ptr<Reply> last_cmd_result_;
};

}  // namespace quillet::net
