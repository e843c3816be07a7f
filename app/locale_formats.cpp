#include "app/locale_formats.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdint>
#include <ctime>

#include "message/charsets.h"

namespace quillet {

namespace {

// A locale object for the given name, falling back to "C"; never null.
locale_t OpenLocale(const char* AName, int AMask) {
  locale_t loc = newlocale(AMask, AName, locale_t(0));
  if (loc == locale_t(0)) loc = newlocale(AMask, "C", locale_t(0));
  return loc;
}

// Splits a date-time into a broken-down time (days since 30 December 1899, the fraction
// the time of day; a negative value keeps its time of day as a positive fraction).
std::tm ToBrokenDown(TDateTime AValue, bool& VMidnight) {
  double days = std::trunc(AValue);
  int64_t msOfDay = std::llround(std::fabs(AValue - days) * 86400000.0);
  if (msOfDay >= 86400000) msOfDay = 86400000 - 1;
  VMidnight = msOfDay == 0;
  // 30 December 1899 is day -25569 of the Unix epoch; timegm's inverse does the calendar.
  int64_t unixDay = int64_t(days) - int64_t(kUnixDateDelta);
  std::time_t seconds = std::time_t(unixDay * 86400 + msOfDay / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

std::string Format(const std::string& APattern, const std::tm& AParts, locale_t ALocale) {
  if (APattern.empty()) return {};
  char buffer[256];
  size_t n = strftime_l(buffer, sizeof buffer, APattern.c_str(), &AParts, ALocale);
  return std::string(buffer, n);
}

locale_t UserTimeLocale() {
  static locale_t loc = OpenLocale("", LC_TIME_MASK | LC_CTYPE_MASK);
  return loc;
}

}  // namespace

TLocaleFormats LocaleFormatsFor(const char* ALocaleName) {
  locale_t loc = OpenLocale(ALocaleName, LC_TIME_MASK);
  TLocaleFormats formats{nl_langinfo_l(D_FMT, loc), nl_langinfo_l(T_FMT, loc)};
  freelocale(loc);
  return formats;
}

const TLocaleFormats& UserLocaleFormats() {
  static const TLocaleFormats formats = LocaleFormatsFor("");
  return formats;
}

std::u16string FormatDateTime(TDateTime AValue, const TLocaleFormats& AFormats) {
  bool midnight = false;
  std::tm parts = ToBrokenDown(AValue, midnight);
  locale_t loc = UserTimeLocale();
  std::string text = Format(AFormats.ShortDate, parts, loc);
  if (!midnight) text += " " + Format(AFormats.LongTime, parts, loc);
  // Month and day names come in the locale's character set.
  return DecodeText(TIdBytes(text.begin(), text.end()), LocaleTextEncoding());
}

IIdTextEncoding LocaleTextEncoding() {
  static const IIdTextEncoding encoding = [] {
    locale_t loc = OpenLocale("", LC_CTYPE_MASK);
    std::string codeset = nl_langinfo_l(CODESET, loc);
    freelocale(loc);
    return EncodingForCharset(FromUtf8(codeset));
  }();
  return encoding;
}

}  // namespace quillet
