// Where a part decoder takes its lines from: the data of a message being retrieved, as the
// bytes that came, line by line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillet::mime {

class LineSource {
 public:
  virtual ~LineSource() = default;

  // The next line of dot-stuffed data as bytes, without its line break, which LineBreak
  // tells; the view is valid until the next read. msg_end is set for the end line, which
  // comes back as it is. A line ends at LF, CR LF or a lone CR. With piece, a line longer
  // than the source's limit comes in pieces, *piece telling whether more of it follows;
  // without, such a line raises LineTooLongError. Raises ReadTimeoutError when no line came
  // in time, and the source's own errors (closed connection).
  virtual std::string_view ReadLine(bool& msg_end, bool* piece = nullptr) = 0;
  // The line break after the line last read: "\r\n", "\n", "\r", or nothing for a piece
  // that its line goes on after.
  virtual std::string_view LineBreak() const = 0;
  // Whether the data before the end line ended in a line break of its own (see
  // IoHandler::DataEndedWithLineBreak).
  virtual bool DataEndedWithLineBreak() const { return true; }
};

// The next line whole, however long: a line that comes in pieces is joined in `joined`,
// which the view then points into. Raises LineTooLongError once the line passes max_bytes
// (a header block or a text has its own limit, and a line of it cannot pass that), and
// the errors of ReadLine.
std::string_view ReadWholeLine(LineSource& lines, bool& msg_end, std::string& joined,
                               int64_t max_bytes);

}  // namespace quillet::mime
