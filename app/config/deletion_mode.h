// What a poll cycle does with a message once it has read it.
#pragma once

#include <optional>
#include <string_view>

namespace quillet::app {

enum class Deletion {
  kDelete,  // delete it once its flight files are saved (the normal run)
  kKeep,    // save its flight files and leave it on the server (DELETE=0, --keep)
  kDryRun,  // save nothing and delete nothing; only say what would be saved where (--dry-run)
};

// Whether a settings value switches something off: 0, false, no or off, in any case and with
// surrounding blanks.
bool IsOffValue(std::u16string_view text);

// A number of days from a settings value: a non-negative integer, surrounding blanks
// ignored; missing or empty means if_empty. Nothing for any other value.
std::optional<int> DayCountFor(std::u16string_view text, int if_empty);
// The days after which a message left on the server (DELETE=0) is deleted, counted from
// when it was first read, as DELETE_AFTER_DAYS gives them: 0 (the default) means never.
inline std::optional<int> DeleteAfterDaysFor(std::u16string_view text) {
  return DayCountFor(text, 0);
}

}  // namespace quillet::app
