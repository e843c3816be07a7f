/*
 * Checks how mail date texts are read and turned into local DateTime values, which count days from
 * 30 December 1899 with the time as a fraction. The table cases run with a local offset of zero,
 * so their expected values are plain UTC; later tests switch to the platform's zone rules or to a
 * source that fails. The offset source and TZ are process-wide, so scoped objects put them back
 * after use. Expected values come from the library's own encoders, which the last test pins to
 * known numbers.
 */
#include "mime/internet_date.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "net/text_encoding.h"

namespace quillet::mime {
namespace {

// One day is 1.0, so a second is 1/86400. Comparisons allow a tenth of that, because most times of
// day have no exact binary fraction.
constexpr double kOneSecond = 1.0 / 86400;

// Adds whole days and a day fraction, so 12:00 contributes 0.5. EXPECT is used because ASSERT
// macros return without a value and cannot appear in a function that returns one; a bad argument
// is reported and the test goes on.
DateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  DateTime date = 0, time = 0;
  EXPECT_TRUE(TryEncodeDate(year, month, day, date));
  EXPECT_TRUE(TryEncodeTime(hour, minute, second, time));
  return date + time;
}

// Reports an offset of zero for every instant, which makes local time equal to UTC.
bool UtcClock(int64_t, int32_t& offset_seconds) {
  offset_seconds = 0;
  return true;
}

// Returning false says that no zone information is available, which the library turns into
// TimeZoneInfoError.
bool BrokenClock(int64_t, int32_t&) {
  return false;
}

// Runs a test with a chosen local offset source and puts the previous one back.
class ScopedOffsetSource {
 public:
  // SetLocalOffsetSource returns the source it replaces, so one call both installs the new one and
  // saves the old.
  explicit ScopedOffsetSource(LocalOffsetSource source) : previous_(SetLocalOffsetSource(source)) {}
  ~ScopedOffsetSource() { SetLocalOffsetSource(previous_); }

 private:
  LocalOffsetSource previous_;
};

// Sets TZ for one test, restoring the previous value.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // Copied into a string because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    // The C library takes up a changed TZ when tzset runs, so the call follows the change here and
    // in the destructor.
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty optional means TZ was not set at all. That must stay distinct from an empty value, which
  // is a setting of its own, so the destructor unsets the variable in the first case.
  std::optional<std::string> previous_;
};

// Because 0 marks an unreadable text, 30 December 1899 at midnight cannot serve as a readable
// case.
struct DateCase {
  const char16_t* text;
  DateTime expected;  // UTC; 0 when the text cannot be read
};

// GoogleTest finds this through the type's namespace and prints the date text in failure messages
// instead of raw bytes.
void PrintTo(const DateCase& c, std::ostream* os) {
  *os << '"' << net::ToUtf8(c.text) << '"';
}

class InternetDateToUtcTest : public testing::TestWithParam<DateCase> {};

TEST_P(InternetDateToUtcTest, ReadsTheDateAndAppliesTheZone) {
  ScopedOffsetSource utc(&UtcClock);
  const DateCase& c = GetParam();
  DateTime result = InternetDateToLocal(c.text);
  // Failure gives exactly 0, so it is compared without tolerance.
  if (c.expected == 0) {
    EXPECT_EQ(result, 0);
  } else {
    EXPECT_NEAR(result, c.expected, kOneSecond / 10);
  }
}

// Years 49 and 50 mark the turn between 2049 and 1950; three digits add to 1900, so 110 gives
// 2010, while a single digit is taken as it stands. Offsets are subtracted: 14:05 at -0230 is
// 14:05 plus 2:30, or 16:35 UTC. A date without a time means midnight, so 12 January at +0100
// becomes 23:00 on the 11th. An impossible day, hour or second makes the whole text unreadable,
// whereas an unknown or malformed zone merely counts as UTC.
INSTANTIATE_TEST_SUITE_P(
    Forms, InternetDateToUtcTest,
    testing::Values(
        DateCase{u"Tue, 12 Jan 2010 14:05:00 +0100", At(2010, 1, 12, 13, 5)},
        DateCase{u"Tue,12 Jan 2010 14:05:00 +0100", At(2010, 1, 12, 13, 5)},
        DateCase{u"  Tuesday, 12 Jan 2010 14:05:00 -0230  ", At(2010, 1, 12, 16, 35)},
        DateCase{u"12 Jan 10 14:05", At(2010, 1, 12, 14, 5)},
        DateCase{u"12 Jan 49", At(2049, 1, 12)}, DateCase{u"12 Jan 50", At(1950, 1, 12)},
        DateCase{u"12 Jan 99", At(1999, 1, 12)}, DateCase{u"12 Jan 110", At(2010, 1, 12)},
        DateCase{u"12 Jan 4", At(4, 1, 12)},
        DateCase{u"Tue Jan 12 14:05:00 2010", At(2010, 1, 12, 14, 5)},
        DateCase{u"12-Jan-2010 14:05:00 GMT", At(2010, 1, 12, 14, 5)},
        DateCase{u"29 feb 2008 23:59:59", At(2008, 2, 29, 23, 59, 59)},
        DateCase{u"12 f\u00E9v 2010", At(2010, 2, 12)}, DateCase{u"12 OKT 2010", At(2010, 10, 12)},
        // A day token that carries the comma still names its day.
        DateCase{u"Jan 12, 2010", At(2010, 1, 12)},
        DateCase{u"Jan 12, 2010 08:30:15 +0000", At(2010, 1, 12, 8, 30, 15)},
        // Unreadable texts.
        DateCase{u"2010-01-12T14:05:00Z", 0}, DateCase{u"", 0}, DateCase{u"   ", 0},
        DateCase{u"12 Foo 2010", 0}, DateCase{u"31 Feb 2010", 0}, DateCase{u"29 Feb 2010", 0},
        DateCase{u"12 Jan 2010 14:05:60", 0}, DateCase{u"12 Jan 2010 24:00", 0},
        DateCase{u"12 Jan", 0}, DateCase{u"12 Jan -1 xx", 0},
        // Zone names, with the North American and Western Australian offsets as they are.
        DateCase{u"12 Jan 2010 14:05:00 EST", At(2010, 1, 12, 19, 5)},
        DateCase{u"12 Jan 2010 14:05:00 EDT", At(2010, 1, 12, 18, 5)},
        DateCase{u"12 Jan 2010 14:05:00 cst", At(2010, 1, 12, 20, 5)},
        DateCase{u"12 Jan 2010 14:05:00 CDT", At(2010, 1, 12, 19, 5)},
        DateCase{u"12 Jan 2010 14:05:00 WST", At(2010, 1, 12, 6, 5)},
        DateCase{u"12 Jan 2010 14:05:00 IST", At(2010, 1, 12, 13, 5)},
        DateCase{u"12 Jan 2010 14:05:00 HAT", At(2010, 1, 12, 16, 35)},
        DateCase{u"12 Jan 2010 14:05:00 MEZ", At(2010, 1, 12, 13, 5)},
        DateCase{u"12 Jan 2010 14:05:00 Z", At(2010, 1, 12, 14, 5)},
        DateCase{u"12 Jan 2010 00:30:00 +0100", At(2010, 1, 11, 23, 30)},
        // Zones that count as UTC.
        DateCase{u"12 Jan 2010 14:05:00 XYZ", At(2010, 1, 12, 14, 5)},
        DateCase{u"12 Jan 2010 14:05:00 +01:00", At(2010, 1, 12, 14, 5)},
        DateCase{u"12 Jan 2010 14:05:00 GMT+1", At(2010, 1, 12, 14, 5)},
        DateCase{u"12 Jan 2010 14:05:00 +2500", At(2010, 1, 12, 14, 5)},
        DateCase{u"12 Jan 2010 14:05:00", At(2010, 1, 12, 14, 5)},
        DateCase{u"12 Jan 2010 14:05:00 +0100 (EST)", At(2010, 1, 12, 13, 5)},
        // 12-hour times; a zone after the marker is discarded.
        DateCase{u"12 Jan 2010 10:00 PM", At(2010, 1, 12, 22, 0)},
        DateCase{u"12 Jan 2010 12:30 AM", At(2010, 1, 12, 0, 30)},
        DateCase{u"12 Jan 2010 12:30 PM", At(2010, 1, 12, 12, 30)},
        DateCase{u"12 Jan 2010 10:00 PM EST", At(2010, 1, 12, 22, 0)},
        // A full stop in a trailing comment leaves a colon time alone; a time written
        // with full stops still reads.
        DateCase{u"Tue, 12 Jan 2010 14:05:00 +0100 (C.E.T.)", At(2010, 1, 12, 13, 5)},
        DateCase{u"12 Jan 2010 14.05.30 +0100", At(2010, 1, 12, 13, 5, 30)},
        DateCase{u"12 Jan 2010 +0100 (C.E.T.)", At(2010, 1, 11, 23, 0)}));

// The text is passed by reference and shortened to what was not read, without the blanks before
// it. The value stays at 14:05, since applying the zone is left to the caller.
TEST(ParseInternetDateTest, HandsBackWhatFollowsTheTime) {
  std::u16string text = u"Tue, 12 Jan 2010 14:05:00   +0100 (CET)";
  DateTime value = 0;
  ASSERT_TRUE(ParseInternetDate(text, value));
  EXPECT_NEAR(value, At(2010, 1, 12, 14, 5), kOneSecond / 10);
  EXPECT_EQ(text, u"+0100 (CET)");

  // Here the year comes after the time, so it has to be consumed too before the rest is handed
  // back.
  std::u16string asctime = u"Tue Jan 12 14:05:00 2010 extra";
  ASSERT_TRUE(ParseInternetDate(asctime, value));
  EXPECT_EQ(asctime, u"extra");
}

TEST(ParseInternetDateTest, FailureLeavesZero) {
  std::u16string text = u"31 Feb 2010 10:00";
  // The time is well formed but February has no 31st day. Starting from 123 shows that a failure
  // resets the value instead of leaving it alone.
  DateTime value = 123;
  EXPECT_FALSE(ParseInternetDate(text, value));
  EXPECT_EQ(value, 0);
}

TEST(ZoneOffsetTest, ReadsNumericOffsetsAndNames) {
  // Offsets are positive east of Greenwich, and the result is in days: -0230 is -2.5 / 24. Hours
  // above 23, minutes above 59, missing digits and letters among the digits all give 0.
  struct Case {
    const char16_t* text;
    double hours;
  } cases[] = {
      {u"+0100", 1},  {u"-0230", -2.5}, {u" +0530 (IST)", 5.5}, {u"est", -5},  {u"AKST", -9},
      {u"NFT", 11.5}, {u"", 0},         {u"+2400", 0},          {u"+0160", 0}, {u"+1", 0},
      {u"+0a00", 0},  {u"nowhere", 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ZoneOffsetToDays(c.text), c.hours / 24, kOneSecond / 10) << net::ToUtf8(c.text);
  }
  // An unknown name and GMT both amount to zero, but the text tells them apart: "-0000" for
  // unknown, "+0000" for a real zero offset.
  EXPECT_EQ(ZoneOffsetText(u"nowhere"), u"-0000");
  EXPECT_EQ(ZoneOffsetText(u"mesz"), u"+0200");
}

// Every zone name with its offset, so that one wrong row shows: the published offsets, with
// the North American zones and WST at their real ones. Names are found in any case.
TEST(ZoneOffsetTest, EveryZoneNameGivesItsOffset) {
  const struct {
    const char16_t* name;
    const char16_t* offset;
  } zones[] = {
      {u"A", u"+0100"}, {u"ACDT", u"+1030"}, {u"ACST", u"+0930"}, {u"ADT", u"-0300"},
      {u"AEDT", u"+1100"}, {u"AEST", u"+1000"}, {u"AKDT", u"-0800"}, {u"AKST", u"-0900"},
      {u"AST", u"-0400"}, {u"AWDT", u"+0900"}, {u"AWST", u"+0800"}, {u"B", u"+0200"},
      {u"BST", u"+0100"}, {u"C", u"+0300"}, {u"CDT", u"-0500"}, {u"CEDT", u"+0200"},
      {u"CEST", u"+0200"}, {u"CET", u"+0100"}, {u"CST", u"-0600"}, {u"CXT", u"+0700"},
      {u"D", u"+0400"}, {u"E", u"+0500"}, {u"EDT", u"-0400"}, {u"EEDT", u"+0300"},
      {u"EEST", u"+0300"}, {u"EET", u"+0200"}, {u"EST", u"-0500"}, {u"F", u"+0600"},
      {u"G", u"+0700"}, {u"GMT", u"+0000"}, {u"H", u"+0800"}, {u"HAA", u"-0300"},
      {u"HAC", u"-0500"}, {u"HADT", u"-0900"}, {u"HAE", u"-0400"}, {u"HAP", u"-0700"},
      {u"HAR", u"-0600"}, {u"HAST", u"-1000"}, {u"HAT", u"-0230"}, {u"HAY", u"-0800"},
      {u"HNA", u"-0400"}, {u"HNC", u"-0600"}, {u"HNE", u"-0500"}, {u"HNP", u"-0800"},
      {u"HNR", u"-0700"}, {u"HNT", u"-0330"}, {u"HNY", u"-0900"}, {u"I", u"+0900"},
      {u"IST", u"+0100"}, {u"K", u"+1000"}, {u"L", u"+1100"}, {u"M", u"+1200"},
      {u"MDT", u"-0600"}, {u"MEHSZ", u"+0300"}, {u"MESZ", u"+0200"}, {u"MEZ", u"+0100"},
      {u"MSD", u"+0400"}, {u"MSK", u"+0300"}, {u"MST", u"-0700"}, {u"N", u"-0100"},
      {u"NDT", u"-0230"}, {u"NFT", u"+1130"}, {u"NST", u"-0330"}, {u"O", u"-0200"},
      {u"P", u"-0300"}, {u"PDT", u"-0700"}, {u"PST", u"-0800"}, {u"Q", u"-0400"},
      {u"R", u"-0500"}, {u"S", u"-0600"}, {u"T", u"-0700"}, {u"U", u"-0800"}, {u"UT", u"+0000"},
      {u"UTC", u"+0000"}, {u"V", u"-0900"}, {u"W", u"-1000"}, {u"WDT", u"+0900"},
      {u"WEDT", u"+0100"}, {u"WEST", u"+0100"}, {u"WET", u"+0000"}, {u"WST", u"+0800"},
      {u"X", u"-1100"}, {u"Y", u"-1200"}, {u"Z", u"+0000"},
  };
  for (const auto& zone : zones) {
    EXPECT_EQ(ZoneOffsetText(zone.name), zone.offset) << net::ToUtf8(zone.name);
    std::u16string lower = zone.name;
    // Adding the fixed distance of 32 is enough because the names in the table consist of the
    // letters A to Z; a digit or an accent in a new row would need other handling.
    for (char16_t& c : lower)
      c = char16_t(c + (u'a' - u'A'));
    EXPECT_EQ(ZoneOffsetText(lower), zone.offset) << net::ToUtf8(lower);
  }
}

// A token has to match a whole table entry in any case: "January" is too long and "JA" too short,
// so both give 0. Prefix matching would also confuse "JUI" (7) with "JUIN" (6).
TEST(NameTablesTest, MonthsAndDays) {
  struct Case {
    const char16_t* token;
    int month;
  } months[] = {{u"jan", 1},   {u"FBRO", 2},      {u"Mrz", 3},       {u"AB", 4},      {u"maj", 5},
                {u"JUIN", 6},  {u"JUI", 7},       {u"AO\u00DBT", 8}, {u"AVG", 9},     {u"obre", 10},
                {u"NBRE", 11}, {u"d\u00E9c", 12}, {u"", 0},          {u"January", 0}, {u"JA", 0}};
  for (const Case& c : months)
    EXPECT_EQ(MonthNumber(c.token), c.month) << net::ToUtf8(c.token);

  // Days count from Sunday as 1 to Saturday as 7, with 0 for no match. The full name gives 0 here,
  // yet a text that opens with "Tuesday," still reads in the table of dates above.
  EXPECT_EQ(DayNameNumber(u"sun"), 1);
  EXPECT_EQ(DayNameNumber(u"SAT"), 7);
  EXPECT_EQ(DayNameNumber(u"Tuesday"), 0);
}

TEST(LocalOffsetTest, UsesTheOffsetInForceAtTheDate) {
  // A null source selects the platform's own zone rules, which then follow the TZ value set below.
  ScopedOffsetSource platform(nullptr);
  // Central European time without needing the zone database.
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_NEAR(InternetDateToLocal(u"12 Jan 2010 12:00:00 +0000"), At(2010, 1, 12, 13, 0),
              kOneSecond / 10);
  // July gets two hours where January got one, whatever the season in which the test runs. Using
  // the current offset for both would fail one of them.
  EXPECT_NEAR(InternetDateToLocal(u"12 Jul 2010 12:00:00 +0000"), At(2010, 7, 12, 14, 0),
              kOneSecond / 10);
  EXPECT_NEAR(LocalOffsetFromUTC(At(2010, 7, 12)), 2.0 / 24, kOneSecond / 10);
  double now = LocalOffsetFromUTC();
  // Without an argument the present moment decides, so either the winter or the summer offset is
  // right.
  EXPECT_TRUE(std::abs(now - 1.0 / 24) < 1e-9 || std::abs(now - 2.0 / 24) < 1e-9) << now;
}

TEST(LocalOffsetTest, MissingZoneInformationIsAnError) {
  ScopedOffsetSource broken(&BrokenClock);
  // Caught by hand instead of with EXPECT_THROW so that the message text can be checked as well.
  try {
    InternetDateToLocal(u"12 Jan 2010 12:00:00 +0000");
    FAIL() << "no error raised";
  } catch (const TimeZoneInfoError& e) {
    EXPECT_EQ(e.Message(), u"Failed attempting to retrieve time zone information.");
  }
  // An unreadable date needs no offset and so raises nothing.
  EXPECT_EQ(InternetDateToLocal(u"not a date"), 0);
}

TEST(DateTimeTest, CalendarAndUnixConversions) {
  EXPECT_EQ(At(1899, 12, 30), 0);
  EXPECT_EQ(At(1970, 1, 1), kUnixDateDelta);
  // Worked out: 12 January 2010 is 14621 days after 1 January 1970, or 1263254400 seconds, and
  // 13:05 adds 47100.
  EXPECT_EQ(DateTimeToUnix(At(2010, 1, 12, 13, 5)), 1263301500);
  int y, mo, d, h, mi, s;
  // The day fraction for 13:05 may lie slightly below the true value, so decoding has to round;
  // cutting off would give 13:04:59.
  DecodeDateTime(UnixToDateTime(1263301500), y, mo, d, h, mi, s);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ((std::array{y, mo, d, h, mi, s}), (std::array{2010, 1, 12, 13, 5, 0}));
  // Dates before 1899 are negative day numbers. The time still counts forward from the start of
  // the day, so decoding must take the next lower whole day and not cut towards zero.
  DecodeDateTime(At(4, 3, 1, 6, 7, 8), y, mo, d, h, mi, s);
  EXPECT_EQ((std::array{y, mo, d, h, mi, s}), (std::array{4, 3, 1, 6, 7, 8}));
}

}  // namespace
}  // namespace quillet::mime
