/*
 * Pins down the edge cases of the UTF-16 text helpers that protocol code leans on: cutting a
 * string at a delimiter, comparing without letter case and reading integers. The helpers hold no
 * state, but CutAtDelimiter changes the string it is given, so its checks run in order on the same
 * variable.
 */
#include "net/string_helpers.h"

#include <gtest/gtest.h>

#include "net/text_encoding.h"

namespace quillet::net {

TEST(StringHelpers, CutAtDelimiter) {
  std::u16string in = u"Name: value: more";
  // By default the input is consumed up to and including the first match, so the second ": " stays
  // in the remainder.
  EXPECT_EQ(CutAtDelimiter(in, u": "), u"Name");
  EXPECT_EQ(in, u"value: more");
  std::u16string missing = u"abc";
  // Without a match the whole text is returned and the input ends up empty.
  EXPECT_EQ(CutAtDelimiter(missing, u";"), u"abc");
  EXPECT_EQ(missing, u"");
  std::u16string keep = u"aXb";
  // The third argument decides whether the input is consumed, the fourth whether letter case
  // counts.
  EXPECT_EQ(CutAtDelimiter(keep, u"x", false, false), u"a");
  EXPECT_EQ(keep, u"aXb");
  EXPECT_EQ(CutAtDelimiter(keep, u"x", true, true), u"aXb");
}

TEST(StringHelpers, CaseInsensitiveComparisonFoldsNonAscii) {
  EXPECT_TRUE(SameTextIgnoringCase(u"Content-Type", u"CONTENT-TYPE"));
  EXPECT_TRUE(SameTextIgnoringCase(u"F\u00C9V", u"f\u00E9v"));
  EXPECT_FALSE(SameTextIgnoringCase(u"abc", u"abd"));
  EXPECT_TRUE(StartsWithIgnoringCase(u"=?UTF-8?b?", u"=?utf-8"));
  EXPECT_FALSE(StartsWithIgnoringCase(u"ab", u"abc"));
  EXPECT_TRUE(EndsWithIgnoringCase(u"FLIGHT.IGC", u".igc"));
  EXPECT_FALSE(EndsWithIgnoringCase(u"gc", u".igc"));
  // The first match in list order wins: ignoring case that is index 1, with exact comparison index
  // 2.
  EXPECT_EQ(IndexInList(u"lxn", {u".igc", u"LXN", u"lxn"}), 1);
  EXPECT_EQ(IndexInList(u"lxn", {u".igc", u"LXN", u"lxn"}, true), 2);
  EXPECT_EQ(IndexInList(u"zip", {u"igc"}), -1);
}

TEST(StringHelpers, IntegerSyntax) {
  struct Case {
    std::u16string text;
    std::optional<int32_t> value;
  } cases[] = {
      {u"60", 60},
      {u"   42", 42},
      {u"-17", -17},
      {u"+5", 5},
      {u"2147483647", 2147483647},
      {u"-2147483648", INT32_MIN},
      {u"2147483648", std::nullopt},
      {u"$10", 16},
      {u"x1f", 31},
      {u"0XFF", 255},
      {u"$FFFFFFFF", -1},  // a 32-bit pattern
      {u"$100000000", std::nullopt},
      {u"-$10", -16},
      {u"abc", std::nullopt},
      {u"", std::nullopt},
      {u"  ", std::nullopt},
      {u"$", std::nullopt},
      {u"12 ", std::nullopt},  // nothing may follow
      {u"1.5", std::nullopt},
  };
  // Decimal values stop at the int32_t limits, while hexadecimal ones may fill 32 bits and wrap to
  // negative.
  for (const auto& c : cases)
    EXPECT_EQ(ParseInteger(c.text), c.value) << ToUtf8(c.text);
  EXPECT_EQ(TextToIntDef(u"abc", 60), 60);
}

TEST(StringHelpers, TrimmedToInt) {
  EXPECT_EQ(TrimmedToInt(u"  12\t\r"), 12);
  EXPECT_EQ(TrimmedToInt(u" x ", 7), 7);
  try {
    TrimmedToInt(u"  1a ");
    FAIL() << "no error raised";
  } catch (const ConvertError& e) {
    // The message quotes the trimmed text, not the text as passed.
    EXPECT_EQ(e.Message(), u"''1a'' is not a valid integer value");
  }
}

}  // namespace quillet::net
