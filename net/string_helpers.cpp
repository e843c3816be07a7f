/*
 * Text helpers that compare, search, trim and convert UTF-16 strings. Protocol words go through
 * the ASCII-only mapping, which changes one unit into one unit and so keeps lengths and positions.
 * Equality tries that cheap folding first and turns to ICU only when a non-ASCII character is
 * present; the prefix, suffix and list searches rest on it. The number functions are layers over
 * ParseInteger, which reports bad text as an empty optional, and the callers decide between a
 * default and ConvertError.
 */
#include "net/string_helpers.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>

namespace quillet::net {

static char16_t UpperAsciiChar(char16_t c) {
  return (c >= u'a' && c <= u'z') ? c - 32 : c;
}
static char16_t LowerAsciiChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? c + 32 : c;
}

std::u16string UpperAscii(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out)
    c = UpperAsciiChar(c);
  return out;
}

std::u16string LowerAscii(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out)
    c = LowerAsciiChar(c);
  return out;
}

std::u16string CutAtDelimiter(std::u16string& input, std::u16string_view delimiter, bool remove,
                              bool case_sensitive) {
  // A position found in the upper-cased copy is valid in input too, because UpperAscii never
  // changes the length.
  size_t p = case_sensitive ? input.find(delimiter) : UpperAscii(input).find(UpperAscii(delimiter));
  if (p == std::u16string::npos) {
    // Copied before the clear, since input is also where the text comes from.
    std::u16string result = input;
    if (remove) input.clear();
    return result;
  }
  std::u16string result = input.substr(0, p);
  if (remove) input.erase(0, p + delimiter.size());
  return result;
}

// A unit-by-unit match is decisive, but a mismatch is final only when both texts are pure ASCII.
// Otherwise ICU compares by full case folding, under which texts of different lengths can be
// equal, such as "ß" and "SS".
bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
        return UpperAsciiChar(x) == UpperAsciiChar(y);
      }))
    return true;
  bool ascii = std::all_of(a.begin(), a.end(), [](char16_t c) { return c < 0x80; }) &&
               std::all_of(b.begin(), b.end(), [](char16_t c) { return c < 0x80; });
  if (ascii) return false;
  UErrorCode status = U_ZERO_ERROR;
  int r = u_strCaseCompare(reinterpret_cast<const UChar*>(a.data()), int32_t(a.size()),
                           reinterpret_cast<const UChar*>(b.data()), int32_t(b.size()),
                           U_FOLD_CASE_DEFAULT, &status);
  // An ICU error counts as not equal.
  return U_SUCCESS(status) && r == 0;
}

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return SameTextIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithIgnoringCase(std::u16string_view text, std::u16string_view suffix) {
  // Without this check the subtraction below would wrap around and substr would throw.
  if (text.size() < suffix.size()) return false;
  return SameTextIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

int IndexInList(std::u16string_view value, const StringList& list, bool case_sensitive) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (case_sensitive ? list[i] == value : SameTextIgnoringCase(list[i], value)) return int(i);
  }
  return -1;
}

std::u16string TrimLeftBlanks(std::u16string_view text) {
  size_t b = 0;
  while (b < text.size() && text[b] <= u' ')
    ++b;
  return std::u16string(text.substr(b));
}

std::u16string TrimRightBlanks(std::u16string_view text) {
  size_t e = text.size();
  while (e > 0 && text[e - 1] <= u' ')
    --e;
  return std::u16string(text.substr(0, e));
}

std::u16string TrimBlanks(std::u16string_view text) {
  size_t b = 0, e = text.size();
  // The bound b < e leaves an all-blank text with b == e, which yields an empty string.
  while (b < e && text[b] <= u' ')
    ++b;
  while (e > b && text[e - 1] <= u' ')
    --e;
  return std::u16string(text.substr(b, e - b));
}

std::optional<int32_t> ParseInteger(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == u' ')
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  bool hex = false;
  if (i < text.size() && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == u'0' &&
             (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  // No digits are left, as in "", "-", "$" or "0x".
  if (i >= text.size()) return std::nullopt;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    int d =
        hex ? HexDigitValue(text[i]) : (text[i] >= u'0' && text[i] <= u'9' ? text[i] - u'0' : -1);
    if (d < 0) return std::nullopt;
    value = value * (hex ? 16 : 10) + uint64_t(d);
    // Checked after each digit, so value stays within 32 bits and the next multiplication cannot
    // overflow. Decimal lets 2147483648 through here because "-2147483648" is valid.
    if (value > (hex ? 0xFFFFFFFFull : 0x80000000ull)) return std::nullopt;
  }
  if (hex) {
    // Hexadecimal text is a bit pattern: "$FFFFFFFF" gives -1, and "-$1" negates modulo 2^32 to
    // the same -1.
    uint32_t pattern = uint32_t(value);
    if (negative) pattern = 0u - pattern;
    return int32_t(pattern);
  }
  if (!negative && value > 0x7FFFFFFFull) return std::nullopt;
  // Negated in 64 bits, as 2147483648 has no positive 32-bit form.
  return negative ? int32_t(-int64_t(value)) : int32_t(value);
}

std::string LowerHex(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    // High half first: 0xA5 becomes "a5".
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 0x0F];
  }
  return hex;
}

int32_t TextToIntDef(std::u16string_view text, int32_t default_value) {
  return ParseInteger(text).value_or(default_value);
}

int32_t TextToInt(std::u16string_view text) {
  auto v = ParseInteger(text);
  if (!v) throw ConvertError(u"''" + std::u16string(text) + u"'' is not a valid integer value");
  return *v;
}

// ParseInteger skips only leading spaces and rejects trailing ones, so "12 " converts only after
// this trim.
int32_t TrimmedToInt(std::u16string_view text) {
  return TextToInt(TrimBlanks(text));
}

int32_t TrimmedToInt(std::u16string_view text, int32_t default_value) {
  return TextToIntDef(TrimBlanks(text), default_value);
}

std::u16string IntToText(int64_t value) {
  std::string s = std::to_string(value);
  // Digits and the minus sign are ASCII, so widening each char is enough.
  return std::u16string(s.begin(), s.end());
}

}  // namespace quillet::net
