// What saving a flight file does when the folder already holds a file of that name.
#pragma once

#include <string_view>

namespace quillet::app {

enum class ClashRule {
  kReplace,  // the later file replaces the earlier one
  kKeep,     // both stay: the later one gets a numbered name unless its content is the same
};

// The rule an ONCLASH value names: "replace" or "keep", case and surrounding blanks
// ignored; missing or empty means replace. Any other value means keep, which never
// overwrites a file.
ClashRule ClashRuleFor(std::u16string_view text);

}  // namespace quillet::app
