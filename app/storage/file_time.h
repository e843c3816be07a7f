// Setting a saved file's modification time from a local date-time, the way a FAT-style
// time stamp holds it.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "mime/internet_date.h"

namespace quillet::app {

// Sets the modification time of the file at path (UTF-8) to the local date-time date at
// two-second resolution (milliseconds dropped, seconds rounded down to an even number).
// The access time is left alone. Dates outside the years 1980 to 2107 are not set. Returns
// whether the time was set; raises nothing.
bool SetFileModificationTime(const std::string& path, mime::DateTime date);

// The file time that SetFileModificationTime would set for date; none for a date that
// sets no time.
std::optional<std::time_t> FileTimeFor(mime::DateTime date);
// The moment the local date-time date names, to the second; none for a missing date (0).
std::optional<std::time_t> MomentOf(mime::DateTime date);

}  // namespace quillet::app
