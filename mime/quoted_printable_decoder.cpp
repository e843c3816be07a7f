#include "mime/quoted_printable_decoder.h"

#include <algorithm>
#include <iterator>

#include "net/string_helpers.h"

namespace quillet::mime {

namespace {

bool IsLineBreak(uint8_t c) {
  return c == '\r' || c == '\n';
}

// Trailing blanks are padding that transport may add or strip (RFC 2045), so they are
// removed wherever they stand among the final CR and LF bytes, which keep their order.
void StripTrailingBlanks(const uint8_t* data, size_t length, net::Bytes& out) {
  size_t end = length;
  while (end > 0 && (IsLineBreak(data[end - 1]) || data[end - 1] == ' ' || data[end - 1] == '\t')) {
    --end;
  }
  out.assign(data, data + end);
  std::copy_if(data + end, data + length, std::back_inserter(out), IsLineBreak);
}

// Skips up to two CR or LF bytes from pos.
size_t SkipLineBreak(const net::Bytes& line, size_t pos) {
  for (int k = 0; k < 2 && pos < line.size() && IsLineBreak(line[pos]); ++k)
    ++pos;
  return pos;
}

}  // namespace

void QuotedPrintableDecoder::DecodePiece(const uint8_t* data, size_t length) {
  StripTrailingBlanks(data, length, line_);
  decoded_.clear();
  const size_t n = line_.size();
  size_t i = 0;
  while (i < n) {
    const auto eq = std::find(line_.begin() + long(i), line_.end(), '=');
    decoded_.insert(decoded_.end(), line_.begin() + long(i), eq);
    if (eq == line_.end()) break;
    size_t pos = size_t(eq - line_.begin()) + 1;
    if (pos == n) break;
    int value = 0;
    int digits = 0;
    for (; digits < 2 && pos < n && net::HexDigitValue(line_[pos]) >= 0; ++digits, ++pos) {
      value = value * 16 + net::HexDigitValue(line_[pos]);
    }
    if (digits == 0) {
      // "=" before the line break is a soft break; before anything else it is dropped.
      pos = SkipLineBreak(line_, pos);
    } else if (value == ' ' && pos < n && IsLineBreak(line_[pos])) {
      // An encoded space that ends the line is kept, with a normalised line break.
      decoded_.insert(decoded_.end(), {' ', '\r', '\n'});
      pos = SkipLineBreak(line_, pos);
    } else {
      decoded_.push_back(uint8_t(value));
    }
    i = pos;
  }
  WriteOutput(decoded_.data(), decoded_.size());
}

}  // namespace quillet::mime
