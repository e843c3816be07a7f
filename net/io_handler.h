// The buffered, line-oriented reader and writer that every protocol runs over. The handler
// is written against five transport operations that its descendants supply (plain TCP,
// TLS, or an in-memory transport in the tests); everything about buffering, lines, limits
// and time-outs lives here.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/buffer.h"
#include "net/exceptions.h"
#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet {

class TIdStream;
class TIdIOHandler;
class TIdIOHandlerSocket;

QUILLET_DECLARE_EXCEPTION(EIdNotConnected, EIdException);
QUILLET_DECLARE_EXCEPTION(EIdClosedSocket, EIdException);
QUILLET_DECLARE_EXCEPTION(EIdConnClosedGracefully, EIdException);
QUILLET_DECLARE_EXCEPTION(EIdReadTimeout, EIdException);
QUILLET_DECLARE_EXCEPTION(EIdReadLnWaitMaxAttemptsExceeded, EIdException);
QUILLET_DECLARE_EXCEPTION(EIdReadLnMaxLineLengthExceeded, EIdException);
QUILLET_DECLARE_EXCEPTION(EIdObjectTypeNotSupported, EIdException);
QUILLET_DECLARE_EXCEPTION(EIdMaxCaptureLineExceeded, EIdException);

enum class TIdMaxLineAction { maException, maSplit };
using enum TIdMaxLineAction;

// Internal time-out value for "wait without limit"; Readable treats it as infinite.
inline constexpr int IdTimeoutInfinite = -2;
// Time-out argument meaning "use ReadTimeout".
inline constexpr int IdTimeoutDefault = -1;
inline constexpr int IdMaxLineLengthDefault = 16384;
inline constexpr int IdDefaultRecvBufferSize = 32768;
inline constexpr int IdDefaultSendBufferSize = 32768;

// A filter that sees every byte sent and received. None is used by this program; the
// hook is kept so that a connection and its handler agree on one.
class TIdConnectionIntercept {
 public:
  virtual ~TIdConnectionIntercept() = default;
  virtual void Connect() {}
  virtual void Disconnect() {}
  // May rewrite the bytes in place.
  virtual void Receive(TIdBytes& /*VBuffer*/) {}
  virtual void Send(TIdBytes& /*VBuffer*/) {}
};

// Told when a handler is destroyed, so that a holder that did not own it forgets it.
class TIdIOHandlerObserver {
 public:
  virtual void IOHandlerDestroyed(TIdIOHandler& AHandler) = 0;

 protected:
  ~TIdIOHandlerObserver() = default;
};

// Makes a handler; stands for a handler class.
using TIdIOHandlerClass = std::function<std::unique_ptr<TIdIOHandler>()>;

class TIdIOHandler {
 public:
  TIdIOHandler();
  virtual ~TIdIOHandler();
  TIdIOHandler(const TIdIOHandler&) = delete;
  TIdIOHandler& operator=(const TIdIOHandler&) = delete;

  // The registered default class (the plain TCP handler, registered at start-up).
  // Raises EIdException when none is registered.
  static std::unique_ptr<TIdIOHandler> MakeDefaultIOHandler();
  static void SetDefaultClass(TIdIOHandlerClass AClass);

  // The socket handlers answer themselves; everything else is no socket handler.
  virtual TIdIOHandlerSocket* AsSocketHandler() { return nullptr; }

  // --- connection ---
  // Clears both flags and the input buffer and marks the handler open; socket handlers
  // connect afterwards.
  virtual void Open();
  // Marks the handler closed; the input buffer keeps what was received.
  virtual void Close();
  // Open, or still holding unread input.
  virtual bool Connected();
  // Notices a closed connection; raises EIdConnClosedGracefully when asked to and either
  // AIgnoreBuffer is set or nothing is buffered.
  virtual void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true,
                                  bool AIgnoreBuffer = false) = 0;
  // Whether data can be read within AMSec milliseconds (IdTimeoutInfinite: no limit).
  virtual bool Readable(int AMSec = IdTimeoutInfinite) = 0;
  bool InputBufferIsEmpty() const { return FInputBuffer.Size() == 0; }

  // Moves what the transport delivers into the input buffer; the one way bytes enter it.
  // Returns the number of bytes read, 0 when the peer closed or nothing could be read, -1
  // when nothing arrived in time and ARaiseExceptionOnTimeout is false.
  // Raises EIdNotConnected, EIdClosedSocket, EIdConnClosedGracefully, EIdReadTimeout and
  // the transport's errors.
  int FillInputBuffer(bool ARaiseExceptionIfDisconnected = true, int ATimeout = IdTimeoutDefault,
                      bool ARaiseExceptionOnTimeout = true);

  // --- reading ---
  // A line up to ATerminator (empty: line feed), without the terminator; a CR before a
  // terminating LF is dropped. Returns an empty string with ReadLnTimedout set when the
  // time-out ran out. Raises EIdReadLnMaxLineLengthExceeded (maException),
  // EIdConnClosedGracefully when the connection closed before the line ended, and the
  // errors of FillInputBuffer.
  std::u16string ReadLn(const IIdTextEncoding& AByteEncoding = nullptr);
  std::u16string ReadLn(std::u16string_view ATerminator,
                        const IIdTextEncoding& AByteEncoding = nullptr);
  std::u16string ReadLn(std::u16string_view ATerminator, int ATimeout, int AMaxLineLength = -1,
                        const IIdTextEncoding& AByteEncoding = nullptr);
  // ReadLn that cuts an over-long line instead of raising; AWasSplit tells whether it did.
  std::u16string ReadLnSplit(bool& AWasSplit, std::u16string_view ATerminator = u"\n",
                             int ATimeout = IdTimeoutDefault, int AMaxLineLength = -1,
                             const IIdTextEncoding& AByteEncoding = nullptr);
  // The next line that is not blank, trimmed. Raises EIdReadTimeout on a timed-out read
  // and EIdReadLnWaitMaxAttemptsExceeded after AFailCount blank lines.
  virtual std::u16string ReadLnWait(int AFailCount = INT_MAX,
                                    const IIdTextEncoding& AByteEncoding = nullptr);
  // One line of dot-stuffed data: VMsgEnd is set for the delimiter line, which is returned
  // unchanged; otherwise a doubled leading full stop loses its first one.
  std::u16string ReadLnRFC(bool& VMsgEnd, const IIdTextEncoding& AByteEncoding = nullptr);
  std::u16string ReadLnRFC(bool& VMsgEnd, std::u16string_view ALineTerminator,
                           std::u16string_view ADelim = u".",
                           const IIdTextEncoding& AByteEncoding = nullptr);

  // Reads lines up to the delimiter line (consumed, not stored) into a string list or a
  // stream (each line followed by CR LF). Raises EIdMaxCaptureLineExceeded beyond
  // MaxCapturedLines, EIdReadTimeout when a line read times out, and the ReadLn errors.
  void Capture(TIdStrings& ADest, const IIdTextEncoding& AByteEncoding = nullptr);
  void Capture(TIdStrings& ADest, std::u16string_view ADelim, bool AUsesDotTransparency = true,
               const IIdTextEncoding& AByteEncoding = nullptr);
  void Capture(TIdStrings& ADest, int& VLineCount, std::u16string_view ADelim = u".",
               bool AUsesDotTransparency = true, const IIdTextEncoding& AByteEncoding = nullptr);
  void Capture(TIdStream& ADest, const IIdTextEncoding& AByteEncoding = nullptr);
  void Capture(TIdStream& ADest, std::u16string_view ADelim, bool AUsesDotTransparency = true,
               const IIdTextEncoding& AByteEncoding = nullptr);
  void Capture(TIdStream& ADest, int& VLineCount, std::u16string_view ADelim = u".",
               bool AUsesDotTransparency = true, const IIdTextEncoding& AByteEncoding = nullptr);
  // The core behind every Capture: exactly one of the two destinations is given, else
  // EIdObjectTypeNotSupported is raised before anything is read.
  virtual void PerformCapture(TIdStrings* ADestList, TIdStream* ADestStream, int& VLineCount,
                              std::u16string_view ADelim, bool AUsesDotTransparency,
                              const IIdTextEncoding& AByteEncoding);

  // Exactly AByteCount bytes, appended to VBuffer or written over its start; a negative
  // count takes whatever one read delivers. Raises EIdReadTimeout and
  // EIdConnClosedGracefully (the bytes that did arrive stay buffered).
  virtual void ReadBytes(TIdBytes& VBuffer, int AByteCount, bool AAppend = true);

  // --- writing ---
  // Sends ALength bytes (negative: all from AOffset on). Raises EIdConnClosedGracefully on
  // a closed connection and the transport's errors.
  void Write(const TIdBytes& ABuffer, int ALength = -1, int AOffset = 0);
  // Encodes and sends; an empty string sends nothing.
  void Write(std::u16string_view AOut, const IIdTextEncoding& AByteEncoding = nullptr);
  virtual void WriteLn(std::u16string_view AOut = u"",
                       const IIdTextEncoding& AByteEncoding = nullptr);
  // A line of dot-stuffed data: a leading full stop is doubled.
  virtual void WriteLnRFC(std::u16string_view AOut = u"",
                          const IIdTextEncoding& AByteEncoding = nullptr);

  // --- properties ---
  virtual std::u16string Destination() const;
  // Splits at the last colon into Host and Port.
  virtual void SetDestination(std::u16string_view AValue);
  const std::u16string& Host() const { return FHost; }
  virtual void SetHost(const std::u16string& AValue) { FHost = AValue; }
  int Port() const { return FPort; }
  virtual void SetPort(int AValue) { FPort = AValue; }
  TIdConnectionIntercept* Intercept() const { return FIntercept; }
  virtual void SetIntercept(TIdConnectionIntercept* AValue) { FIntercept = AValue; }

  bool LargeStream() const { return FLargeStream; }
  void SetLargeStream(bool AValue) { FLargeStream = AValue; }
  bool ClosedGracefully() const { return FClosedGracefully; }
  int ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int AValue) { FConnectTimeout = AValue; }
  TIdBuffer& InputBuffer() { return FInputBuffer; }
  const TIdBuffer& InputBuffer() const { return FInputBuffer; }
  int MaxCapturedLines() const { return FMaxCapturedLines; }
  void SetMaxCapturedLines(int AValue) { FMaxCapturedLines = AValue; }
  TIdMaxLineAction MaxLineAction() const { return FMaxLineAction; }
  void SetMaxLineAction(TIdMaxLineAction AValue) { FMaxLineAction = AValue; }
  int MaxLineLength() const { return FMaxLineLength; }
  void SetMaxLineLength(int AValue) { FMaxLineLength = AValue; }
  bool Opened() const { return FOpened; }
  // Whether the last ReadLn returned a line cut at the length limit.
  bool ReadLnSplit() const { return FReadLnSplit; }
  // Whether the last ReadLn ended by time-out.
  bool ReadLnTimedout() const { return FReadLnTimedout; }
  int ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int AValue) { FReadTimeout = AValue; }
  int RecvBufferSize() const { return FRecvBufferSize; }
  void SetRecvBufferSize(int AValue) { FRecvBufferSize = AValue; }
  int SendBufferSize() const { return FSendBufferSize; }
  void SetSendBufferSize(int AValue) { FSendBufferSize = AValue; }
  int WriteBufferThreshold() const { return FWriteBufferThreshold; }
  void SetWriteBufferThreshold(int AValue) { FWriteBufferThreshold = AValue; }
  const IIdTextEncoding& DefStringEncoding() const { return FDefStringEncoding; }
  // Nothing stores the process default (ASCII).
  void SetDefStringEncoding(IIdTextEncoding AValue);

  void AddObserver(TIdIOHandlerObserver* AObserver);
  void RemoveObserver(TIdIOHandlerObserver* AObserver);

 protected:
  // --- transport, supplied by the descendants ---
  // Reads once into VBuffer (its size is the most to read): the count read, 0 when the
  // peer closed, negative on failure.
  virtual int TransportRead(TIdBytes& VBuffer) = 0;
  // Writes once: the count written, 0 when closed, negative on failure.
  virtual int TransportWrite(const TIdBytes& ABuffer, int AOffset, int ALength) = 0;
  // Whether a transport (a socket) is allocated.
  virtual bool TransportAvailable() = 0;
  // The error number of a failed transport call, or raises at once.
  virtual int TranslateTransportError(int AResult) = 0;
  // Raises the error for an error number; must not return.
  virtual void RaiseTransportError(int AErrorCode) = 0;

  // A failed transport call (negative result): the error number, with the connection
  // closed first whatever TranslateTransportError does.
  int HandleTransportFailure(int AResult);

  bool FLargeStream = false;
  bool FClosedGracefully = false;
  int FConnectTimeout = 0;
  std::u16string FHost;
  TIdBuffer FInputBuffer;
  TIdConnectionIntercept* FIntercept = nullptr;
  int FMaxCapturedLines = -1;
  TIdMaxLineAction FMaxLineAction = maException;
  int FMaxLineLength = IdMaxLineLengthDefault;
  bool FOpened = false;
  int FPort = 0;
  bool FReadLnSplit = false;
  bool FReadLnTimedout = false;
  int FReadTimeout = -1;
  int FRecvBufferSize = IdDefaultRecvBufferSize;
  int FSendBufferSize = IdDefaultSendBufferSize;
  // Write buffering is not used by this program, so there is no write buffer to empty.
  int FWriteBufferThreshold = 0;
  IIdTextEncoding FDefStringEncoding;

 private:
  TIdBytes FRecvChunk;  // reused for every transport read
  std::vector<TIdIOHandlerObserver*> FObservers;
};

}  // namespace quillet
