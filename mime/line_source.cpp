#include "mime/line_source.h"

#include "net/io_handler.h"

namespace quillet::mime {

std::string_view ReadWholeLine(LineSource& lines, bool& msg_end, std::string& joined,
                               int64_t max_bytes) {
  bool piece = false;
  std::string_view line = lines.ReadLine(msg_end, &piece);
  if (!piece) return line;
  joined.assign(line);
  while (piece) {
    // A piece that goes on with a line is never the end line.
    line = lines.ReadLine(msg_end, &piece);
    if (int64_t(joined.size() + line.size()) > max_bytes)
      throw net::LineTooLongError(u"Max line length exceeded.");
    joined.append(line);
  }
  return joined;
}

}  // namespace quillet::mime
