#include "net/io_handler.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "net/tick_count.h"

namespace quillet::net {

namespace {

const uint8_t kLineFeed = 0x0A;
const uint8_t kCarriageReturn = 0x0D;

// The offset of the first CR or LF in the n bytes at p; n when there is none.
size_t FirstLineBreakByte(const char* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(c, cr), _mm_cmpeq_epi8(c, lf)));
    if (mask != 0) return i + size_t(__builtin_ctz(unsigned(mask)));
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == '\r' || p[i] == '\n') return i;
  }
  return n;
}

bool IsLineFeed(std::u16string_view terminator) {
  return terminator.empty() || terminator == u"\n";
}

bool StartsWithTwoDots(const std::u16string& line) {
  return line.size() >= 2 && line[0] == u'.' && line[1] == u'.';
}

// Puts a handler setting back when the operation ends, also by an exception.
class MaxLineActionGuard {
 public:
  MaxLineActionGuard(MaxLineAction& target, MaxLineAction temporary)
      : target_(target), saved_(target) {
    target_ = temporary;
  }
  ~MaxLineActionGuard() { target_ = saved_; }
  MaxLineActionGuard(const MaxLineActionGuard&) = delete;
  MaxLineActionGuard& operator=(const MaxLineActionGuard&) = delete;

 private:
  MaxLineAction& target_;
  MaxLineAction saved_;
};

}  // namespace

IoHandler::IoHandler() : def_string_encoding_(DefaultTextEncoding()) {}

IoHandler::~IoHandler() {
  // Observers may unhook themselves while being told, so walk a copy.
  std::vector<IoHandlerObserver*> observers = observers_;
  for (IoHandlerObserver* observer : observers)
    observer->IOHandlerDestroyed(*this);
}

void IoHandler::AddObserver(IoHandlerObserver* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void IoHandler::RemoveObserver(IoHandlerObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void IoHandler::Open() {
  input_buffer_.Clear();
  rfc_line_continues_ = false;
  last_line_break_ = {};
  SetState(ConnectionState::kOpen);
  StartExchange();
}

void IoHandler::StartExchange() {
  exchange_start_ = Ticks();
  exchange_bytes_ = 0;
}

// Raises once the exchange has outlasted the grace time and its average speed is below the floor.
// With a grace of 10000 ms and a floor of 100 bytes per second, 1500 bytes after 20000 ms give
// 1500000 against 2000000 and raise; 2000 bytes would pass. A value of zero or less in either
// setting turns the check off.
void IoHandler::CountArrival(int bytes) {
  exchange_bytes_ += bytes;
  const net::TransferFloor& floor = transfer_floor_;
  if (floor.grace_ms <= 0 || floor.bytes_per_second <= 0) return;
  const uint32_t elapsed = TicksSince(exchange_start_);
  if (elapsed <= uint32_t(floor.grace_ms)) return;
  if (exchange_bytes_ * 1000 >= int64_t(elapsed) * floor.bytes_per_second) return;
  throw ReadTimeoutError(u"Read timed out: " + IntToText(exchange_bytes_) + u" bytes came in " +
                         IntToText(int64_t(elapsed / 1000)) + u" s, slower than " +
                         IntToText(int64_t(floor.bytes_per_second)) + u" bytes per second.");
}

void IoHandler::Close() {
  SetState(ClosedGracefully() ? ConnectionState::kClosedAfterPeerClosed : ConnectionState::kClosed);
}

void IoHandler::NotePeerClosed() {
  SetState(Opened() ? ConnectionState::kPeerClosed : ConnectionState::kClosedAfterPeerClosed);
}

// Unread input counts as a connection, so a reply that came before the peer closed can still be
// read.
bool IoHandler::Connected() {
  return state_ == ConnectionState::kOpen || !InputBufferIsEmpty();
}

int IoHandler::HandleTransportFailure(int result) {
  try {
    return TranslateTransportError(result);
  } catch (...) {
    // A hard failure leaves the transport unusable; close it so that Connected turns
    // false and the next connect starts afresh. The original error is what the caller sees.
    try {
      Close();
    } catch (...) {
    }
    throw;
  }
}

int IoHandler::FillInputBuffer(bool raise_exception_if_disconnected, int timeout,
                               bool raise_exception_on_timeout) {
  if (timeout == kTimeoutDefault) {
    timeout = read_timeout_ <= 0 ? kTimeoutInfinite : read_timeout_;
  } else if (timeout < 0) {
    timeout = kTimeoutInfinite;
  }
  CheckForDisconnect(raise_exception_if_disconnected, false);
  if (!TransportAvailable()) {
    if (raise_exception_if_disconnected) throw NotConnectedError(u"Not Connected");
    return 0;
  }
  for (;;) {
    if (!Readable(timeout)) {
      if (raise_exception_on_timeout) throw ReadTimeoutError(u"Read timed out.");
      return -1;
    }
    int n = 0;
    if (Opened()) {
      if (TransportAvailable()) {
        recv_chunk_.resize(size_t(std::max(recv_buffer_size_, 1)));
        n = TransportRead(recv_chunk_);
        if (n > 0) {
          input_buffer_.Write(recv_chunk_.data(), n);
          CountArrival(n);
        }
      } else if (raise_exception_if_disconnected) {
        throw ClosedSocketError(u"Disconnected.");
      }
    } else if (raise_exception_if_disconnected) {
      throw NotConnectedError(u"Not Connected");
    }
    if (n < 0) {
      int error = HandleTransportFailure(n);
      NotePeerClosed();
      Close();
      // Bytes that arrived before the failure are delivered first.
      if (raise_exception_if_disconnected && InputBufferIsEmpty()) RaiseTransportError(error);
      n = 0;
    } else if (n == 0) {
      NotePeerClosed();
    }
    CheckForDisconnect(raise_exception_if_disconnected, false);
    if (n != 0 || !TransportAvailable()) return n;
  }
}

std::optional<std::u16string> IoHandler::ReadLn(const TextEncodingPtr& byte_encoding) {
  return ReadLn(u"\n", kTimeoutDefault, -1, byte_encoding);
}

std::optional<std::u16string> IoHandler::ReadLn(std::u16string_view terminator,
                                                const TextEncodingPtr& byte_encoding) {
  return ReadLn(terminator, kTimeoutDefault, -1, byte_encoding);
}

std::optional<std::u16string> IoHandler::ReadLn(std::u16string_view terminator, int timeout,
                                                int max_line_length,
                                                const TextEncodingPtr& byte_encoding) {
  const TextEncoding& encoding = byte_encoding          ? *byte_encoding
                                 : def_string_encoding_ ? *def_string_encoding_
                                                        : *DefaultTextEncoding();
  if (max_line_length < 0) max_line_length = max_line_length_;
  const bool line_feed = IsLineFeed(terminator);
  Bytes encoded_terminator;
  const uint8_t* terminator_bytes = &kLineFeed;
  int terminator_length = 1;
  if (!line_feed) {
    encoding.Encode(terminator, encoded_terminator);
    terminator_bytes = encoded_terminator.data();
    terminator_length = int(encoded_terminator.size());
  }

  bool split = false;
  const int length =
      AwaitLine(terminator_bytes, terminator_length, timeout, max_line_length, split);
  read_ln_split_ = split;
  if (length < 0) return std::nullopt;
  std::u16string line;
  int line_length = length;
  if (!split && line_feed && line_length > 0 &&
      input_buffer_.Data()[line_length - 1] == kCarriageReturn) {
    --line_length;
  }
  encoding.Decode(input_buffer_.Data(), size_t(line_length), line);
  input_buffer_.Remove(split ? length : length + terminator_length);
  return line;
}

// Finds the end of the next line without removing anything; the caller consumes it. Returns the
// terminator's position, or max_line_length with split set when the line is too long and may be
// cut, or -1 when the wait ran out.
int IoHandler::AwaitLine(const uint8_t* terminator, int terminator_length, int timeout,
                         int max_line_length, bool& split) {
  split = false;
  // Only a limited wait needs the clock; reading the clock costs more than cutting a line.
  const bool timed = timeout >= 0;
  const uint32_t start = timed ? Ticks() : 0;
  int search_start = 0;
  // Each pass searches only the bytes that arrived since the last one, keeping an overlap
  // for a terminator split across two arrivals.
  for (;;) {
    const int size = input_buffer_.Size();
    int position = -1;
    if (size > 0) {
      position = search_start < size
                     ? input_buffer_.IndexOf(terminator, terminator_length, search_start)
                     : -1;
      // With a terminator of 2 bytes and 10 buffered, the next search starts at 9, as that byte
      // may be its first half. With 1 byte it starts at 10, the end, which IndexOf would refuse if
      // nothing had been added; hence the comparison with size.
      search_start = std::max(0, size - (terminator_length - 1));
    }
    // A line of exactly the limit passes. With a limit of 100 and a 2-byte terminator, 101
    // unterminated bytes may still end in its first byte, so the limit is broken only at 102.
    if (max_line_length > 0 &&
        (position > max_line_length ||
         (position < 0 && int64_t(size) > int64_t(max_line_length) + terminator_length - 1))) {
      if (max_line_action_ == MaxLineAction::kException) {
        throw LineTooLongError(u"Max line length exceeded.");
      }
      split = true;
      return max_line_length;
    }
    if (position >= 0) return position;
    // A closed connection with only part of a line buffered has no line to give.
    CheckForDisconnect(true, true);
    // Each fill may wait the whole time-out anew, so the time since start is checked too;
    // otherwise a peer sending a byte now and then could hold the caller indefinitely.
    int read = FillInputBuffer(true, timeout, false);
    if (read == -1 || (timed && TicksSince(start) >= uint32_t(timeout))) return -1;
  }
}

std::optional<std::string_view> IoHandler::ReadLnBytes(int timeout) {
  return ReadLnBytes(timeout, max_line_action_);
}

std::optional<std::string_view> IoHandler::ReadLnBytes(int timeout, net::MaxLineAction long_lines) {
  const int length = FindLineBytes(timeout, long_lines);
  if (length < 0) return std::nullopt;
  const char* data = reinterpret_cast<const char*>(input_buffer_.Data());
  int line_length = length;
  if (!read_ln_split_ && line_length > 0 && data[line_length - 1] == '\r') --line_length;
  // Consumed, not removed: the bytes stay in place until the next arrival or removal,
  // which only a later read brings.
  input_buffer_.Consume(read_ln_split_ ? length : length + 1);
  return std::string_view(data, size_t(line_length));
}

int IoHandler::FindLineBytes(int timeout, net::MaxLineAction long_lines) {
  bool split = false;
  int length = -1;
  // Most lines are whole in the buffer already: found within the length limit, they need
  // none of the waiting below.
  if (const int size = input_buffer_.Size(); size > 0) {
    const int span = max_line_length_ > 0 ? std::min(size, max_line_length_ + 1) : size;
    const auto* lf =
        static_cast<const uint8_t*>(std::memchr(input_buffer_.Data(), kLineFeed, size_t(span)));
    if (lf != nullptr) length = int(lf - input_buffer_.Data());
  }
  if (length < 0) {
    MaxLineActionGuard guard(max_line_action_, long_lines);
    length = AwaitLine(&kLineFeed, 1, timeout, max_line_length_, split);
  }
  read_ln_split_ = split;
  return length;
}

std::optional<std::string_view> IoHandler::ReadWholeDataLine(bool* piece) {
  const size_t size = size_t(input_buffer_.Size());
  if (size == 0 || extra_cr_ == ExtraCr::kDecideOnNextLine) return std::nullopt;
  const char* data = reinterpret_cast<const char*>(input_buffer_.Data());
  // A dot at a line's start asks for the end line and dot-stuffing rules.
  if (!rfc_line_continues_ && data[0] == '.') return std::nullopt;
  const size_t span = max_line_length_ > 0 ? std::min(size, size_t(max_line_length_) + 2) : size;
  const size_t at = FirstLineBreakByte(data, span);
  // The line and two bytes of its line break within the limit, and the break known.
  if (at == span || (max_line_length_ > 0 && at + 2 > size_t(max_line_length_)) || at + 1 >= size)
    return std::nullopt;
  size_t seen = at;  // what the data line observer is told
  size_t consumed = at + 1;
  bool lone_cr = false;
  if (data[at] == '\n') {
    last_line_break_ = "\n";
  } else if (data[at + 1] == '\n') {
    last_line_break_ = "\r\n";
    consumed = at + 2;
  } else if (extra_cr_ == ExtraCr::kEveryLine && data[at + 1] == '\r') {
    if (at + 2 >= size || data[at + 2] != '\n') return std::nullopt;
    last_line_break_ = "\r\n";
    seen = at + 1;
    consumed = at + 3;
  } else {
    last_line_break_ = "\r";
    lone_cr = true;
    seen = at + 1;
  }
  if (data_line_observer_ != nullptr) data_line_observer_->DataLine({data, seen}, lone_cr);
  read_ln_split_ = false;
  rfc_line_continues_ = lone_cr;
  if (piece != nullptr) *piece = false;
  input_buffer_.Consume(int(consumed));
  return std::string_view(data, at);
}

std::string_view IoHandler::ReadLnRFCBytes(bool& msg_end, bool* piece) {
  last_rfc_line_was_delimiter_ = false;
  msg_end = false;
  // Nearly every line is whole in the buffer already and needs one pass over its bytes.
  if (const std::optional<std::string_view> line = ReadWholeDataLine(piece)) return *line;
  const bool continues = rfc_line_continues_;
  // A line beyond the limit is looked at in pieces either way: a lone CR may end it within
  // the limit. Only a line that does not fit meets the action; the common one costs nothing.
  const int length = FindLineBytes(kTimeoutDefault, MaxLineAction::kSplit);
  if (length < 0) throw ReadTimeoutError(u"Read timed out.");
  const bool split = read_ln_split_;
  const char* data = reinterpret_cast<const char*>(input_buffer_.Data());
  // The wire line is data[start, end), followed by its line break unless it was cut.
  size_t start = 0;
  size_t end = size_t(length);
  const bool crlf = !split && end > 0 && data[end - 1] == '\r';
  if (crlf) --end;
  // Only a line that starts with a dot, and starts a line, is the end line or stuffed.
  if (!continues && end > 0 && data[0] == '.') {
    if (end == 1 && !split) {
      msg_end = true;
      last_rfc_line_was_delimiter_ = true;
      last_line_break_ = crlf ? "\r\n" : "\n";
      input_buffer_.Consume(length + 1);
      return std::string_view(data, 1);
    }
    if (data[1] == '.') start = 1;
  }
  if (!continues && extra_cr_ == ExtraCr::kDecideOnNextLine) DecideExtraCr(data, start, end, crlf);
  // The extra CR of a stored CR LF is no lone CR: it goes before any is looked for.
  const size_t seen_end = end;
  if (crlf && extra_cr_ == ExtraCr::kEveryLine && end > start && data[end - 1] == '\r') --end;
  // A lone CR ends a line as LF does (old Mac mailers stored mail so); the rest of the
  // wire line stays buffered and is read next, as a line that continues it on the wire.
  const void* cr = std::memchr(data + start, '\r', end - start);
  if (cr == nullptr && split && piece == nullptr && max_line_action_ == MaxLineAction::kException)
    throw LineTooLongError(u"Max line length exceeded.");
  if (cr != nullptr) {
    const size_t at = size_t(static_cast<const char*>(cr) - data);
    if (data_line_observer_ != nullptr)
      data_line_observer_->DataLine({data + start, at + 1 - start}, true);
    rfc_line_continues_ = true;
    if (piece != nullptr) *piece = false;
    last_line_break_ = "\r";
    input_buffer_.Consume(int(at) + 1);
    return std::string_view(data + start, at - start);
  }
  if (data_line_observer_ != nullptr)
    data_line_observer_->DataLine({data + start, seen_end - start}, split);
  rfc_line_continues_ = split;
  if (piece != nullptr) *piece = split;
  last_line_break_ = split ? "" : crlf ? "\r\n" : "\n";
  input_buffer_.Consume(split ? length : length + 1);
  return std::string_view(data + start, end - start);
}

void IoHandler::DecideExtraCr(const char* data, size_t start, size_t end, bool crlf) {
  // CR CR LF, and no other CR before it: a CR added to a CR LF, not a lone CR.
  const bool extra = crlf && end > start && data[end - 1] == '\r' &&
                     std::memchr(data + start, '\r', end - 1 - start) == nullptr;
  extra_cr_ = extra ? ExtraCr::kEveryLine : ExtraCr::kNone;
}

// Skips blank lines, up to fail_count reads. With 3, the third blank one raises; a time-out raises
// at once and is not counted as an attempt, and a count of 0 raises without reading.
std::u16string IoHandler::ReadLnWait(int fail_count, const TextEncodingPtr& byte_encoding) {
  for (int attempt = 0; attempt < fail_count; ++attempt) {
    std::u16string line = TrimBlanks(LineOrTimeoutError(ReadLn(byte_encoding)));
    if (!line.empty()) return line;
  }
  throw LineWaitAttemptsExceededError(u"Max line read attempts exceeded.");
}

void IoHandler::Capture(StringList& dest, const TextEncodingPtr& byte_encoding) {
  TextEncodingPtr encoding = ResolveEncoding(byte_encoding, def_string_encoding_);
  for (int line_count = 0;; ++line_count) {
    // Reading on after a time-out would wait for as long as the peer stays silent.
    std::u16string line = LineOrTimeoutError(ReadLn(encoding));
    if (line == u".") return;
    if (max_captured_lines_ > 0 && line_count > max_captured_lines_) {
      throw MaxCaptureLineExceededError(u"Maximum number of line allowed exceeded");
    }
    if (StartsWithTwoDots(line)) line.erase(0, 1);
    dest.push_back(std::move(line));
  }
}

// A positive count waits until that many bytes are buffered, 0 does nothing, and a negative count
// makes one fill, which may time out quietly, and takes all there is.
void IoHandler::ReadBytes(Bytes& buffer, int byte_count, bool append) {
  if (byte_count > 0) {
    while (input_buffer_.Size() < byte_count) {
      int read = FillInputBuffer(false, kTimeoutDefault, true);
      if (read <= 0 || input_buffer_.Size() < byte_count) CheckForDisconnect(true, true);
    }
    input_buffer_.ExtractToBytes(buffer, byte_count, append);
  } else if (byte_count < 0) {
    FillInputBuffer(false, kTimeoutDefault, false);
    CheckForDisconnect(true, true);
    input_buffer_.ExtractToBytes(buffer, -1, append);
  }
}

void IoHandler::Write(const Bytes& buffer, int length, int offset) {
  offset = std::clamp(offset, 0, int(buffer.size()));
  const int available = int(buffer.size()) - offset;
  length = length < 0 ? available : std::min(length, available);
  if (length <= 0) return;
  CheckForDisconnect(true, true);
  StartExchange();

  while (length > 0) {
    int written = TransportWrite(buffer, offset, length);
    if (written < 0) {
      int error = HandleTransportFailure(written);
      NotePeerClosed();
      Close();
      RaiseTransportError(error);
      throw ClosedSocketError(u"Disconnected.");  // only reached when the transport returned
    }
    if (written == 0) NotePeerClosed();
    CheckForDisconnect(true, false);
    if (written == 0) {
      // With unread input buffered the check above does not raise; a transport that takes
      // nothing would otherwise be asked again for ever.
      throw ConnectionClosedGracefullyError(u"Connection Closed Gracefully.");
    }
    offset += written;
    length -= written;
  }
}

void IoHandler::Write(std::u16string_view out, const TextEncodingPtr& byte_encoding) {
  if (out.empty()) return;
  Bytes bytes;
  ResolveEncoding(byte_encoding, def_string_encoding_)->Encode(out, bytes);
  Write(bytes);
}

void IoHandler::WriteLn(std::u16string_view out, const TextEncodingPtr& byte_encoding) {
  // One write for the line and its end, so that a command leaves in one piece.
  std::u16string line(out);
  line += u"\r\n";
  Write(line, byte_encoding);
}

std::u16string LineOrTimeoutError(std::optional<std::u16string> line) {
  if (!line) throw ReadTimeoutError(u"Read timed out.");
  return std::move(*line);
}

}  // namespace quillet::net
