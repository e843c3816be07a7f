/*
 * Checks the conversions between bytes and UTF-16 text for the ASCII, eight-bit, UTF-8 and raw
 * header encodings. Most tests are tables of input and exact output, because the replacement rules
 * differ: ASCII and eight-bit put "?" for what they cannot map, UTF-8 decoding puts U+FFFD.
 * Encodings are passed as shared pointers, and a null one falls back to ASCII or to the default
 * that the caller names.
 */
#include "net/text_encoding.h"

#include <gtest/gtest.h>

#include "net/stream.h"

namespace quillet::net {

TEST(TextEncoding, DecodeHighByteDependsOnEncoding) {
  // One plain letter, one byte above 0x7F and one control character; only the middle one may
  // depend on the encoding.
  Bytes bytes{0x41, 0xE9, 0x0D};
  EXPECT_EQ(DecodeText(bytes, AsciiEncoding()), u"A?\r");
  EXPECT_EQ(DecodeText(bytes, EightBitEncoding()), u"A\u00E9\r");
  EXPECT_EQ(DecodeRaw(bytes), u"A\u00E9\r");
}

TEST(TextEncoding, EncodeNonAsciiPerEncoding) {
  struct Case {
    TextEncodingPtr enc;
    std::u16string text;
    Bytes expected;
  } cases[] = {
      {AsciiEncoding(), u"M\u00FC", {'M', 0x3F}},
      {EightBitEncoding(), u"M\u00FC", {'M', 0xFC}},
      {Utf8Encoding(), u"M\u00FC", {'M', 0xC3, 0xBC}},
      {EightBitEncoding(), u"\u20AC", {0x3F}},
      {EightBitEncoding(), u"\U0001F600", {0x3F, 0x3F}},  // a surrogate pair: two units, two "?"
      {Utf8Encoding(), u"\U0001F600", {0xF0, 0x9F, 0x98, 0x80}},
  };
  // For U+00FC the two UTF-8 bytes are 0xC0 | 0x03 = 0xC3 and 0x80 | 0x3C = 0xBC.
  for (const auto& c : cases)
    EXPECT_EQ(EncodeText(c.text, c.enc), c.expected);
}

TEST(TextEncoding, MissingEncodingMeansAscii) {
  EXPECT_EQ(EncodeText(u"\u00FC"), Bytes{0x3F});
  EXPECT_EQ(DecodeText(Bytes{0xFC}), u"?");
  EXPECT_EQ(ResolveEncoding(nullptr, EightBitEncoding()), EightBitEncoding());
  EXPECT_EQ(ResolveEncoding(nullptr), AsciiEncoding());
  EXPECT_EQ(AsciiEncoding(), AsciiEncoding());  // one shared instance
}

TEST(TextEncoding, RangesAreClamped) {
  // EncodeText takes a count and then a position that starts at 1; a count of zero or less gives
  // nothing.
  EXPECT_TRUE(EncodeText(u"abc", nullptr, -1, 4).empty());
  EXPECT_TRUE(EncodeText(u"abc", nullptr, 0).empty());
  // Two characters from position 3 are "cd". Below, 99 characters from position 5 are cut to the
  // two that exist.
  EXPECT_EQ(EncodeText(u"abcdef", nullptr, 2, 3), (Bytes{'c', 'd'}));
  EXPECT_EQ(EncodeText(u"abcdef", nullptr, 99, 5), (Bytes{'e', 'f'}));
  // DecodeText differs: an offset from 0 comes first, then the count. Offset 2 is the end of two
  // bytes.
  EXPECT_EQ(DecodeText(Bytes{'a', 'b'}, nullptr, 2), u"");
  EXPECT_EQ(DecodeText(Bytes{'a', 'b', 'c'}, nullptr, 1, 1), u"b");
}

TEST(TextEncoding, MalformedUtf8BecomesReplacementCharacter) {
  struct Case {
    Bytes in;
    std::u16string out;
  } cases[] = {
      {{0xC3}, u"\uFFFD"},                          // truncated
      {{0xC3, 0x41}, u"\uFFFDA"},                   // bad continuation keeps the next byte
      {{0xFF, 0x41}, u"\uFFFDA"},                   // never valid
      {{0xED, 0xA0, 0x80}, u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {{0xE2, 0x82, 0xAC}, u"\u20AC"},
  };
  // Each bad byte costs one U+FFFD and decoding resumes at the next byte, which is why the encoded
  // surrogate gives three.
  for (const auto& c : cases)
    EXPECT_EQ(DecodeText(c.in, Utf8Encoding()), c.out);
}

// A raw header line is UTF-8 when all of it is; one byte that is not makes the whole line
// one character per byte, as a mailer's own code page would have it.
TEST(TextEncoding, RawHeaderLinesAreUtf8WhereTheyCanBe) {
  const struct {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"name=Fl\xC3\xBCge.igc", u"name=Fl\u00FCge.igc"},
      {"name=\xF0\x9F\x9B\xA9.igc", u"name=\U0001F6E9.igc"},
      {"name=M\xFCller.igc", u"name=M\u00FCller.igc"},
      {"a=\xC3\xBC b=\xFC", u"a=\u00C3\u00BC b=\u00FC"},
      {"plain ASCII", u"plain ASCII"},
  };
  // In the fourth case the valid pair C3 BC also falls back to two characters, because of the lone
  // FC behind it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(DecodeText(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(),
                         RawHeaderEncoding()),
              c.text);
  }
}

// Long inputs are widened in blocks; a high byte anywhere must still map per encoding.
TEST(TextEncoding, LongInputsMapEveryByte) {
  // The lengths lie just below, at and above 16, then one past 32, so that both full blocks and
  // leftover bytes occur.
  for (size_t length : {15u, 16u, 17u, 33u, 100u}) {
    // Steps of 7 move the high byte through the input: for length 33 it sits at 0, 7, 14, 21 and
    // 28.
    for (size_t high_at = 0; high_at < length; high_at += 7) {
      Bytes bytes(length);
      for (size_t i = 0; i < length; ++i)
        bytes[i] = uint8_t('a' + i % 26);
      bytes[high_at] = 0xE9;
      std::u16string ascii = DecodeText(bytes, AsciiEncoding());
      std::u16string eight = DecodeText(bytes, EightBitEncoding());
      // A wrong size ends the test here, before the loop below could index past the end.
      ASSERT_EQ(ascii.size(), length);
      ASSERT_EQ(eight.size(), length);
      for (size_t i = 0; i < length; ++i) {
        char16_t plain = char16_t('a' + i % 26);
        EXPECT_EQ(ascii[i], i == high_at ? u'?' : plain) << length << " " << i;
        EXPECT_EQ(eight[i], i == high_at ? u'\u00E9' : plain) << length << " " << i;
      }
    }
  }
}

}  // namespace quillet::net
