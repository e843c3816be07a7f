/*
 * Turns mail-style date text into a DateTime, a count of days with the time of day as its
 * fraction, and converts between that, calendar fields and Unix seconds. ParseInternetDate eats
 * one string from the front: day name, day and month, year, then time. Each helper removes its own
 * token and leaves the rest for the next, so the order of the calls matters. What remains is the
 * zone text, which InternetDateToLocal turns into an offset to reach UTC before adding the local
 * one. The only mutable shared state is the pointer to the function that supplies local offsets.
 */
#include "mime/internet_date.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <optional>

#include "net/string_helpers.h"

namespace quillet::mime {

namespace {

// Rows of names by month column; an empty cell matches nothing. Every name that occurs
// twice stands in the same column, so the row order cannot change a result.
constexpr std::array<std::array<const char16_t*, 12>, 8> kMonthNames = {{
    {u"JAN", u"FEB", u"MAR", u"APR", u"MAY", u"JUN", u"JUL", u"AUG", u"SEP", u"OCT", u"NOV",
     u"DEC"},
    {u"", u"", u"", u"", u"", u"JUNE", u"JULY", u"", u"SEPT", u"", u"", u""},
    {u"", u"", u"MRZ", u"", u"MAI", u"", u"", u"", u"", u"OKT", u"", u"DEZ"},
    {u"ENO", u"FBRO", u"MZO", u"AB", u"", u"", u"", u"AGTO", u"SBRE", u"OBRE", u"NBRE", u"DBRE"},
    {u"", u"", u"MRT", u"", u"MEI", u"", u"", u"", u"", u"OKT", u"", u""},
    {u"JANV", u"F\u00C9V", u"MARS", u"AVR", u"MAI", u"JUIN", u"JUIL", u"AO\u00DB", u"SEPT", u"",
     u"", u"D\u00C9C"},
    {u"", u"F\u00C9VR", u"", u"", u"", u"", u"JUI", u"AO\u00DBT", u"", u"", u"", u""},
    {u"", u"", u"", u"", u"MAJ", u"", u"", u"", u"AVG", u"", u"", u""},
}};

// Sunday comes first, so the index plus one runs from 1 for SUN to 7 for SAT.
constexpr std::array<const char16_t*, 7> kDayNames = {u"SUN", u"MON", u"TUE", u"WED",
                                                      u"THU", u"FRI", u"SAT"};

// offset has to be a sign and four digits, hhmm, because ZoneOffsetToDays cuts it by position.
struct ZoneRow {
  const char16_t* name;
  const char16_t* offset;
};

// First row with a name wins. The North American and Western Australian zones carry
// their real offsets (CDT -0500, CST -0600, EDT -0400, EST -0500, WST +0800).
constexpr ZoneRow kZones[] = {
    {u"A", u"+0100"},    {u"ACDT", u"+1030"},  {u"ACST", u"+0930"}, {u"ADT", u"-0300"},
    {u"AEDT", u"+1100"}, {u"AEST", u"+1000"},  {u"AKDT", u"-0800"}, {u"AKST", u"-0900"},
    {u"AST", u"-0400"},  {u"AWDT", u"+0900"},  {u"AWST", u"+0800"}, {u"B", u"+0200"},
    {u"BST", u"+0100"},  {u"C", u"+0300"},     {u"CDT", u"-0500"},  {u"CEDT", u"+0200"},
    {u"CEST", u"+0200"}, {u"CET", u"+0100"},   {u"CST", u"-0600"},  {u"CXT", u"+0700"},
    {u"D", u"+0400"},    {u"E", u"+0500"},     {u"EDT", u"-0400"},  {u"EEDT", u"+0300"},
    {u"EEST", u"+0300"}, {u"EET", u"+0200"},   {u"EST", u"-0500"},  {u"F", u"+0600"},
    {u"G", u"+0700"},    {u"GMT", u"+0000"},   {u"H", u"+0800"},    {u"HAA", u"-0300"},
    {u"HAC", u"-0500"},  {u"HADT", u"-0900"},  {u"HAE", u"-0400"},  {u"HAP", u"-0700"},
    {u"HAR", u"-0600"},  {u"HAST", u"-1000"},  {u"HAT", u"-0230"},  {u"HAY", u"-0800"},
    {u"HNA", u"-0400"},  {u"HNC", u"-0600"},   {u"HNE", u"-0500"},  {u"HNP", u"-0800"},
    {u"HNR", u"-0700"},  {u"HNT", u"-0330"},   {u"HNY", u"-0900"},  {u"I", u"+0900"},
    {u"IST", u"+0100"},  {u"K", u"+1000"},     {u"L", u"+1100"},    {u"M", u"+1200"},
    {u"MDT", u"-0600"},  {u"MEHSZ", u"+0300"}, {u"MESZ", u"+0200"}, {u"MEZ", u"+0100"},
    {u"MSD", u"+0400"},  {u"MSK", u"+0300"},   {u"MST", u"-0700"},  {u"N", u"-0100"},
    {u"NDT", u"-0230"},  {u"NFT", u"+1130"},   {u"NST", u"-0330"},  {u"O", u"-0200"},
    {u"P", u"-0300"},    {u"PDT", u"-0700"},   {u"PST", u"-0800"},  {u"Q", u"-0400"},
    {u"R", u"-0500"},    {u"S", u"-0600"},     {u"T", u"-0700"},    {u"U", u"-0800"},
    {u"UT", u"+0000"},   {u"UTC", u"+0000"},   {u"V", u"-0900"},    {u"W", u"-1000"},
    {u"WDT", u"+0900"},  {u"WEDT", u"+0100"},  {u"WEST", u"+0100"}, {u"WET", u"+0000"},
    {u"WST", u"+0800"},  {u"X", u"-1100"},     {u"Y", u"-1200"},    {u"Z", u"+0000"},
};

// A double, so that dividing whole seconds by it gives a fraction of a day and not an integer
// quotient.
constexpr double kSecondsPerDay = 86400.0;

bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// month must be 1 to 12, as it indexes the table unchecked.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1 January of year 1 to the given date (proleptic Gregorian).
int64_t DaysFromCivilStart(int year, int month, int day) {
  // y counts the full years before this one, and the three quotients add their leap days. For 1
  // January 1900, y is 1899: 693135 + 474 - 18 + 4 = 693595.
  int64_t y = year - 1;
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m)
    days += DaysInMonth(year, m);
  return days + day - 1;
}

// Day 0 of the date-time scale is 30 December 1899.
const int64_t kDayZero = DaysFromCivilStart(1899, 12, 30);

// A decimal integer after trimming: optional sign, digits, fitting 32 bits.
std::optional<int32_t> DecimalValue(std::u16string_view text) {
  std::u16string trimmed = net::TrimBlanks(text);
  size_t i = 0;
  bool negative = false;
  if (i < trimmed.size() && (trimmed[i] == u'+' || trimmed[i] == u'-'))
    negative = trimmed[i++] == u'-';
  // A sign alone is not a number.
  if (i >= trimmed.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < trimmed.size(); ++i) {
    if (trimmed[i] < u'0' || trimmed[i] > u'9') return std::nullopt;
    value = value * 10 + (trimmed[i] - u'0');
    // Testing inside the loop keeps a long run of digits from overflowing value. The limit is one
    // above INT32_MAX so that -2147483648 passes; the same number without the minus sign is
    // refused below.
    if (value > 0x80000000LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return std::nullopt;
  return int32_t(value);
}

// Token up to the character; token and character leave the text. Without the character
// the whole text is the token.
std::u16string FetchUpTo(std::u16string& text, char16_t delimiter) {
  size_t p = text.find(delimiter);
  std::u16string token = text.substr(0, p);
  // npos + 1 would wrap to 0 and erase nothing, so a missing delimiter needs its own case.
  text.erase(0, p == std::u16string::npos ? p : p + 1);
  return token;
}

// Leaves the text alone, so ParseInternetDate can look at the first token before it chooses a
// reading order.
std::u16string PeekUpTo(const std::u16string& text, char16_t delimiter) {
  return text.substr(0, text.find(delimiter));
}

bool Contains(const std::u16string& text, std::u16string_view part) {
  return text.find(part) != std::u16string::npos;
}

// "-" when one stands after the first character and before the first space.
char16_t DateSeparator(const std::u16string& text) {
  size_t space = text.find(u' ');
  if (space == std::u16string::npos) return u' ';
  // The search starts at 1 so that a leading sign is not taken for a separator. In "12-Jan-2010
  // 10:00" the dash at 2 comes before the space at 11; in "12 Jan 2010 10:00 -0500" the space
  // comes first.
  size_t dash = text.find(u'-', 1);
  return dash != std::u16string::npos && dash < space ? u'-' : u' ';
}

void SkipDayName(std::u16string& text) {
  // Only three letters are compared, so "Monday, " is skipped as well as "Mon, ".
  if (DayNameNumber(std::u16string_view(text).substr(0, 3)) == 0) return;
  // In "Mon,12 Jan" the day touches the comma; without the added blank the fetch below would
  // swallow it with the name.
  if (text.size() > 3 && text[3] == u',' && (text.size() < 5 || text[4] != u' '))
    text.insert(4, 1, u' ');
  FetchUpTo(text, u' ');
  text = net::TrimLeftBlanks(text);
}

// A day written "12," (as in "Jan 12, 2010") still names day 12.
int ReadDay(std::u16string& text, char16_t separator) {
  std::u16string token = FetchUpTo(text, separator);
  text = net::TrimLeftBlanks(text);
  std::u16string digits = net::TrimBlanks(token);
  if (!digits.empty() && digits.back() == u',') digits.pop_back();
  // An unreadable day becomes 1 and does not fail the parse; a number outside the month is still
  // refused by TryEncodeDate.
  return DecimalValue(digits).value_or(1);
}

int ReadMonth(std::u16string& text, char16_t separator) {
  std::u16string token = FetchUpTo(text, separator);
  text = net::TrimLeftBlanks(text);
  // An unknown name gives 0, which TryEncodeDate refuses.
  return MonthNumber(token);
}

// The year token, or the one after it when the first is not a number (asctime puts the
// time before the year); the skipped token is put back in front of the rest.
std::optional<int> ReadYear(std::u16string& text) {
  std::u16string token = FetchUpTo(text, u' ');
  std::optional<int32_t> value = DecimalValue(token);
  // A number whose low 16 bits are all set, such as -1, is also treated as not being a year.
  if (!value || uint16_t(*value) == 0xFFFF) {
    std::u16string aside = token;
    token = FetchUpTo(text, u' ');
    value = DecimalValue(token);
    if (!value) return std::nullopt;
    // From "21:49:08 1993 +0000" the year is 1993 and the text becomes "21:49:08 +0000", the order
    // that ReadTime expects.
    text = net::TrimRightBlanks(aside + u" " + text);
  }
  int year = uint16_t(*value);
  // The length of the token decides the century, not its value alone: "49" is 2049, "50" is 1950
  // and "102" is 2002, while "0049" stays 49.
  if (token.size() == 2) {
    year += year < 50 ? 2000 : 1900;
  } else if (token.size() == 3) {
    year += 1900;
  }
  return year;
}

enum class Meridiem { kNone, kAm, kPm };

Meridiem CutMeridiem(std::u16string& text) {
  for (auto [marker, kind] : {std::pair{u"AM", Meridiem::kAm}, std::pair{u"PM", Meridiem::kPm}}) {
    size_t p = text.find(marker);
    if (p != std::u16string::npos) {
      text.erase(p);
      return kind;
    }
  }
  return Meridiem::kNone;
}

// A missing or unreadable piece counts as 0, so "10:30" gives second 0.
int TimePiece(std::u16string_view piece) {
  return DecimalValue(piece).value_or(0);
}

// Reads an optional clock time from the front of the rest. A full stop separates the time
// pieces only when the time token itself has one and no colon: a full stop further on (in
// a trailing comment) must not break a time written with colons.
bool ReadTime(std::u16string& rest, DateTime& time) {
  time = 0;
  // The marker has to go first because it may touch the time: in "10:30PM" the piece "30PM" would
  // otherwise read as 0.
  Meridiem meridiem = CutMeridiem(rest);
  std::u16string token = PeekUpTo(rest, u' ');
  char16_t separator = Contains(token, u".") && !Contains(token, u":") ? u'.' : u':';
  // No separator means no clock time. That is not an error: the date stands at midnight and rest
  // keeps its text, for example a bare zone.
  if (rest.find(separator) == std::u16string::npos) return true;
  token = FetchUpTo(rest, u' ');
  int hour = TimePiece(FetchUpTo(token, separator));
  int minute = TimePiece(FetchUpTo(token, separator));
  int second = TimePiece(token);
  rest = net::TrimLeftBlanks(rest);
  // 12 AM is midnight and 12 PM is noon, so 12 changes only in the first case; 1 PM becomes 13.
  if (meridiem == Meridiem::kAm && hour == 12) hour = 0;
  if (meridiem == Meridiem::kPm && hour < 12) hour += 12;
  return TryEncodeTime(hour, minute, second, time);
}

// Never null, since SetLocalOffsetSource puts PlatformLocalOffset in place of a null source. Being
// atomic, it can be swapped while other threads load it.
std::atomic<LocalOffsetSource> g_local_offset_source{&PlatformLocalOffset};

}  // namespace

// The month test has to come before DaysInMonth, which relies on it. date is written only on
// success.
bool TryEncodeDate(int year, int month, int day, DateTime& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  // 1 January 1900 is 693595 - 693593 = 2.
  date = double(DaysFromCivilStart(year, month, day) - kDayZero);
  return true;
}

// 23:59:59 is the last time accepted; 24:00:00 and a leap second written as 60 are refused and
// leave time unchanged.
bool TryEncodeTime(int hour, int minute, int second, DateTime& time) {
  if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60)
    return false;
  time = (hour * 3600 + minute * 60 + second) / kSecondsPerDay;
  return true;
}

void DecodeDateTime(DateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second) {
  // Rounding to whole seconds before splitting keeps a tiny floating-point error from showing a
  // time one second early.
  int64_t seconds = std::llround(value * kSecondsPerDay);
  int64_t days = seconds / 86400;
  int64_t in_day = seconds % 86400;
  // Integer division truncates toward zero, so a negative remainder needs a step back. For -0.25
  // the -21600 seconds become 64800 on the previous day: 18:00 on 29 December 1899.
  if (in_day < 0) {
    in_day += 86400;
    --days;
  }
  int64_t civil = days + kDayZero;
  // Walk by 400-year cycles and then years; dates stay within a few millennia.
  int64_t cycles = civil >= 0 ? civil / 146097 : -((-civil + 146096) / 146097);
  // 400 Gregorian years have 146097 days, and cycles start in years 1, 401 and so on. After the
  // subtraction civil lies in 0 to 146096, so the year loop runs fewer than 400 times.
  int civil_year = 1 + int(cycles) * 400;
  civil -= cycles * 146097;
  // The body tests the year being left and only then increments it, so the days subtracted match
  // the length compared here. The month loop works the same way.
  while (civil >= (IsLeapYear(civil_year) ? 366 : 365))
    civil -= IsLeapYear(civil_year++) ? 366 : 365;
  int civil_month = 1;
  while (civil >= DaysInMonth(civil_year, civil_month))
    civil -= DaysInMonth(civil_year, civil_month++);
  year = civil_year;
  month = civil_month;
  day = int(civil) + 1;
  hour = int(in_day / 3600);
  minute = int(in_day / 60 % 60);
  second = int(in_day % 60);
}

// Rounds because many seconds have no exact fraction of a day in a double, and truncating could
// lose one.
int64_t DateTimeToUnix(DateTime value) {
  return std::llround((value - kUnixDateDelta) * kSecondsPerDay);
}

DateTime UnixToDateTime(int64_t seconds) {
  return kUnixDateDelta + double(seconds) / kSecondsPerDay;
}

// Returns 1 to 12, or 0 when no row holds the token; ParseInternetDate uses the 0 to tell a
// leading day from a leading month.
int MonthNumber(std::u16string_view token) {
  if (token.empty()) return 0;
  for (const auto& row : kMonthNames) {
    for (size_t m = 0; m < row.size(); ++m) {
      if (row[m][0] != u'\0' && net::SameTextIgnoringCase(token, row[m])) return int(m) + 1;
    }
  }
  return 0;
}

int DayNameNumber(std::u16string_view token) {
  for (size_t d = 0; d < kDayNames.size(); ++d) {
    if (net::SameTextIgnoringCase(token, kDayNames[d])) return int(d) + 1;
  }
  return 0;
}

// An unknown name reads as a zero offset, so its time is taken as UTC.
std::u16string ZoneOffsetText(std::u16string_view zone) {
  for (const auto& row : kZones) {
    if (net::SameTextIgnoringCase(zone, row.name)) return row.offset;
  }
  return u"-0000";
}

DateTime ZoneOffsetToDays(std::u16string_view text) {
  std::u16string trimmed = net::TrimBlanks(text);
  // Only the first token counts, so a comment as in "+0100 (CET)" is ignored.
  std::u16string token = FetchUpTo(trimmed, u' ');
  if (token.empty()) return 0;
  if (token[0] != u'+' && token[0] != u'-') token = ZoneOffsetText(token);
  if (token.size() != 5) return 0;
  std::optional<int32_t> hours = DecimalValue(token.substr(1, 2));
  std::optional<int32_t> minutes = DecimalValue(token.substr(3, 2));
  if (!hours || !minutes || *hours >= 24 || *minutes >= 60) return 0;
  // For "-0330" this is 3 / 24 + 30 / 1440, about 0.1458 days, negated below.
  DateTime offset = *hours / 24.0 + *minutes / 1440.0;
  return token[0] == u'-' ? -offset : offset;
}

// On failure date_time is 0 and date is left as it was; on success date keeps only the text behind
// the parts read. "Fri, 12 Mar 2010 10:30:00 +0100" gives 40249.4375 and leaves "+0100".
bool ParseInternetDate(std::u16string& date, DateTime& date_time) {
  date_time = 0;
  std::u16string text = net::TrimBlanks(date);
  if (text.empty()) return false;
  SkipDayName(text);
  char16_t separator = DateSeparator(text);
  int day, month;
  // A month name in first place, as in "Jan 12, 2010", swaps the order of the two reads.
  if (MonthNumber(PeekUpTo(text, separator)) != 0) {
    month = ReadMonth(text, separator);
    day = ReadDay(text, separator);
  } else {
    day = ReadDay(text, separator);
    month = ReadMonth(text, separator);
  }
  std::optional<int> year = ReadYear(text);
  DateTime date_part, time;
  if (!year || !TryEncodeDate(*year, month, day, date_part)) return false;
  if (!ReadTime(text, time)) return false;
  date_time = date_part + time;
  date = net::TrimLeftBlanks(text);
  return true;
}

// Returns 0 for text that does not parse, the same value as midnight on 30 December 1899.
DateTime InternetDateToLocal(std::u16string_view text) {
  std::u16string rest(text);
  DateTime value;
  if (!ParseInternetDate(rest, value)) return 0;
  // A zone east of UTC is ahead of it, so its offset is subtracted: 10:30 +0100 is 09:30 UTC. An
  // empty rest gives offset 0.
  DateTime utc = value - ZoneOffsetToDays(rest);
  // The offset is looked up for the parsed instant, not for today, so summer and winter dates can
  // get different ones.
  return utc + LocalOffsetFromUTC(utc);
}

// offset_seconds is set only on success and is positive east of UTC.
bool PlatformLocalOffset(int64_t unix_time, int32_t& offset_seconds) {
  time_t instant = time_t(unix_time);
  struct tm local {};
  if (localtime_r(&instant, &local) == nullptr) return false;
  // timegm reads the local broken-down time as if it were UTC; the difference is the
  // offset in force at that instant, daylight saving included.
  errno = 0;
  time_t as_utc = timegm(&local);
  // -1 is also the valid result for one second before the start of 1970, so errno decides whether
  // it means failure.
  if (as_utc == time_t(-1) && errno != 0) return false;
  offset_seconds = int32_t(int64_t(as_utc) - unix_time);
  return true;
}

// Returns the source that was in use, so that the caller can put it back later; null selects
// PlatformLocalOffset.
LocalOffsetSource SetLocalOffsetSource(LocalOffsetSource source) {
  return g_local_offset_source.exchange(source ? source : &PlatformLocalOffset);
}

// Throws when the source reports failure, which also passes through InternetDateToLocal. An offset
// of 3600 seconds comes back as 1/24 of a day.
DateTime LocalOffsetFromUTC(DateTime utc_date_time) {
  int32_t seconds = 0;
  if (!g_local_offset_source.load()(DateTimeToUnix(utc_date_time), seconds))
    throw TimeZoneInfoError(u"Failed attempting to retrieve time zone information.");
  return seconds / kSecondsPerDay;
}

DateTime LocalOffsetFromUTC() {
  return LocalOffsetFromUTC(UnixToDateTime(std::time(nullptr)));
}

}  // namespace quillet::mime
