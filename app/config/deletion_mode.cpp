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

}  // namespace quillet::app
