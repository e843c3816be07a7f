// Which messages the poll cycle keeps whole, as .eml files in the attachment folder's
// unread/ subfolder, before it deletes them on the server.
#pragma once

#include <optional>
#include <string_view>

namespace quillet::app {

enum class ArchiveMode {
  kUnread,  // those it could not read cleanly or that held no flight (the default)
  kAll,     // every message it deletes: proof of when a flight was sent
  kNone,    // none: such messages are deleted or kept on the server as without the archive
};

// Days an archived message is kept before a cycle removes it, when ARCHIVE_DAYS is not given.
inline constexpr int kDefaultArchiveDays = 90;

// The mode an ARCHIVE value names: "unread", "all" or "none", case and surrounding blanks
// ignored; missing or empty means unread. Nothing for any other value.
std::optional<ArchiveMode> ArchiveModeFor(std::u16string_view text);
// The days an ARCHIVE_DAYS value gives: a non-negative integer (0: never removed); missing
// or empty means kDefaultArchiveDays. Nothing for any other value.
std::optional<int> ArchiveDaysFor(std::u16string_view text);

}  // namespace quillet::app
