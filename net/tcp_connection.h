// A connection of a text protocol: it carries an I/O handler, sends command lines and
// reads replies of as many lines as its reply class says, checking each reply's code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/exceptions.h"
#include "net/io_handler.h"
#include "net/reply.h"
#include "net/text_encoding.h"

namespace quillet {

class TIdIOHandlerSocket;

enum class TIdStatus {
  hsResolving,
  hsConnecting,
  hsConnected,
  hsDisconnecting,
  hsDisconnected,
  hsStatusText,
};
using enum TIdStatus;

using TIdStatusEvent = std::function<void(TIdStatus AStatus, const std::u16string& AText)>;

// The component bases of the connection layer (initialisation step, status and work
// events) are folded into this class: a constructor initialises, and the status event is
// the one event anything may listen to. Work-progress events have no listener here.
class TIdTCPConnection : private TIdIOHandlerObserver {
 public:
  TIdTCPConnection();
  virtual ~TIdTCPConnection();
  TIdTCPConnection(const TIdTCPConnection&) = delete;
  TIdTCPConnection& operator=(const TIdTCPConnection&) = delete;

  // --- the I/O handler ---
  TIdIOHandler* IOHandler() const { return FIOHandler; }
  // Assigns a handler that the caller keeps owning (none: detach). Setting the current
  // one changes nothing. A managed old handler is freed. Raises "The IOHandler already
  // has a different Intercept assigned" when both have different intercepts.
  virtual void SetIOHandler(TIdIOHandler* AValue);
  // Assigns a handler that this connection owns from now on (marked managed).
  void SetIOHandler(std::unique_ptr<TIdIOHandler> AValue);
  // Whether this connection owns its handler. Setting it true takes ownership of the
  // current handler; false hands ownership back to whoever holds the pointer.
  bool ManagedIOHandler() const { return FManagedIOHandler != nullptr; }
  void SetManagedIOHandler(bool AValue);
  // The handler when it is a socket handler, else none.
  TIdIOHandlerSocket* Socket() const { return FSocket; }
  // Makes a handler of ABaseType (none: the registered default), installs it and marks it
  // managed. Raises "Cannot change a connected IOHandler." while connected.
  void CreateIOHandler(const TIdIOHandlerClass& ABaseType = nullptr);

  virtual TIdConnectionIntercept* GetIntercept() const { return FIntercept; }
  virtual void SetIntercept(TIdConnectionIntercept* AValue);

  // --- replies ---
  // The reply class of this connection's replies; a protocol overrides it with its own.
  // Asked once, when a reply object is first needed (a constructor cannot ask a derived
  // class), and fixed from then on.
  virtual TIdReplyClass GetReplyClass() const;
  TIdReply& Greeting();
  // The reply that every response is parsed into.
  TIdReply& LastCmdResult();

  // --- exchange ---
  // Writes AOut and CR LF, then reads and checks the reply; returns its code text. An
  // empty AResponse accepts any code; otherwise a different code (ignoring letter case)
  // raises the reply class's error. Raises EIdNotConnected without an I/O handler.
  std::u16string SendCmd(std::u16string AOut, std::u16string_view AResponse,
                         const IIdTextEncoding& AEncoding = nullptr);
  // The same with numeric codes: an empty list, or a negative single code, accepts any.
  virtual int16_t SendCmd(std::u16string AOut, const std::vector<int16_t>& AResponse,
                          const IIdTextEncoding& AEncoding = nullptr);
  int16_t SendCmd(std::u16string AOut, int16_t AResponse = -1,
                  const IIdTextEncoding& AEncoding = nullptr);

  virtual std::u16string GetResponse(std::u16string_view AAllowedResponse,
                                     const IIdTextEncoding& AEncoding = nullptr);
  virtual int16_t GetResponse(const std::vector<int16_t>& AAllowedResponses,
                              const IIdTextEncoding& AEncoding = nullptr);
  int16_t GetResponse(int16_t AAllowedResponse = -1, const IIdTextEncoding& AEncoding = nullptr);
  // Reads one reply into LastCmdResult, which changes only once the whole reply is read.
  virtual void GetInternalResponse(const IIdTextEncoding& AEncoding = nullptr);

  virtual std::u16string CheckResponse(std::u16string_view AResponse,
                                       std::u16string_view AAllowedResponse);
  virtual int16_t CheckResponse(int16_t AResponse, const std::vector<int16_t>& AAllowedResponses);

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
  // Sends the protocol's sign-off when ANotifyPeer is set and the connection is up, then
  // closes the handler in every case; an error of the sign-off reaches the caller after
  // the handler was closed.
  virtual void Disconnect(bool ANotifyPeer = true);
  // The protocol's sign-off (base: nothing).
  virtual void DisconnectNotifyPeer();
  // Asks the handler's disconnect check (not ignoring buffered input); without a handler
  // raises "Not Connected" when asked to raise.
  virtual void CheckForGracefulDisconnect(bool ARaiseExceptionIfDisconnected = true);

  // Writes name=value lines as "name: value" and an empty line.
  void WriteHeader(const TIdStrings& AHeader);
  // Writes the lines as dot-stuffed data and the terminating "." line.
  void WriteRFCStrings(const TIdStrings& AStrings);

  // Called after the handler was closed by Disconnect.
  std::function<void()> OnDisconnected;
  TIdStatusEvent OnStatus;

 protected:
  // May rewrite a command before it is sent (base: nothing).
  virtual void PrepareCmd(std::u16string& VCmd);
  virtual void DoOnDisconnected();
  void DoStatus(TIdStatus AStatus, const std::u16string& AText = {});
  // Raises EIdNotConnected "Not Connected" without an I/O handler.
  void CheckIOHandler() const;

  TIdIOHandler* FIOHandler = nullptr;
  std::unique_ptr<TIdIOHandler> FManagedIOHandler;
  TIdIOHandlerSocket* FSocket = nullptr;
  TIdConnectionIntercept* FIntercept = nullptr;

 private:
  void IOHandlerDestroyed(TIdIOHandler& AHandler) override;
  void EnsureReplies();

  TIdReplyClass FReplyClass = nullptr;
  std::unique_ptr<TIdReply> FGreeting;
  std::unique_ptr<TIdReply> FLastCmdResult;
};

}  // namespace quillet
