// What a poll cycle does with a message once it has read it.
#pragma once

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

}  // namespace quillet::app
