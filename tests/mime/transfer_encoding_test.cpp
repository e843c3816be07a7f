// Parsing a Content-Transfer-Encoding value and the reading rules it selects.
#include "mime/transfer_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "net/text_encoding.h"

namespace quillet::mime {
namespace {

// Feeds header values through ParseTransferEncoding and checks each result along with IsIdentity
// and EncodesWholeBody, which sort the parsed encoding for the reader. A second test pairs a
// parsed encoding with a content type to see when IsIgnoredOnMultipart drops it. Nothing is shared
// between the tests.
TEST(TransferEncoding, ValuesParseIntoTheDistinctionsTheReaderMakes) {
  struct Case {
    std::u16string value;
    TransferEncoding encoding;
    bool identity;
    bool whole_body;
  };
  // Blanks and tabs are trimmed from the ends only and the rest must match as a whole: " Base64\t"
  // is base64, while "base 64" and "base64x" become kOther. BinHex, uuencode and kOther rows have
  // both flags false, so "not identity" must not be taken to mean "whole body".
  const Case cases[] = {
      {u"", TransferEncoding::kNone, true, false},
      {u" \t", TransferEncoding::kNone, true, false},
      {u"7BIT", TransferEncoding::k7Bit, true, false},
      {u"8bit", TransferEncoding::k8Bit, true, false},
      {u"Binary", TransferEncoding::k8Bit, true, false},
      {u"base64", TransferEncoding::kBase64, false, true},
      {u" Base64\t", TransferEncoding::kBase64, false, true},
      {u"Quoted-Printable", TransferEncoding::kQuotedPrintable, false, true},
      {u"binhex40", TransferEncoding::kBinHex, false, false},
      {u"X-UUEncode", TransferEncoding::kUuencode, false, false},
      {u"x-uue", TransferEncoding::kUuencode, false, false},
      {u"uuencode", TransferEncoding::kUuencode, false, false},
      {u"x-uuencoded", TransferEncoding::kOther, false, false},
      {u"base64x", TransferEncoding::kOther, false, false},
      {u"base 64", TransferEncoding::kOther, false, false},
      // Only ASCII letters fold: a long s (U+017F) is not an "s".
      {u"ba\u017fe64", TransferEncoding::kOther, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(net::ToUtf8(c.value));
    const TransferEncoding encoding = ParseTransferEncoding(c.value);
    EXPECT_EQ(encoding, c.encoding);
    EXPECT_EQ(IsIdentity(encoding), c.identity);
    EXPECT_EQ(EncodesWholeBody(encoding), c.whole_body);
  }
}

// The type is matched without regard to case or parameters. k7Bit and kNone change no bytes, so
// there is nothing to ignore.
TEST(TransferEncoding, OnlyARealEncodingOnAMultipartBodyIsIgnored) {
  EXPECT_TRUE(IsIgnoredOnMultipart(u"Multipart/Mixed; boundary=b", TransferEncoding::kBase64));
  EXPECT_TRUE(IsIgnoredOnMultipart(u"multipart/alternative", TransferEncoding::kOther));
  EXPECT_FALSE(IsIgnoredOnMultipart(u"multipart/mixed", TransferEncoding::k7Bit));
  EXPECT_FALSE(IsIgnoredOnMultipart(u"multipart/mixed", TransferEncoding::kNone));
  EXPECT_FALSE(IsIgnoredOnMultipart(u"text/plain", TransferEncoding::kBase64));
}

}  // namespace
}  // namespace quillet::mime
