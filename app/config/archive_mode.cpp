#include "app/config/archive_mode.h"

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
  const std::u16string value = net::TrimBlanks(text);
  if (value.empty()) return kDefaultArchiveDays;
  const std::optional<int32_t> days = net::ParseInteger(value);
  if (!days || *days < 0) return std::nullopt;
  return int(*days);
}

}  // namespace quillet::app
