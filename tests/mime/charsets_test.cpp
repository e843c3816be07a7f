/*
 * Checks the way from a charset name to text: the name gives a code page, the code page an
 * encoding, and that decodes text lines and header words. Conversions go through the platform, so
 * the results depend on the code pages it offers. Where none fits, text loading reads bytes as
 * characters of the same number, while the header coder lookup may answer null. The shared coder
 * list has to be filled before it is asked, and the locale test changes an environment variable
 * for the length of a block.
 */
#include "mime/charsets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "mime/code_pages.h"
#include "mime/header_coders.h"

namespace quillet::mime {
namespace {

// Names match in any letter case but only as a whole: "uTf-8" gives 65001, "UTF-8 " with a
// trailing blank gives 0. Zero stands for no code page, and the index must be zero in exactly the
// same cases.
TEST(CharsetTableTest, NamesWithAndWithoutCodePages) {
  struct Case {
    const char16_t* name;
    int code_page;
  } cases[] = {
      {u"UTF-8", 65001},          {u"uTf-8", 65001},
      {u"latin1", 28591},         {u"ISO-8859-15", 28605},
      {u"windows-1250", 1250},    {u"WINDOWS-1258", 1258},
      {u"csIBM037", 37},          {u"us", 20127},
      {u"ISO-2022-JP", 50220},    {u"csISO2022JP", 50221},
      {u"GB18030", 54936},        {u"x-iscii-pa", 57011},
      {u"x-mac-croatian", 10082}, {u"Big5", 950},
      {u"UTF-16", 1200},          {u"", 0},
      {u"ISO-10646-UTF-1", 0},    {u"UNICODE-1-1", 0},
      {u"no-such-charset", 0},    {u"UTF-8 ", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodePageForCharset(c.name), c.code_page) << net::ToUtf8(c.name);
    EXPECT_EQ(CharsetIndex(c.name) != 0, c.code_page != 0) << net::ToUtf8(c.name);
  }
}

TEST(CodePagesTest, ConvertThroughThePlatform) {
  auto text = CodePageToText(1252, reinterpret_cast<const uint8_t*>("\x80\xE9"), 2);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, u"\u20AC\u00E9");
  // The euro sign has no place in code page 28591 and becomes "?", while 1252 above holds it at
  // 0x80.
  EXPECT_EQ(TextToCodePage(28591, u"\u00E9\u20AC"), (net::Bytes{0xE9, '?'}));
  EXPECT_EQ(TextToCodePage(65001, u"\u00E9"), (net::Bytes{0xC3, 0xA9}));
  EXPECT_TRUE(CodePageAvailable(20273));  // EBCDIC Germany, numbered above its IBM number
  // Zero is what an unknown charset name yields, so it has to be refused like any bad number. Each
  // function refuses in its own way: false, an empty optional or a null pointer.
  for (int unavailable : {0, -1, 1, 20000}) {
    EXPECT_FALSE(CodePageAvailable(unavailable)) << unavailable;
    EXPECT_FALSE(CodePageToText(unavailable, nullptr, 0)) << unavailable;
    EXPECT_EQ(EncodingForCodePage(unavailable), nullptr) << unavailable;
  }
}

// Decodes the bytes with the encoding chosen for the charset.
std::u16string DecodeAs(std::u16string_view charset, const std::string& bytes) {
  // The returned encoding is a temporary that lives until the end of this statement, long enough
  // for the conversion.
  return EncodingForCharset(charset)->GetString(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                bytes.size());
}

TEST(EncodingForCharsetTest, ChoosesByCodePage) {
  EXPECT_NE(dynamic_cast<const net::Utf8TextEncoding*>(EncodingForCharset(u"uTF-8").get()),
            nullptr);
  EXPECT_NE(dynamic_cast<const net::AsciiTextEncoding*>(EncodingForCharset(u"US-ASCII").get()),
            nullptr);
  // Held in a variable because the cast below gives a plain pointer into the object.
  net::TextEncodingPtr encoding = EncodingForCharset(u"iso-8859-1");
  auto latin1 = dynamic_cast<const CodePageEncoding*>(encoding.get());
  ASSERT_NE(latin1, nullptr);
  EXPECT_EQ(latin1->CodePage(), 28591);
  // Private instances, not the shared ones.
  EXPECT_NE(EncodingForCharset(u"UTF-8"), net::Utf8Encoding());

  // Two bytes of Shift_JIS become one character, while 0xE9 lies outside ASCII and turns into "?".
  EXPECT_EQ(DecodeAs(u"windows-1252", "\x80"), u"\u20AC");
  EXPECT_EQ(DecodeAs(u"koi8-r", "\xC1"), u"\u0430");
  EXPECT_EQ(DecodeAs(u"Shift_JIS", "\x82\xC9"), u"\u306B");
  EXPECT_EQ(DecodeAs(u"us-ascii", "a\xE9"), u"a?");
  // No name, an unknown name, a name without code page and a code page the platform lacks
  // all read byte n as character n.
  for (const char16_t* name : {u"", u"no-such", u"ISO-10646-UTF-1", u"x-Chinese-CNS"}) {
    EXPECT_NE(dynamic_cast<const net::EightBitTextEncoding*>(EncodingForCharset(name).get()),
              nullptr)
        << net::ToUtf8(name);
    EXPECT_EQ(DecodeAs(name, "\x80\xE9"), u"\u0080\u00E9") << net::ToUtf8(name);
  }
}

net::StringList Load(const std::string& bytes, std::u16string_view charset, size_t skip = 0) {
  net::MemoryStream stream;
  stream.WriteBuffer(bytes.data(), bytes.size());
  // Writing leaves the position at the end; this moves it to where loading should begin.
  stream.SetPosition(int64_t(skip));
  // Filled beforehand to show that loading replaces the list and does not append to it.
  net::StringList lines = {u"old content"};
  LoadStringsWithCharset(stream, lines, charset);
  return lines;
}

TEST(LoadStringsTest, SplitsLinesInTheCharset) {
  using L = net::StringList;
  // CR LF, LF and CR each end a line, and a terminator at the very end adds no empty line.
  EXPECT_EQ(Load("one\r\ntwo\nthree\rfour\r\n", u"us-ascii"),
            (L{u"one", u"two", u"three", u"four"}));
  EXPECT_EQ(Load("a\r\n\r\n", u"us-ascii"), (L{u"a", u""}));
  // LF followed by CR counts as two line ends, so an empty line appears between them.
  EXPECT_EQ(Load("a\n\rb", u"us-ascii"), (L{u"a", u"", u"b"}));
  EXPECT_EQ(Load("", u"us-ascii"), L{});
  // A zero byte ends the text: "b" is kept as the last line and everything after it is lost.
  EXPECT_EQ(Load(std::string("a\r\nb\0c\r\nd", 10), u""), (L{u"a", u"b"}));
  // Reading starts at the stream's position.
  EXPECT_EQ(Load("skip|caf\xC3\xA9", u"UTF-8", 5), (L{u"caf\u00E9"}));
  // A byte-order mark of the encoding itself is skipped, another one is text.
  EXPECT_EQ(Load("\xEF\xBB\xBFx", u"utf-8"), (L{u"x"}));
  EXPECT_EQ(Load("\xEF\xBB\xBFx", u"latin1"), (L{u"\u00EF\u00BB\u00BFx"}));
  // The line end is the byte pair 0A 00 here, and it is removed as one character without leaving a
  // stray zero.
  EXPECT_EQ(Load(std::string("\xFF\xFEh\0i\0\n\0", 8), u"UTF-16"), (L{u"hi"}));
  EXPECT_EQ(Load("\xF0\xD2\xC9\n", u"KOI8-R"), (L{u"\u041F\u0440\u0438"}));
}

TEST(LoadStringsTest, TakesTheCharsetFromTheContentType) {
  auto load = [](std::u16string_view content_type) {
    net::MemoryStream stream;
    // Both calls below read the same byte, so only the charset parameter can make the difference:
    // 0xC1 is U+0430 in KOI8-R and stays U+00C1 without a charset.
    stream.WriteBuffer("\xC1\r\n", 3);
    stream.SetPosition(0);
    net::StringList lines;
    LoadStringsWithContentType(stream, lines, content_type, HeaderQuotingType::kMime);
    return lines;
  };
  EXPECT_EQ(load(u"text/plain; format=flowed; charset=\"koi8-r\""), net::StringList{u"\u0430"});
  EXPECT_EQ(load(u"text/plain"), net::StringList{u"\u00C1"});
}

TEST(HeaderCodersTest, RegistryAsksTheLastRegisteredFirst) {
  RegisterHeaderCoders();
  RegisterHeaderCoders();  // a second call adds nothing
  EXPECT_EQ(HeaderCoders().Count(), 3u);
  // The plain coder would take ISO-8859-1 as well, so this shows that the charset coder is asked
  // before it. Names without a code page, such as KOI8-X, are left to the plain coder.
  EXPECT_NE(dynamic_cast<const CharsetHeaderCoder*>(CoderForCharset(u"ISO-8859-1")), nullptr);
  EXPECT_NE(dynamic_cast<const CharsetHeaderCoder*>(CoderForCharset(u"iso-2022-jp")), nullptr);
  EXPECT_NE(dynamic_cast<const PlainHeaderCoder*>(CoderForCharset(u"ISO-10646-UTF-1")), nullptr);
  EXPECT_NE(dynamic_cast<const PlainHeaderCoder*>(CoderForCharset(u"KOI8-X")), nullptr);
  EXPECT_EQ(CoderForCharset(u"no-such"), nullptr);
  EXPECT_EQ(CoderForCharset(u"x-Chinese-CNS"), nullptr);  // code page the platform lacks

  // Holds old text to show that a failed decode empties the output.
  std::u16string text = u"stale";
  EXPECT_FALSE(DecodeCharsetBytes(u"no-such", net::Bytes{'a'}, text));
  EXPECT_EQ(text, u"");

  // Without a code-page coder, ISO-2022-JP falls to its own coder, not the plain one.
  HeaderCoderList list;
  list.Add(std::make_unique<PlainHeaderCoder>());
  list.Add(std::make_unique<Iso2022JpHeaderCoder>());
  EXPECT_NE(dynamic_cast<const Iso2022JpHeaderCoder*>(list.ByCharSet(u"ISO-2022-JP")), nullptr);
  EXPECT_NE(dynamic_cast<const PlainHeaderCoder*>(list.ByCharSet(u"WINDOWS-1252")), nullptr);
  EXPECT_EQ(list.ByCharSet(u"UTF-8"), nullptr);
}

TEST(HeaderCodersTest, PlainCoderFamilies) {
  PlainHeaderCoder plain;
  for (const char16_t* name : {u"iso-8859-1", u"Windows-1252", u"koi8-u", u"gb2312", u"US-ASCII"})
    EXPECT_TRUE(plain.CanHandle(name)) << net::ToUtf8(name);
  // "us-ascii2" is refused, so US-ASCII has to match as a whole, while the KOI8 family also takes
  // unknown endings such as KOI8-X.
  for (const char16_t* name : {u"ISO-2022-JP", u"utf-8", u"us-ascii2", u"Big5"})
    EXPECT_FALSE(plain.CanHandle(name)) << net::ToUtf8(name);
  EXPECT_EQ(plain.Decode(u"ISO-8859-1", net::Bytes{0x80, 0xE9}), u"\u0080\u00E9");
}

TEST(HeaderCodersTest, Iso2022JpGivesShiftJisCodes) {
  // The result holds Shift_JIS bytes, one per character, not Unicode kana. For the pair 24 4B the
  // first byte gives (0x24 + 1) / 2 + 0x70 = 0x82, and the even first byte makes the second 0x4B +
  // 0x7E = 0xC9. After an odd first byte the second gains 0x1F, or 0x20 from 0x60 on: 21 21 gives
  // 81 40, and 21 60 gives 81 80.
  Iso2022JpHeaderCoder coder;
  struct Case {
    net::Bytes bytes;
    std::u16string expected;
  } cases[] = {
      // "ni ho n": even first bytes.
      {{'a', 0x1B, '$', 'B', 0x24, 0x4B, 0x24, 0x5B, 0x24, 0x73, 0x1B, '(', 'B', 'z'},
       u"a\u0082\u00C9\u0082\u00D9\u0082\u00F1z"},
      // Odd first bytes below and above 96 for the second, and a first byte of 95 or more.
      {{0x1B, '$', 'B', 0x21, 0x21, 0x21, 0x60, 0x5F, 0x21},
       u"\u0081\u0040\u0081\u0080\u00E0\u0040"},
      // Another escape is skipped whole, a lone trailing byte of a pair is dropped, an
      // escape without two bytes after it is skipped alone.
      {{0x1B, '(', 'J', 'x', 0x1B, '$', 'B', 0x30, 0x21, 0x30}, u"x\u0088\u009F"},
      {{'x', 0x1B, '$'}, u"x$"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(coder.Decode(u"ISO-2022-JP", c.bytes), c.expected);
  EXPECT_TRUE(coder.CanHandle(u"iso-2022-jp"));
  EXPECT_FALSE(coder.CanHandle(u"ISO-2022-JP-2"));
}

// Sets one environment variable for a test, restoring the previous value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied before the change, because setenv may invalidate the text that getenv points to.
    if (const char* old = std::getenv(name)) previous_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object, as a string literal does.
  const char* name_;
  // Empty when the variable did not exist before; the destructor then removes it instead of
  // leaving it set to an empty value.
  std::optional<std::string> previous_;
};

TEST(AnsiCodePageTest, FollowsTheLocaleCharacterSet) {
  {
    ScopedEnv locale("LC_ALL", "C");
    EXPECT_EQ(AnsiCodePage(), 20127);
    EXPECT_EQ(AnsiEncoding()->GetBytes(u"\u00E9"), net::Bytes{'?'});
  }
  {
    // The answer differs from the block above within one process, so the locale has to be looked
    // up anew and not remembered from the first call.
    ScopedEnv locale("LC_ALL", "C.UTF-8");
    EXPECT_EQ(AnsiCodePage(), 65001);
    EXPECT_EQ(AnsiEncoding()->GetBytes(u"\u00E9"), (net::Bytes{0xC3, 0xA9}));
  }
}

}  // namespace
}  // namespace quillet::mime
