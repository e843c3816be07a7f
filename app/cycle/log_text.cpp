/*
 * Escapes text one UTF-16 unit at a time; surrogate pairs pass unchanged, as neither half is in a
 * control range.
 */
#include "app/cycle/log_text.h"

namespace quillet::app {

bool IsControlCharacter(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::u16string LogText(std::u16string_view text) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    if (!IsControlCharacter(c)) {
      out += c;
    } else if (c == u'\r') {
      out += u"\\r";
    } else if (c == u'\n') {
      out += u"\\n";
    } else {
      out += u"\\x";
      // Two digits are enough, the highest control character being 0x9F.
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace quillet::app
