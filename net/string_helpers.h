// String functions shared by the protocol and message code. Positions are 1-based where
// the function takes a position, as the callers count them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/error.h"

namespace quillet::net {

using StringList = std::vector<std::u16string>;

QUILLET_DECLARE_EXCEPTION(ConvertError, Error);

// Text before the first delimiter (all of it when there is none). With remove set, input
// becomes the text after the delimiter (empty when there is none). The case-insensitive
// search folds only a to z.
std::u16string CutAtDelimiter(std::u16string& input, std::u16string_view delimiter,
                              bool remove = true, bool case_sensitive = false);

// Locale-aware case-insensitive equality; non-ASCII letters fold too ("é" equals "É").
bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b);
bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix);
bool EndsWithIgnoringCase(std::u16string_view text, std::u16string_view suffix);
// 0-based index of the first entry equal to value, or -1.
int IndexInList(std::u16string_view value, const StringList& list, bool case_sensitive = false);

// Removes leading and trailing characters up to and including the space.
std::u16string TrimBlanks(std::u16string_view text);
std::u16string TrimLeftBlanks(std::u16string_view text);
std::u16string TrimRightBlanks(std::u16string_view text);

// ASCII-only case mapping, as protocol words need.
std::u16string UpperAscii(std::u16string_view text);
std::u16string LowerAscii(std::u16string_view text);

// The one integer syntax of the program: optional leading blanks, an optional sign, then
// decimal digits that fit a signed 32-bit integer, or hexadecimal digits after "$", "x"
// or "0x" that fit 32 bits (read as a 32-bit pattern); nothing may follow.
std::optional<int32_t> ParseInteger(std::u16string_view text);

// The value of a hexadecimal digit (either case), -1 for any other character.
constexpr int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}
// Two lower-case hexadecimal digits for each byte, in order (digests, session ids).
std::string LowerHex(const uint8_t* data, size_t size);
int32_t TextToIntDef(std::u16string_view text, int32_t default_value);
// ParseInteger or raise ConvertError "''%s'' is not a valid integer value".
int32_t TextToInt(std::u16string_view text);

// Trims blanks and converts; raises ConvertError on text that is not a number.
int32_t TrimmedToInt(std::u16string_view text);
int32_t TrimmedToInt(std::u16string_view text, int32_t default_value);

// Decimal text of a number.
std::u16string IntToText(int64_t value);

}  // namespace quillet::net
