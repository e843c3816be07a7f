// The buffered, line-oriented reader and writer that every protocol runs over. The handler
// is written against five transport operations that its descendants supply (plain TCP,
// TLS, or an in-memory transport in the tests); everything about buffering, lines, limits
// and time-outs lives here.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/buffer.h"
#include "net/error.h"
#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet::net {

class IoHandler;

QUILLET_DECLARE_EXCEPTION(NotConnectedError, Error, ErrorKind::kTransport);
QUILLET_DECLARE_EXCEPTION(ClosedSocketError, Error, ErrorKind::kTransport);
QUILLET_DECLARE_EXCEPTION(ConnectionClosedGracefullyError, Error, ErrorKind::kTransport);
QUILLET_DECLARE_EXCEPTION(ReadTimeoutError, Error, ErrorKind::kTransport);
// A line, or a message, beyond the read limits is the data's fault, not the connection's.
QUILLET_DECLARE_EXCEPTION(LineWaitAttemptsExceededError, Error, ErrorKind::kContent);
QUILLET_DECLARE_EXCEPTION(LineTooLongError, Error, ErrorKind::kContent);
QUILLET_DECLARE_EXCEPTION(MaxCaptureLineExceededError, Error, ErrorKind::kContent);

enum class MaxLineAction { kException, kSplit };

// Where a handler's connection stands. It changes in one place (IoHandler::SetState), so
// every transition can be found and logged there.
enum class ConnectionState {
  // Closed on this side: never opened, or closed while the peer was still there.
  kClosed,
  // Between Open and Close, and the peer has not closed.
  kOpen,
  // Still open on this side, but the peer has closed (a read or write came back empty) or a
  // transport failure has ended the connection; the next CheckForDisconnect releases the
  // socket. Buffered input stays readable.
  kPeerClosed,
  // Closed on this side after the peer had closed; reported as closed gracefully until the
  // next Open.
  kClosedAfterPeerClosed,
};

// Internal time-out value for "wait without limit"; Readable treats it as infinite.
inline constexpr int kTimeoutInfinite = -2;
// Time-out argument meaning "use ReadTimeout".
inline constexpr int kTimeoutDefault = -1;
inline constexpr int kMaxLineLengthDefault = 16384;
inline constexpr int kDefaultRecvBufferSize = 32768;

// Told when a handler is destroyed, so that a holder that did not own it forgets it.
class IoHandlerObserver {
 public:
  virtual void IOHandlerDestroyed(IoHandler& handler) = 0;

 protected:
  ~IoHandlerObserver() = default;
};

// Sees every line of dot-stuffed data as ReadLnRFCBytes reads it, the
// delimiter line excepted: its bytes as received, without the line break and with the
// leading dot of a stuffed line removed. piece is set for a part of a wire line that goes
// on: cut at the length limit, or ended by a lone CR (which its bytes then end with); no
// line break follows it. May raise, which ends the read with its error.
class DataLineObserver {
 public:
  virtual ~DataLineObserver() = default;
  virtual void DataLine(std::string_view bytes, bool piece) = 0;
};

// The slowest a greeting, reply or message may arrive: once grace_ms have passed since the
// command that asked for it (or since the connection opened), fewer than
// bytes_per_second on average ends the read as timed out. A server that trickles a byte
// now and then would otherwise never meet the read time-out. Zero values set no floor.
struct TransferFloor {
  int grace_ms = 0;
  int bytes_per_second = 0;
};

class IoHandler {
 public:
  IoHandler();
  virtual ~IoHandler();
  IoHandler(const IoHandler&) = delete;
  IoHandler& operator=(const IoHandler&) = delete;

  // --- connection ---
  // Clears the input buffer and makes the state kOpen; socket handlers connect afterwards.
  virtual void Open();
  // Makes the state closed (remembering a peer that closed first); the input buffer keeps
  // what was received.
  virtual void Close();
  // Open, or still holding unread input.
  virtual bool Connected();
  // Notices a closed connection; raises ConnectionClosedGracefullyError when asked to and either
  // ignore_buffer is set or nothing is buffered.
  virtual void CheckForDisconnect(bool raise_exception_if_disconnected = true,
                                  bool ignore_buffer = false) = 0;
  // Whether data can be read within AMSec milliseconds (kTimeoutInfinite: no limit).
  virtual bool Readable(int m_sec = kTimeoutInfinite) = 0;
  bool InputBufferIsEmpty() const { return input_buffer_.Size() == 0; }

  // Moves what the transport delivers into the input buffer; the one way bytes enter it.
  // Returns the number of bytes read, 0 when the peer closed or nothing could be read, -1
  // when nothing arrived in time and raise_exception_on_timeout is false.
  // Raises NotConnectedError, ClosedSocketError, ConnectionClosedGracefullyError, ReadTimeoutError
  // and the transport's errors.
  int FillInputBuffer(bool raise_exception_if_disconnected = true, int timeout = kTimeoutDefault,
                      bool raise_exception_on_timeout = true);

  // --- reading ---
  // A line up to terminator (empty: line feed), without the terminator; a CR before a
  // terminating LF is dropped. Returns nullopt when the time-out ran out (the buffered
  // bytes stay); LineOrTimeoutError turns that into an error for callers that have no use
  // for it. Raises LineTooLongError (MaxLineAction::kException),
  // ConnectionClosedGracefullyError when the connection closed before the line ended, and the
  // errors of FillInputBuffer.
  std::optional<std::u16string> ReadLn(const TextEncodingPtr& byte_encoding = nullptr);
  std::optional<std::u16string> ReadLn(std::u16string_view terminator,
                                       const TextEncodingPtr& byte_encoding = nullptr);
  std::optional<std::u16string> ReadLn(std::u16string_view terminator, int timeout,
                                       int max_line_length = -1,
                                       const TextEncodingPtr& byte_encoding = nullptr);
  // A line up to LF as bytes, without the LF and a CR before it; no text is built. The
  // view points into the input buffer and stays valid until the next read, or until the
  // input buffer is changed. Returns nullopt when the time-out ran
  // out; the length limit, MaxLineAction and the errors are those of ReadLn.
  std::optional<std::string_view> ReadLnBytes(int timeout = kTimeoutDefault);
  // ReadLnBytes for dot-stuffed data: msg_end is set for the lone "." line (returned
  // as it is); any other line that begins with ".." loses its first byte. Raises
  // ReadTimeoutError when the line read times out. With piece, a line longer than
  // MaxLineLength is handed out in pieces whatever MaxLineAction says, *piece telling
  // whether this one is cut short (more of its line follows); a piece that continues a
  // line is never the end line and keeps its dots. A CR that no LF follows ends a line too:
  // what follows it on the wire line comes next, as a line of its own that is never the end
  // line and keeps its dots (the server stuffed only after LF). LastLineBreak tells which
  // line break ended the line.
  std::string_view ReadLnRFCBytes(bool& msg_end, bool* piece = nullptr);
  // The line break after the line the last ReadLnRFCBytes returned, as the mail had it:
  // "\r\n", "\n", a lone "\r", or nothing for a piece that its line goes on after.
  std::string_view LastLineBreak() const { return last_line_break_; }
  // The next line that is not blank, trimmed. Raises ReadTimeoutError on a timed-out read
  // and LineWaitAttemptsExceededError after fail_count blank lines.
  std::u16string ReadLnWait(int fail_count = INT_MAX,
                                    const TextEncodingPtr& byte_encoding = nullptr);

  // Reads the lines of a listing up to its "." line (consumed, not stored) into dest, the
  // leading dot of a stuffed line removed. Raises MaxCaptureLineExceededError beyond
  // MaxCapturedLines, ReadTimeoutError when a line read times out, and the ReadLn errors.
  void Capture(StringList& dest, const TextEncodingPtr& byte_encoding = nullptr);

  // Exactly byte_count bytes, appended to buffer or written over its start; a negative
  // count takes whatever one read delivers. Raises ReadTimeoutError and
  // ConnectionClosedGracefullyError (the bytes that did arrive stay buffered).
  void ReadBytes(Bytes& buffer, int byte_count, bool append = true);

  // --- writing ---
  // Sends length bytes (negative: all from offset on). Raises ConnectionClosedGracefullyError on
  // a closed connection and the transport's errors.
  void Write(const Bytes& buffer, int length = -1, int offset = 0);
  // Encodes and sends; an empty string sends nothing.
  void Write(std::u16string_view out, const TextEncodingPtr& byte_encoding = nullptr);
  void WriteLn(std::u16string_view out = u"", const TextEncodingPtr& byte_encoding = nullptr);

  // --- properties ---
  const std::u16string& Host() const { return host_; }
  void SetHost(const std::u16string& value) { host_ = value; }
  int Port() const { return port_; }
  void SetPort(int value) { port_ = value; }

  ConnectionState State() const { return state_; }
  // The peer has closed, or a transport failure has closed the connection.
  bool ClosedGracefully() const {
    return state_ == ConnectionState::kPeerClosed ||
           state_ == ConnectionState::kClosedAfterPeerClosed;
  }
  int ConnectTimeout() const { return connect_timeout_; }
  void SetConnectTimeout(int value) { connect_timeout_ = value; }
  Buffer& InputBuffer() { return input_buffer_; }
  const Buffer& InputBuffer() const { return input_buffer_; }
  int MaxCapturedLines() const { return max_captured_lines_; }
  void SetMaxCapturedLines(int value) { max_captured_lines_ = value; }
  net::MaxLineAction MaxLineAction() const { return max_line_action_; }
  void SetMaxLineAction(net::MaxLineAction value) { max_line_action_ = value; }
  int MaxLineLength() const { return max_line_length_; }
  void SetMaxLineLength(int value) { max_line_length_ = value; }
  // Between Open and Close, whether or not the peer is still there.
  bool Opened() const {
    return state_ == ConnectionState::kOpen || state_ == ConnectionState::kPeerClosed;
  }
  // Whether the last ReadLn returned a line cut at the length limit.
  bool ReadLnSplit() const { return read_ln_split_; }
  // Whether the last ReadLnRFCBytes returned the delimiter line: a reader stopped by an error
  // can tell whether the end line of the data is still to come.
  bool LastRfcLineWasDelimiter() const { return last_rfc_line_was_delimiter_; }
  int ReadTimeout() const { return read_timeout_; }
  void SetReadTimeout(int value) { read_timeout_ = value; }
  const net::TransferFloor& TransferFloor() const { return transfer_floor_; }
  void SetTransferFloor(const net::TransferFloor& value) { transfer_floor_ = value; }
  int RecvBufferSize() const { return recv_buffer_size_; }
  // The process default (ASCII): text without an encoding of its own.
  const TextEncodingPtr& DefStringEncoding() const { return def_string_encoding_; }

  // Whether the data before the end line of dot-stuffed data ended in a line break of its
  // own. A server adds one where a message lacks it, so on the wire it always does; a
  // handler that serves stored data may know better.
  virtual bool DataEndedWithLineBreak() const { return true; }
  // Mail stored with CR LF line ends and served by a server that adds a CR before every
  // LF arrives with CR CR LF: while this is set, ReadLnRFCBytes takes the
  // extra CR off the end of each line (the data line observer still sees it).
  void SetExtraCrBeforeLineFeed(bool value) {
    extra_cr_ = value ? ExtraCr::kEveryLine : ExtraCr::kNone;
  }
  bool ExtraCrBeforeLineFeed() const { return extra_cr_ == ExtraCr::kEveryLine; }
  // The next line of dot-stuffed data that ReadLnRFCBytes reads decides: one that ends in
  // CR CR LF, without another CR in it, sets ExtraCrBeforeLineFeed, any other clears it.
  void DecideExtraCrOnNextLine() { extra_cr_ = ExtraCr::kDecideOnNextLine; }
  // Told every line of dot-stuffed data read from now on; none: nobody is told.
  void SetDataLineObserver(DataLineObserver* observer) { data_line_observer_ = observer; }

  void AddObserver(IoHandlerObserver* observer);
  void RemoveObserver(IoHandlerObserver* observer);

 protected:
  // --- transport, supplied by the descendants ---
  // Reads once into buffer (its size is the most to read): the count read, 0 when the
  // peer closed, negative on failure.
  virtual int TransportRead(Bytes& buffer) = 0;
  // Writes once: the count written, 0 when closed, negative on failure.
  virtual int TransportWrite(const Bytes& buffer, int offset, int length) = 0;
  // Whether a transport (a socket) is allocated.
  virtual bool TransportAvailable() = 0;
  // The error number of a failed transport call, or raises at once.
  virtual int TranslateTransportError(int result) = 0;
  // Raises the error for an error number; must not return.
  virtual void RaiseTransportError(int error_code) = 0;

  // A failed transport call (negative result): the error number, with the connection
  // closed first whatever TranslateTransportError does.
  int HandleTransportFailure(int result);
  // A read or write found the peer gone: kOpen becomes kPeerClosed, a closed handler
  // kClosedAfterPeerClosed.
  void NotePeerClosed();
  // A new greeting, reply or message is due from here on.
  void StartExchange();
  // Counts bytes that arrived; raises ReadTimeoutError when they come slower than the floor.
  void CountArrival(int bytes);

  int connect_timeout_ = 0;
  std::u16string host_;
  Buffer input_buffer_;
  int max_captured_lines_ = -1;
  net::MaxLineAction max_line_action_ = MaxLineAction::kException;
  int max_line_length_ = kMaxLineLengthDefault;
  int port_ = 0;
  bool read_ln_split_ = false;
  bool last_rfc_line_was_delimiter_ = false;
  // The last ReadLnRFCBytes handed out a piece: the next read continues its line.
  bool rfc_line_continues_ = false;
  enum class ExtraCr { kNone, kEveryLine, kDecideOnNextLine };
  ExtraCr extra_cr_ = ExtraCr::kNone;
  std::string_view last_line_break_;
  int read_timeout_ = -1;
  net::TransferFloor transfer_floor_;
  // What has arrived since the last command went out (or the connection opened).
  uint32_t exchange_start_ = 0;
  int64_t exchange_bytes_ = 0;
  int recv_buffer_size_ = kDefaultRecvBufferSize;
  TextEncodingPtr def_string_encoding_;

 private:
  // ReadLnBytes with long_lines as the MaxLineAction for a line beyond the limit.
  std::optional<std::string_view> ReadLnBytes(int timeout, net::MaxLineAction long_lines);
  // Waits for a line up to LF in the input buffer and leaves it there: its length (the LF
  // at that offset), or with ReadLnSplit the length it is cut at; -1 when the time-out ran
  // out. The length limit, long_lines and the errors are those of ReadLnBytes.
  int FindLineBytes(int timeout, net::MaxLineAction long_lines);
  // ReadLnRFCBytes for a line that lies whole in the input buffer, within the length limit,
  // and starts with no dot (or continues a line): found in one pass over its bytes. Nothing,
  // having read nothing, for any other line.
  std::optional<std::string_view> ReadWholeDataLine(bool* piece);
  // Settles ExtraCrBeforeLineFeed by the wire line data[start, end) (its CR before LF, when
  // crlf, already off).
  void DecideExtraCr(const char* data, size_t start, size_t end, bool crlf);
  // The one place the connection state changes.
  void SetState(ConnectionState state) { state_ = state; }
  // Waits until the input buffer holds a whole line ending in the terminator, or more than
  // max_line_length bytes of one. Returns the line's length (the terminator follows it, or
  // with split set nothing does: the line is cut there), or -1 when the time-out ran out.
  // Raises LineTooLongError (MaxLineAction::kException) and the errors of FillInputBuffer.
  int AwaitLine(const uint8_t* terminator, int terminator_length, int timeout, int max_line_length,
                bool& split);

  ConnectionState state_ = ConnectionState::kClosed;
  DataLineObserver* data_line_observer_ = nullptr;
  Bytes recv_chunk_;  // reused for every transport read
  std::vector<IoHandlerObserver*> observers_;
};

// The line a ReadLn returned, or ReadTimeoutError "Read timed out." when the read timed
// out: for readers to whom a silent peer is a failure rather than a line.
std::u16string LineOrTimeoutError(std::optional<std::u16string> line);

}  // namespace quillet::net
