#include "message/decoder_quoted_printable.h"

#include <algorithm>
#include <iterator>

namespace quillet {

namespace {

bool IsLineBreak(uint8_t c) {
  return c == '\r' || c == '\n';
}

int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Trailing blanks are padding that transport may add or strip (RFC 2045), so they are
// removed wherever they stand among the final CR and LF bytes, which keep their order.
void StripTrailingBlanks(const uint8_t* AData, size_t ALength, TIdBytes& AOut) {
  size_t end = ALength;
  while (end > 0 &&
         (IsLineBreak(AData[end - 1]) || AData[end - 1] == ' ' || AData[end - 1] == '\t')) {
    --end;
  }
  AOut.assign(AData, AData + end);
  std::copy_if(AData + end, AData + ALength, std::back_inserter(AOut), IsLineBreak);
}

// Skips up to two CR or LF bytes from APos.
size_t SkipLineBreak(const TIdBytes& ALine, size_t APos) {
  for (int k = 0; k < 2 && APos < ALine.size() && IsLineBreak(ALine[APos]); ++k)
    ++APos;
  return APos;
}

}  // namespace

void TIdDecoderQuotedPrintable::DecodePiece(const uint8_t* AData, size_t ALength) {
  StripTrailingBlanks(AData, ALength, FLine);
  FDecoded.clear();
  const size_t n = FLine.size();
  size_t i = 0;
  while (i < n) {
    const auto eq = std::find(FLine.begin() + long(i), FLine.end(), '=');
    FDecoded.insert(FDecoded.end(), FLine.begin() + long(i), eq);
    if (eq == FLine.end()) break;
    size_t pos = size_t(eq - FLine.begin()) + 1;
    if (pos == n) break;
    int value = 0;
    int digits = 0;
    for (; digits < 2 && pos < n && HexValue(FLine[pos]) >= 0; ++digits, ++pos) {
      value = value * 16 + HexValue(FLine[pos]);
    }
    if (digits == 0) {
      // "=" before the line break is a soft break; before anything else it is dropped.
      pos = SkipLineBreak(FLine, pos);
    } else if (value == ' ' && pos < n && IsLineBreak(FLine[pos])) {
      // An encoded space that ends the line is kept, with a normalised line break.
      FDecoded.insert(FDecoded.end(), {' ', '\r', '\n'});
      pos = SkipLineBreak(FLine, pos);
    } else {
      FDecoded.push_back(uint8_t(value));
    }
    i = pos;
  }
  WriteOutput(FDecoded.data(), FDecoded.size());
}

}  // namespace quillet
