/*
 * Turns the two archive settings' text into values and hands an unrecognised one back as nothing,
 * so a caller can tell a mistyped value from a missing one, which gives the default.
 */
#include "app/config/archive_mode.h"

#include "app/config/deletion_mode.h"
#include "net/string_helpers.h"

namespace quillet::app {

std::optional<ArchiveMode> ArchiveModeFor(std::u16string_view text) {
  const std::u16string value = net::TrimBlanks(text);
  if (value.empty() || net::SameTextIgnoringCase(value, u"unread")) return ArchiveMode::kUnread;
  if (net::SameTextIgnoringCase(value, u"all")) return ArchiveMode::kAll;
  if (net::SameTextIgnoringCase(value, u"none")) return ArchiveMode::kNone;
  return std::nullopt;
}

std::optional<int> ArchiveDaysFor(std::u16string_view text) {
  return DayCountFor(text, kDefaultArchiveDays);
}

}  // namespace quillet::app
