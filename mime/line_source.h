// Where a part decoder takes its lines from when it does not read them off its source
// stream byte by byte: the connection that a message is being retrieved from.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/text_encoding.h"

namespace quillet::mime {

class LineSource {
 public:
  virtual ~LineSource() = default;

  // One line up to terminator, without it. Raises ReadTimeoutError when no line came in
  // time, and the source's own errors (closed connection, line too long).
  virtual std::u16string ReadLn(std::u16string_view terminator,
                                const net::TextEncodingPtr& byte_encoding) = 0;
  // One line of dot-stuffed data: the delimiter line sets msg_end and comes back
  // unchanged; any other line that begins with ".." loses its first character.
  virtual std::u16string ReadLnRFC(bool& msg_end, std::u16string_view terminator,
                                   std::u16string_view delim,
                                   const net::TextEncodingPtr& byte_encoding) = 0;
  // ReadLnRFC with terminator LF and delimiter "." as bytes, for a source that can hand
  // them out without building text; the view is valid until the next read. With piece, a
  // line of any length comes in pieces, *piece telling whether more of the line follows.
  // Returns nullopt, having read nothing, when the source cannot.
  // Whether the data before the end line ended in a line break of its own (see
  // IoHandler::DataEndedWithLineBreak).
  virtual bool DataEndedWithLineBreak() const { return true; }
  virtual std::optional<std::string_view> ReadLnRFCBytes(bool& /*msg_end*/,
                                                         bool* /*piece*/ = nullptr) {
    return std::nullopt;
  }
};

}  // namespace quillet::mime
