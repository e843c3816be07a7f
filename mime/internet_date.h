// Reading the "Date" header of a message: a lenient parser for the Internet date forms met
// in the wild, the month, day and zone name tables, and the conversion to local time.
// Date-time values count days since 30 December 1899 00:00; the fraction is the time of
// day, and 0 stands for "no date".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/error.h"

namespace quillet::mime {

using DateTime = double;

QUILLET_DECLARE_EXCEPTION(TimeZoneInfoError, net::Error);

// The day number of 1 January 1970, to move between date-time values and Unix time.
inline constexpr DateTime kUnixDateDelta = 25569.0;

// Gregorian date check and encoding: year 1 to 9999, month 1 to 12, day within the month.
bool TryEncodeDate(int year, int month, int day, DateTime& date);
// Hour below 24, minute and second below 60, none negative.
bool TryEncodeTime(int hour, int minute, int second, DateTime& time);
// Splits a date-time into its calendar parts (seconds rounded to the nearest).
void DecodeDateTime(DateTime value, int& year, int& month, int& day, int& hour, int& minute,
                    int& second);

// Unix time (seconds since 1970, UTC) of a UTC date-time and back, rounded to the second.
int64_t DateTimeToUnix(DateTime value);
DateTime UnixToDateTime(int64_t seconds);

// 1 to 12 from the month table (English, Spanish, German, Dutch, French, ... names, case
// ignored); 0 for an empty token or one the table does not hold.
int MonthNumber(std::u16string_view token);
// 1 ("SUN") to 7 ("SAT"), case ignored; 0 otherwise.
int DayNameNumber(std::u16string_view token);

// The offset text ("+0100") of a zone name; "-0000" when the name is unknown.
std::u16string ZoneOffsetText(std::u16string_view zone);
// The offset in days of the zone written at the start of the text: "+hhmm", "-hhmm" or a
// zone name. Anything unreadable counts as UTC (0).
DateTime ZoneOffsetToDays(std::u16string_view text);

// Reads the date and time at the start of date into date_time and leaves in date what
// follows them (normally the zone). Returns false, with date_time 0, when the text cannot
// be read; never raises.
bool ParseInternetDate(std::u16string& date, DateTime& date_time);

// The local date-time of a "Date" header text, or 0 when it cannot be read. Raises
// TimeZoneInfoError when the platform cannot tell the local offset.
DateTime InternetDateToLocal(std::u16string_view text);

// The local offset from UTC in days (positive east of Greenwich) now, and at the instant
// given as a UTC date-time (the offset in force then, with its own daylight-saving state).
// Raise TimeZoneInfoError when the platform cannot tell.
DateTime LocalOffsetFromUTC();
DateTime LocalOffsetFromUTC(DateTime utc_date_time);

// The platform seam for the local offset: given a Unix time, store the local offset from
// UTC in seconds at that instant and return true, or return false when unknown. The
// default reads the TZ database through localtime_r and timegm; tests may install their
// own. SetLocalOffsetSource returns the previous source; nullptr restores the default.
using LocalOffsetSource = bool (*)(int64_t unix_time, int32_t& offset_seconds);
LocalOffsetSource SetLocalOffsetSource(LocalOffsetSource source);
bool PlatformLocalOffset(int64_t unix_time, int32_t& offset_seconds);

}  // namespace quillet::mime
