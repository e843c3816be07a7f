// Small tests on the bytes of a message line, which the reader makes no text of: blanks,
// and protocol words compared with ASCII letters in either case.
#pragma once

#include <algorithm>
#include <string_view>

namespace quillet::mime {

inline bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

inline std::string_view WithoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

inline std::string_view WithoutBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  return WithoutTrailingBlanks(text);
}

inline char AsciiUpper(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// Bytes equal but for the case of ASCII letters; other bytes must match exactly.
inline bool SameBytesIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiUpper(x) == AsciiUpper(y);
         });
}

inline bool StartsWithBytesIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         SameBytesIgnoringCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace quillet::mime
