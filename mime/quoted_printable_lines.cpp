#include "mime/quoted_printable_lines.h"

#include "mime/byte_text.h"
#include "net/string_helpers.h"

namespace quillet::mime {

namespace {

// How many bytes at the end of a piece the rest of its line may still change: an "=" escape
// whose digits may follow; blanks, which the decoder drops where they end a line and keeps
// where more text follows; and an "=" before such blanks, a soft line break where they end
// the line. Held bytes go to the decoder with the rest of their line, so holding more than
// needed changes nothing; only runs of blanks and "=" are held whatever their length.
size_t UnsettledTail(std::string_view bytes) {
  const size_t n = bytes.size();
  size_t tail = 0;
  if (n >= 1 && bytes[n - 1] == '=') {
    tail = 1;
  } else if (n >= 2 && bytes[n - 2] == '=' && net::HexDigitValue(uint8_t(bytes[n - 1])) >= 0) {
    tail = 2;
  }
  for (;;) {
    while (tail < n && IsBlank(bytes[n - 1 - tail]))
      ++tail;
    if (tail == n || bytes[n - 1 - tail] != '=') return tail;
    ++tail;
  }
}

}  // namespace

void QuotedPrintableLines::FeedSettled() {
  const size_t settled = held_.size() - UnsettledTail(held_);
  if (settled == 0) return;
  decoder_.Decode(std::string_view(held_).substr(0, settled));
  held_.erase(0, settled);
}

void QuotedPrintableLines::End(bool at_boundary) {
  if (!line_open_) return;
  if (!at_boundary) held_ += "\r\n";
  decoder_.Decode(held_);
  held_.clear();
  line_open_ = false;
}

}  // namespace quillet::mime
