/*
 * Reads the dates found in message headers and converts between date-time values, calendar fields,
 * Unix seconds and zone offsets. A date-time value counts days, with the time of day as the
 * fraction. ParseInternetDate works on a copy of the text, and its helpers take tokens off the
 * front in a fixed order: day name, day and month, year, time. What remains, normally the zone,
 * goes back to the caller, and InternetDateToLocal uses it to reach UTC before adding the local
 * offset. The only state that changes is the replaceable source of that offset.
 */
#include "message/internet_date.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <optional>

#include "net/string_helpers.h"

namespace quillet {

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

// The position gives the number: SUN is 1 and SAT is 7, leaving 0 to mean no match.
constexpr std::array<const char16_t*, 7> kDayNames = {u"SUN", u"MON", u"TUE", u"WED",
                                                      u"THU", u"FRI", u"SAT"};

// Offsets are kept as a sign and four digits, the form ZoneOffsetToDays parses, so named and
// numeric zones share one path.
struct TZoneRow {
  const char16_t* Name;
  const char16_t* Offset;
};

// First row with a name wins. The North American and Western Australian zones carry
// their real offsets (CDT -0500, CST -0600, EDT -0400, EST -0500, WST +0800).
constexpr TZoneRow kZones[] = {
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

constexpr double kSecondsPerDay = 86400.0;

bool IsLeapYear(int AYear) {
  // Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
  return AYear % 4 == 0 && (AYear % 100 != 0 || AYear % 400 == 0);
}

int DaysInMonth(int AYear, int AMonth) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // AMonth must be 1 to 12, as it indexes the table unchecked.
  return AMonth == 2 && IsLeapYear(AYear) ? 29 : kDays[AMonth - 1];
}

// Days from 1 January of year 1 to the given date (proleptic Gregorian).
int64_t DaysFromCivilStart(int AYear, int AMonth, int ADay) {
  int64_t y = AYear - 1;
  // y counts the full years before AYear, and the divisions add their leap days. For year 5, y is
  // 4, giving 1460 + 1 = 1461 days.
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < AMonth; ++m)
    days += DaysInMonth(AYear, m);
  return days + ADay - 1;
}

// Day 0 of the date-time scale is 30 December 1899.
const int64_t kDayZero = DaysFromCivilStart(1899, 12, 30);

// A decimal integer after trimming: optional sign, digits, fitting 32 bits.
std::optional<int32_t> DecimalValue(std::u16string_view AText) {
  std::u16string text = TrimBlanks(AText);
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  if (i >= text.size()) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
    value = value * 10 + (text[i] - u'0');
    // Stopping here keeps long digit strings from overflowing. The bound is one above INT32_MAX so
    // that -2147483648 still passes; the same number without a minus is refused further down.
    if (value > 0x80000000LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return std::nullopt;
  return int32_t(value);
}

// Token up to the character; token and character leave the text. Without the character
// the whole text is the token.
std::u16string FetchUpTo(std::u16string& VText, char16_t ADelimiter) {
  size_t p = VText.find(ADelimiter);
  std::u16string token = VText.substr(0, p);
  // npos has to be passed on as it is, since npos + 1 wraps to 0 and would erase nothing.
  VText.erase(0, p == std::u16string::npos ? p : p + 1);
  return token;
}

// Same token as FetchUpTo, but the text is left alone, so callers can look before they decide how
// to read it.
std::u16string PeekUpTo(const std::u16string& AText, char16_t ADelimiter) {
  return AText.substr(0, AText.find(ADelimiter));
}

bool Contains(const std::u16string& AText, std::u16string_view APart) {
  return AText.find(APart) != std::u16string::npos;
}

// "-" when one stands after the first character and before the first space.
char16_t DateSeparator(const std::u16string& AText) {
  size_t space = AText.find(u' ');
  if (space == std::u16string::npos) return u' ';
  // The search starts at 1 so that a leading minus is not taken for a separator. "12-Jan-2010
  // 10:00" gives "-", while in "12 Jan 2010 10:00 -0500" the dash comes after the first space.
  size_t dash = AText.find(u'-', 1);
  return dash != std::u16string::npos && dash < space ? u'-' : u' ';
}

void SkipDayName(std::u16string& VText) {
  if (DayNameNumber(std::u16string_view(VText).substr(0, 3)) == 0) return;
  // "Tue,12 Jan" becomes "Tue, 12 Jan", so that the fetch below stops after the comma and does not
  // swallow the day.
  if (VText.size() > 3 && VText[3] == u',' && (VText.size() < 5 || VText[4] != u' '))
    VText.insert(4, 1, u' ');
  // Only three letters were compared but the whole word goes, so "Tuesday, 12 Jan" works too.
  FetchUpTo(VText, u' ');
  VText = TrimLeftBlanks(VText);
}

// A day written "12," (as in "Jan 12, 2010") still names day 12.
int ReadDay(std::u16string& VText, char16_t ASeparator) {
  std::u16string token = FetchUpTo(VText, ASeparator);
  VText = TrimLeftBlanks(VText);
  std::u16string digits = TrimBlanks(token);
  if (!digits.empty() && digits.back() == u',') digits.pop_back();
  // A day that is not a number reads as 1 and does not fail the parse; a number out of range is
  // left for TryEncodeDate to refuse.
  return DecimalValue(digits).value_or(1);
}

int ReadMonth(std::u16string& VText, char16_t ASeparator) {
  std::u16string token = FetchUpTo(VText, ASeparator);
  VText = TrimLeftBlanks(VText);
  // An unknown name gives 0, which TryEncodeDate refuses.
  return MonthNumber(token);
}

// The year token, or the one after it when the first is not a number (asctime puts the
// time before the year); the skipped token is put back in front of the rest.
std::optional<int> ReadYear(std::u16string& VText) {
  std::u16string token = FetchUpTo(VText, u' ');
  std::optional<int32_t> value = DecimalValue(token);
  // A number whose low 16 bits are all set, such as -1, is treated like a token that is no number.
  if (!value || uint16_t(*value) == 0xFFFF) {
    std::u16string aside = token;
    token = FetchUpTo(VText, u' ');
    value = DecimalValue(token);
    if (!value) return std::nullopt;
    // From "10:00:00 2010" the year is taken and "10:00:00" stays in VText, where ReadTime expects
    // the time.
    VText = TrimRightBlanks(aside + u" " + VText);
  }
  int year = uint16_t(*value);
  // The length of the token decides, not its value: "49" gives 2049, "50" gives 1950, "110" gives
  // 2010, and "0099" stays 99.
  if (token.size() == 2) {
    year += year < 50 ? 2000 : 1900;
  } else if (token.size() == 3) {
    year += 1900;
  }
  return year;
}

enum class TMeridiem { None, AM, PM };

TMeridiem CutMeridiem(std::u16string& VText) {
  for (auto [marker, kind] : {std::pair{u"AM", TMeridiem::AM}, std::pair{u"PM", TMeridiem::PM}}) {
    size_t p = VText.find(marker);
    if (p != std::u16string::npos) {
      VText.erase(p);
      return kind;
    }
  }
  return TMeridiem::None;
}

int TimePiece(std::u16string_view APiece) {
  // A missing or unreadable piece counts as 0, so "10:30" reads as 10:30:00.
  return DecimalValue(APiece).value_or(0);
}

// Reads an optional clock time from the front of the rest. A full stop separates the time
// pieces only when the time token itself has one and no colon: a full stop further on (in
// a trailing comment) must not break a time written with colons.
bool ReadTime(std::u16string& VRest, TDateTime& VTime) {
  VTime = 0;
  // The marker must go before the pieces are read; in "10:30PM" the minutes would otherwise be
  // "30PM" and read as 0.
  TMeridiem meridiem = CutMeridiem(VRest);
  std::u16string token = PeekUpTo(VRest, u' ');
  char16_t separator = Contains(token, u".") && !Contains(token, u":") ? u'.' : u':';
  // With no separator anywhere there is no clock time: the result is midnight, and text such as
  // "+0100" stays in VRest as the zone.
  if (VRest.find(separator) == std::u16string::npos) return true;
  token = FetchUpTo(VRest, u' ');
  int hour = TimePiece(FetchUpTo(token, separator));
  int minute = TimePiece(FetchUpTo(token, separator));
  int second = TimePiece(token);
  VRest = TrimLeftBlanks(VRest);
  // 12 AM becomes hour 0 and 12 PM stays 12, while 3 PM becomes 15.
  if (meridiem == TMeridiem::AM && hour == 12) hour = 0;
  if (meridiem == TMeridiem::PM && hour < 12) hour += 12;
  // An out-of-range piece, such as hour 25, makes the whole date fail.
  return TryEncodeTime(hour, minute, second, VTime);
}

// The pointer is never null, because SetLocalOffsetSource puts the platform function in place of
// null. Being atomic, it can be exchanged while other threads load it.
std::atomic<TLocalOffsetSource> gLocalOffsetSource{&PlatformLocalOffset};

}  // namespace

bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& VDate) {
  // The month is checked before DaysInMonth is called, which relies on it.
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1 ||
      ADay > DaysInMonth(AYear, AMonth))
    return false;
  // 30 December 1899 gives 0 and the day after gives 1; earlier dates are negative.
  VDate = double(DaysFromCivilStart(AYear, AMonth, ADay) - kDayZero);
  return true;
}

bool TryEncodeTime(int AHour, int AMinute, int ASecond, TDateTime& VTime) {
  if (AHour < 0 || AHour >= 24 || AMinute < 0 || AMinute >= 60 || ASecond < 0 || ASecond >= 60)
    return false;
  // The largest sum is 86399, so the result stays below 1; 18:00:00 gives 0.75.
  VTime = (AHour * 3600 + AMinute * 60 + ASecond) / kSecondsPerDay;
  return true;
}

void DecodeDateTime(TDateTime AValue, int& VYear, int& VMonth, int& VDay, int& VHour, int& VMinute,
                    int& VSecond) {
  // Rounding to whole seconds before splitting lets a carry reach the date: half a second or more
  // past 23:59:59 becomes 00:00:00 of the next day.
  int64_t seconds = std::llround(AValue * kSecondsPerDay);
  int64_t days = seconds / 86400;
  int64_t inDay = seconds % 86400;
  // Integer division rounds toward zero, so negative values need a correction. For -0.25 the
  // remainder is -21600; it becomes 64800 and the day drops to -1, giving 18:00 on 29 December
  // 1899.
  if (inDay < 0) {
    inDay += 86400;
    --days;
  }
  int64_t civil = days + kDayZero;
  // Walk by 400-year cycles and then years; dates stay within a few millennia.
  int64_t cycles = civil >= 0 ? civil / 146097 : -((-civil + 146096) / 146097);
  // The cycle count is rounded down for negative values too, so after the next subtraction civil
  // lies between 0 and 146096 and the year loop runs fewer than 400 times.
  int year = 1 + int(cycles) * 400;
  civil -= cycles * 146097;
  while (civil >= (IsLeapYear(year) ? 366 : 365))
    civil -= IsLeapYear(year++) ? 366 : 365;
  int month = 1;
  // civil is now the zero-based day of the year; taking off full months leaves the zero-based day
  // of the month, hence the + 1 below.
  while (civil >= DaysInMonth(year, month))
    civil -= DaysInMonth(year, month++);
  VYear = year;
  VMonth = month;
  VDay = int(civil) + 1;
  VHour = int(inDay / 3600);
  VMinute = int(inDay / 60 % 60);
  VSecond = int(inDay % 60);
}

int64_t DateTimeToUnix(TDateTime AValue) {
  // A day fraction rarely holds a second exactly, so the product is rounded; truncating could lose
  // a second.
  return std::llround((AValue - kUnixDateDelta) * kSecondsPerDay);
}

TDateTime UnixToDateTime(int64_t ASeconds) {
  return kUnixDateDelta + double(ASeconds) / kSecondsPerDay;
}

int MonthNumber(std::u16string_view AToken) {
  if (AToken.empty()) return 0;
  for (const auto& row : kMonthNames) {
    for (size_t m = 0; m < row.size(); ++m) {
      // The whole token has to equal a cell, ignoring case. "June" matches in the second row at
      // index 5 and gives 6.
      if (row[m][0] != u'\0' && SameTextIgnoringCase(AToken, row[m])) return int(m) + 1;
    }
  }
  return 0;
}

int DayNameNumber(std::u16string_view AToken) {
  for (size_t d = 0; d < kDayNames.size(); ++d) {
    if (SameTextIgnoringCase(AToken, kDayNames[d])) return int(d) + 1;
  }
  return 0;
}

std::u16string ZoneOffsetText(std::u16string_view AZone) {
  for (const auto& row : kZones) {
    if (SameTextIgnoringCase(AZone, row.Name)) return row.Offset;
  }
  // An unknown zone name ends up as a zero offset, so its time is treated as UTC.
  return u"-0000";
}

TDateTime ZoneOffsetToDays(std::u16string_view AText) {
  std::u16string text = TrimBlanks(AText);
  // Only the first token counts, so a comment after the zone, as in "-0800 (PST)", is ignored.
  std::u16string token = FetchUpTo(text, u' ');
  if (token.empty()) return 0;
  if (token[0] != u'+' && token[0] != u'-') token = ZoneOffsetText(token);
  if (token.size() != 5) return 0;
  std::optional<int32_t> hours = DecimalValue(token.substr(1, 2));
  std::optional<int32_t> minutes = DecimalValue(token.substr(3, 2));
  // Anything that does not form a valid offset counts as zero and is not reported.
  if (!hours || !minutes || *hours >= 24 || *minutes >= 60) return 0;
  // "+0530" gives 5/24 + 30/1440, about 0.229 days.
  TDateTime offset = *hours / 24.0 + *minutes / 1440.0;
  return token[0] == u'-' ? -offset : offset;
}

bool ParseInternetDate(std::u16string& VDate, TDateTime& VDateTime) {
  VDateTime = 0;
  // All reading is done on this copy, so VDate keeps its text when parsing fails.
  std::u16string text = TrimBlanks(VDate);
  if (text.empty()) return false;
  SkipDayName(text);
  char16_t separator = DateSeparator(text);
  int day, month;
  // A month name in front selects the order of "Jan 12, 2010"; otherwise the day is read first, as
  // in "12 Jan 2010".
  if (MonthNumber(PeekUpTo(text, separator)) != 0) {
    month = ReadMonth(text, separator);
    day = ReadDay(text, separator);
  } else {
    day = ReadDay(text, separator);
    month = ReadMonth(text, separator);
  }
  std::optional<int> year = ReadYear(text);
  TDateTime date, time;
  if (!year || !TryEncodeDate(*year, month, day, date)) return false;
  if (!ReadTime(text, time)) return false;
  // The time is added even when the date is negative, which is how DecodeDateTime reads it back.
  VDateTime = date + time;
  // The caller gets back what follows the time, which InternetDateToLocal takes as the zone.
  VDate = TrimLeftBlanks(text);
  return true;
}

TDateTime InternetDateToLocal(std::u16string_view AText) {
  std::u16string rest(AText);
  TDateTime value;
  if (!ParseInternetDate(rest, value)) return 0;
  // A zone offset is local minus UTC, so it is subtracted: 10:00 -0500 becomes 15:00 UTC.
  TDateTime utc = value - ZoneOffsetToDays(rest);
  // The offset is asked for at the parsed instant, not for now, so a summer date gets summer time
  // even when read in winter.
  return utc + LocalOffsetFromUTC(utc);
}

bool PlatformLocalOffset(int64_t AUnixTime, int32_t& VOffsetSeconds) {
  time_t instant = time_t(AUnixTime);
  struct tm local {};
  if (localtime_r(&instant, &local) == nullptr) return false;
  // timegm reads the local broken-down time as if it were UTC; the difference is the
  // offset in force at that instant, daylight saving included.
  errno = 0;
  time_t asUtc = timegm(&local);
  // -1 is also the valid result for one second before the Unix epoch, so only a set errno marks a
  // failure; that is why errno is cleared first.
  if (asUtc == time_t(-1) && errno != 0) return false;
  VOffsetSeconds = int32_t(int64_t(asUtc) - AUnixTime);
  return true;
}

TLocalOffsetSource SetLocalOffsetSource(TLocalOffsetSource ASource) {
  // The previous source is returned so that a caller can put it back later; null selects the
  // platform function again.
  return gLocalOffsetSource.exchange(ASource ? ASource : &PlatformLocalOffset);
}

TDateTime LocalOffsetFromUTC(TDateTime AUtcDateTime) {
  int32_t seconds = 0;
  if (!gLocalOffsetSource.load()(DateTimeToUnix(AUtcDateTime), seconds))
    throw EIdFailedToRetreiveTimeZoneInfo(u"Failed attempting to retrieve time zone information.");
  // Seconds become a fraction of a day, so 3600 gives 1/24 and the result can be added directly to
  // a date-time value.
  return seconds / kSecondsPerDay;
}

TDateTime LocalOffsetFromUTC() {
  return LocalOffsetFromUTC(UnixToDateTime(std::time(nullptr)));
}

}  // namespace quillet
