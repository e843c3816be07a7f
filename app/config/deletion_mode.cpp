/*
 * Interprets switch-off words and day counts for the settings parsers; blanks are trimmed before
 * any comparison.
 */
#include "app/config/deletion_mode.h"

#include "net/string_helpers.h"

namespace quillet::app {

bool IsOffValue(std::u16string_view text) {
  const std::u16string value = net::TrimBlanks(text);
  for (const char16_t* off : {u"0", u"false", u"no", u"off"}) {
    if (net::SameTextIgnoringCase(value, off)) return true;
  }
  return false;
}

std::optional<int> DayCountFor(std::u16string_view text, int if_empty) {
  const std::u16string value = net::TrimBlanks(text);
  if (value.empty()) return if_empty;
  const std::optional<int32_t> days = net::ParseInteger(value);
  // Zero passes as a valid count, while "-1" and text that is no integer give nothing.
  if (!days || *days < 0) return std::nullopt;
  return int(*days);
}

}  // namespace quillet::app
