#include "app/config/locale_formats.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdint>
#include <ctime>

#include "mime/charsets.h"

namespace quillet::app {

namespace {

// A locale object for the given name, falling back to "C"; never null.
locale_t OpenLocale(const char* name, int mask) {
  locale_t loc = newlocale(mask, name, locale_t(0));
  if (loc == locale_t(0)) loc = newlocale(mask, "C", locale_t(0));
  return loc;
}

// Splits a date-time into a broken-down time (days since 30 December 1899, the fraction
// the time of day; a negative value keeps its time of day as a positive fraction).
std::tm ToBrokenDown(mime::DateTime value, bool& midnight) {
  double days = std::trunc(value);
  int64_t ms_of_day = std::llround(std::fabs(value - days) * 86400000.0);
  if (ms_of_day >= 86400000) ms_of_day = 86400000 - 1;
  midnight = ms_of_day == 0;
  // 30 December 1899 is day -25569 of the Unix epoch; timegm's inverse does the calendar.
  int64_t unix_day = int64_t(days) - int64_t(mime::kUnixDateDelta);
  std::time_t seconds = std::time_t(unix_day * 86400 + ms_of_day / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

std::string Format(const std::string& pattern, const std::tm& parts, locale_t locale) {
  if (pattern.empty()) return {};
  char buffer[256];
  size_t n = strftime_l(buffer, sizeof buffer, pattern.c_str(), &parts, locale);
  return std::string(buffer, n);
}

locale_t UserTimeLocale() {
  static locale_t loc = OpenLocale("", LC_TIME_MASK | LC_CTYPE_MASK);
  return loc;
}

}  // namespace

LocaleFormats LocaleFormatsFor(const char* locale_name) {
  locale_t loc = OpenLocale(locale_name, LC_TIME_MASK);
  LocaleFormats formats{nl_langinfo_l(D_FMT, loc), nl_langinfo_l(T_FMT, loc)};
  freelocale(loc);
  return formats;
}

const LocaleFormats& UserLocaleFormats() {
  static const LocaleFormats formats = LocaleFormatsFor("");
  return formats;
}

std::u16string FormatDateTime(mime::DateTime value, const LocaleFormats& formats) {
  bool midnight = false;
  std::tm parts = ToBrokenDown(value, midnight);
  locale_t loc = UserTimeLocale();
  std::string text = Format(formats.short_date, parts, loc);
  if (!midnight) text += " " + Format(formats.long_time, parts, loc);
  // Month and day names come in the locale's character set.
  return net::DecodeText(net::Bytes(text.begin(), text.end()), LocaleTextEncoding());
}

net::TextEncodingPtr LocaleTextEncoding() {
  static const net::TextEncodingPtr encoding = [] {
    locale_t loc = OpenLocale("", LC_CTYPE_MASK);
    std::string codeset = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    return mime::EncodingForCharset(net::FromUtf8(codeset));
  }();
  return encoding;
}

}  // namespace quillet::app
