#include "mime/encoded_words.h"

#include <gtest/gtest.h>

#include "mime/header_coders.h"

namespace quillet::mime {
namespace {

struct WordCase {
  const char16_t* text;
  const char16_t* expected;
};

void PrintTo(const WordCase& c, std::ostream* os) {
  *os << '"' << net::ToUtf8(c.text) << '"';
}

class DecodeEncodedWordsTest : public testing::TestWithParam<WordCase> {
 protected:
  static void SetUpTestSuite() { RegisterHeaderCoders(); }
};

TEST_P(DecodeEncodedWordsTest, Decodes) {
  EXPECT_EQ(net::ToUtf8(DecodeEncodedWords(GetParam().text)), net::ToUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Headers, DecodeEncodedWordsTest,
    testing::Values(
        WordCase{u"no words here", u"no words here"}, WordCase{u"", u""},
        // Adjacent words join across any run of spaces and tabs; plain words keep theirs.
        WordCase{u"=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?V29ybGQ=?=", u"HelloWorld"},
        WordCase{u"=?utf-8?q?a?=\t  =?UTF-8?Q?b?=  tail", u"ab  tail"},
        WordCase{u"plain  =?UTF-8?Q?caf=C3=A9?=  text", u"plain  caf\u00E9  text"},
        WordCase{u"=?UTF-8?Q?a?= x =?UTF-8?Q?b?=", u"a x b"},
        WordCase{u"=?UTF-8?Q?a?==?UTF-8?Q?b?=", u"ab"},
        // Q: underscore is a space, a bad hex pair is a space, a short tail stays as is.
        WordCase{u"=?ISO-8859-1?Q?a_b?=", u"a b"}, WordCase{u"=?ISO-8859-1?Q?a=ZZb?=", u"a b"},
        WordCase{u"=?ISO-8859-1?Q?ab=4?=", u"ab=4"},
        WordCase{u"=?iso-8859-1?q?=e9t=E9?=", u"\u00E9t\u00E9"},
        // B: padding ends the data, left-over characters and short data give nothing.
        WordCase{u"=?UTF-8?B?YQ==?=", u"a"}, WordCase{u"=?UTF-8?B?YWI=?=", u"ab"},
        WordCase{u"=?UTF-8?B?YWJjZA?=", u"abc"}, WordCase{u"[=?UTF-8?B?YWI?=]", u"[]"},
        WordCase{u"=?UTF-8?B?YQ==YWJj?=", u"a"},
        // 8: the characters are the bytes.
        WordCase{u"=?ISO-8859-1?8?caf\u00E9?=", u"caf\u00E9"},
        // Unknown encoding letters and charsets no coder handles stay as written.
        WordCase{u"=?UTF-8?X?abc?= =?UTF-8?QQ?abc?=", u"=?UTF-8?X?abc?= =?UTF-8?QQ?abc?="},
        WordCase{u"=?x-unknown?Q?abc?=", u"=?x-unknown?Q?abc?="},
        WordCase{u"=?UTF-8?Q?abc", u"=?UTF-8?Q?abc"},
        WordCase{u"=?UTF-8?Q?a b?=", u"=?UTF-8?Q?a b?="},
        // Code pages go through the platform's tables; names without one but in a family
        // the plain coder knows map byte to character.
        WordCase{u"=?windows-1252?Q?=80?=", u"\u20AC"},
        WordCase{u"=?koi8-r?B?8NLJ18XU?=", u"\u041F\u0440\u0438\u0432\u0435\u0442"},
        WordCase{u"=?ISO-10646-UTF-1?Q?a=E9?=", u"a\u00E9"},
        WordCase{u"=?ISO-2022-JP?B?GyRCJEskWyRzGyhC?=", u"\u306B\u307B\u3093"}));

TEST(DecodeWordDataTest, RejectsUnknownLetters) {
  EXPECT_FALSE(DecodeWordData(u"X", u"abc"));
  EXPECT_FALSE(DecodeWordData(u"", u"abc"));
  EXPECT_EQ(DecodeWordData(u"b", u"/w=="), net::Bytes{0xFF});
  EXPECT_EQ(DecodeWordData(u"Q", u"\u20AC"), net::Bytes{0xAC});  // low 8 bits of the code
}

}  // namespace
}  // namespace quillet::mime
