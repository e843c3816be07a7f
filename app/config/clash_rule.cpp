/*
 * Maps a setting's text to a rule; with no failure result, a misspelt "replce" falls to kKeep.
 */
#include "app/config/clash_rule.h"

#include "net/string_helpers.h"

namespace quillet::app {

ClashRule ClashRuleFor(std::u16string_view text) {
  const std::u16string value = net::TrimBlanks(text);
  if (value.empty() || net::SameTextIgnoringCase(value, u"replace")) return ClashRule::kReplace;
  return ClashRule::kKeep;
}

}  // namespace quillet::app
