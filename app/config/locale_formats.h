// The user's date and time formats, and the character set for text files, as the C library
// locale (LC_TIME, LC_CTYPE) of the environment gives them.
#pragma once

#include <string>

#include "mime/internet_date.h"
#include "net/text_encoding.h"

namespace quillet::app {

// strftime patterns: the locale's date format (D_FMT) and time format (T_FMT).
struct LocaleFormats {
  std::string short_date;
  std::string long_time;
};

// The formats of the locale named by the environment (LC_ALL, LC_TIME, LANG), read once on
// first use and kept for the rest of the run; the "C" locale's when the environment names
// a locale that is not installed.
const LocaleFormats& UserLocaleFormats();
// The formats of a named locale ("" is the environment's); those of "C" when it is missing.
LocaleFormats LocaleFormatsFor(const char* locale_name);

// The short date, then, unless the time of day is exactly midnight, a blank and the long
// time. Milliseconds are dropped. 0 (no date) shows as 30 December 1899.
std::u16string FormatDateTime(mime::DateTime value, const LocaleFormats& formats);

// The encoding of the environment's character set (LC_CTYPE), read once: UTF-8 in most
// desktop sessions, ASCII in the "C" locale. Characters it cannot hold are written as "?".
net::TextEncodingPtr LocaleTextEncoding();

}  // namespace quillet::app
