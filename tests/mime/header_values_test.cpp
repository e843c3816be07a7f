/*
 * Checks the functions that take header values apart and put them together again, mostly with
 * tables of input and expected text. A value is a main part followed by parameters; reading splits
 * off the parameters, removes quotes and escapes and looks one up by name, while rewriting joins
 * main part and parameters again. HeaderQuotingType decides which characters are special in both
 * directions, so a value must be read with the type it was written with. The round trip test ties
 * the two sides together.
 */
#include "mime/header_values.h"

#include <gtest/gtest.h>

#include <string>

#include "net/text_encoding.h"

namespace quillet::mime {

namespace {

// One lookup and its result. An empty expected text covers a parameter that is missing, empty or
// lost alike, because HeaderParam does not tell these apart.
struct ParamCase {
  const char16_t* value;
  const char16_t* param;
  HeaderQuotingType quoting;
  const char16_t* expected;
};

TEST(HeaderParam, ReadsParametersOfAHeaderValue) {
  // Several values appear twice with different parameter names, to show that an odd entry gives
  // its own result and also leaves the entry after it readable, or, with an unclosed quote,
  // swallows it.
  const ParamCase cases[] = {
      // quoted, with a leading "=" as MIME boundaries often have
      {u"multipart/mixed; boundary=\"=_abc\"; charset=UTF-8", u"boundary", HeaderQuotingType::kMime,
       u"=_abc"},
      {u"multipart/mixed; boundary=\"=_abc\"; charset=UTF-8", u"charset", HeaderQuotingType::kMime,
       u"UTF-8"},
      // names are matched whatever their case; the first of two wins
      {u"attachment; FileName=a.igc; filename=b.igc", u"filename", HeaderQuotingType::kMime,
       u"a.igc"},
      // an unquoted value ends at the first character special to the quoting type
      {u"multipart/mixed; boundary=abc/def", u"boundary", HeaderQuotingType::kMime, u"abc"},
      {u"x; name=flight.igc", u"name", HeaderQuotingType::kRfc822, u"flight"},
      {u"x; name=flight.igc", u"name", HeaderQuotingType::kMime, u"flight.igc"},
      {u"x; name=a{b}", u"name", HeaderQuotingType::kHttp, u"a"},
      {u"x; name=a b", u"name", HeaderQuotingType::kPlain, u"a"},
      // escapes inside quotes: the backslash goes, the escaped character stays
      {u"attachment; filename=\"a\\\"b\\\\c.igc\"; size=3", u"filename", HeaderQuotingType::kMime,
       u"a\"b\\c.igc"},
      {u"attachment; filename=\"a\\\"b\\\\c.igc\"; size=3", u"size", HeaderQuotingType::kMime,
       u"3"},
      // text between the closing quote and the next ";" is dropped
      {u"x; a=\"1\" junk; b=2", u"b", HeaderQuotingType::kMime, u"2"},
      // without its closing quote the value is lost, and so is what follows it
      {u"attachment; filename=\"abc.igc", u"filename", HeaderQuotingType::kMime, u""},
      {u"attachment; filename=\"abc.igc; size=3", u"size", HeaderQuotingType::kMime, u""},
      // blanks around the equals sign
      {u"x;  a = \"v w\" ; b= 2", u"a", HeaderQuotingType::kMime, u"v w"},
      {u"x;  a = \"v w\" ; b= 2", u"b", HeaderQuotingType::kMime, u"2"},
      // empty values give no entry, so the next parameter is still found
      {u"x; a=; b=2", u"a", HeaderQuotingType::kMime, u""},
      {u"x; a=; b=2", u"b", HeaderQuotingType::kMime, u"2"},
      // a blank ends an unquoted value and the next name follows
      {u"x; a=1 b=2", u"b", HeaderQuotingType::kMime, u"2"},
      // no parameters at all
      {u"text/plain", u"charset", HeaderQuotingType::kMime, u""},
      {u"", u"charset", HeaderQuotingType::kMime, u""},
      {u"text/plain; charset", u"charset", HeaderQuotingType::kMime, u""},
  };
  for (const ParamCase& c : cases) {
    EXPECT_EQ(HeaderParam(c.value, c.param, c.quoting), c.expected)
        << net::ToUtf8(c.value) << " / " << net::ToUtf8(c.param);
  }
}

TEST(HeaderParam, ExtendedFormJoinsPiecesAndDecodesTheirCharset) {
  const struct {
    std::u16string value;
    std::u16string expected;
  } cases[] = {
      {u"attachment; filename*=utf-8''Flug%20%C3%BCber.igc", u"Flug \u00fcber.igc"},
      {u"attachment; filename*=iso-8859-1'de'%FC.igc", u"\u00fc.igc"},
      {u"attachment; FILENAME*=''%C3%BC.igc", u"\u00fc.igc"},  // no charset: UTF-8
      {u"attachment; filename*1*=%FC.igc; filename*0*=iso-8859-1''Tag%20", u"Tag \u00fc.igc"},
      {u"attachment; filename*0=\"a b \"; filename*1=\"c.igc\"", u"a b c.igc"},
      {u"attachment; filename*0=a; filename*2=c.igc", u"a"},    // a gap ends the pieces
      {u"attachment; filename*=utf-8''100%.igc", u"100%.igc"},  // a stray % stays
      {u"attachment; filename=\"plain.igc\"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtendedHeaderParam(c.value, u"filename"), c.expected) << net::ToUtf8(c.value);
  }
}

TEST(HeaderParam, CommaAfterUnquotedValueStartsTheNextName) {
  net::StringList params;
  // The comma is special in MIME and ends the unquoted "b", but it is not consumed. It therefore
  // becomes the first character of the next name, giving ",c=d". The quotes around "f" are gone in
  // the result.
  SplitHeaderParams(u"text/plain; a=b,c=d; e=\"f\"", params, HeaderQuotingType::kMime);
  EXPECT_EQ(params, (net::StringList{u"a=b", u",c=d", u"e=f"}));
  // The output list still holds three entries at this point, so the empty result proves that each
  // call clears it.
  SplitHeaderParams(u"no parameters", params, HeaderQuotingType::kMime);
  EXPECT_TRUE(params.empty());
}

TEST(HeaderParam, ReadQuotedValueLeavesTheRestAfterTheSemicolon) {
  // The argument is both input and output. The call returns the unescaped content, discards
  // everything through the semicolon and leaves the remainder, including its leading blank.
  std::u16string text = u"\"a\\\"b\" tail; next=1";
  EXPECT_EQ(ReadQuotedValue(text), u"a\"b");
  EXPECT_EQ(text, u" next=1");

  // With no closing quote the whole text is used up, so "next=1" cannot be read afterwards either.
  std::u16string unclosed = u"\"abc; next=1";
  EXPECT_EQ(ReadQuotedValue(unclosed), u"");
  EXPECT_EQ(unclosed, u"");

  // A backslash at the very end has nothing to escape and does not close the string, so this
  // counts as unclosed too.
  std::u16string trailing_backslash = u"\"ab\\";
  EXPECT_EQ(ReadQuotedValue(trailing_backslash), u"");
}

TEST(HeaderValues, MainValue) {
  EXPECT_EQ(HeaderMainValue(u"  text/plain ; charset=x"), u"text/plain");
  EXPECT_EQ(HeaderMainValue(u" attachment "), u"attachment");
  // An empty main part is a valid answer; the parameter must not move up into its place.
  EXPECT_EQ(HeaderMainValue(u"; name=x"), u"");
  EXPECT_TRUE(HeaderMainValueIs(u"Attachment; filename=x", u"attachment"));
  // The comparison covers the whole main value, so a longer word with the same beginning does not
  // match.
  EXPECT_FALSE(HeaderMainValueIs(u"attachments", u"attachment"));
}

TEST(HeaderValues, MediaTypes) {
  // A wanted text without a slash is compared with the part before the slash, and that slash must
  // exist: "textual/x" and a bare "text" both fail. A wanted text with a slash has to equal the
  // full type, ignoring case.
  struct Case {
    const char16_t* media_type;
    const char16_t* wanted;
    bool match;
  } cases[] = {
      {u"text/plain", u"text", true},
      {u"TEXT/Html", u"text", true},
      {u"textual/x", u"text", false},
      {u"text", u"text", false},
      {u"multipart/digest", u"multipart/digest", true},
      {u"Multipart/DIGEST", u"multipart/digest", true},
      {u"multipart/digestx", u"multipart/digest", false},
      {u"multipart/mixed", u"multipart/digest", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchMediaType(c.media_type, c.wanted), c.match)
        << net::ToUtf8(c.media_type) << " / " << net::ToUtf8(c.wanted);
  }
  // This takes a complete header value, so blanks and parameters have to be removed before the
  // comparison.
  EXPECT_TRUE(HasMediaType(u" Multipart/Mixed ; boundary=x", u"multipart"));
  // "text/plain" inside a parameter must not be mistaken for the type.
  EXPECT_FALSE(HasMediaType(u"application/octet-stream; name=text/plain", u"text"));
  EXPECT_TRUE(HasAnyMediaType(u"multipart/alternative", {u"text", u"multipart"}));
  EXPECT_FALSE(HasAnyMediaType(u"image/png", {u"text", u"multipart"}));
  // An empty list of wanted types matches nothing, not everything.
  EXPECT_FALSE(HasAnyMediaType(u"text/plain", {}));
}

TEST(ReplaceHeaderParam, RebuildsTheValue) {
  // Receives the parameter's former value, without quotes. The same variable is reused by the
  // calls below, so each check also shows that a previous result was overwritten.
  std::u16string old;
  EXPECT_EQ(RemoveHeaderParam(u"text/plain; format=flowed; charset=\"utf-8\"", u"CHARSET", old,
                              HeaderQuotingType::kMime),
            u"text/plain; format=flowed");
  EXPECT_EQ(old, u"utf-8");

  // existing entries keep their place; new ones are appended; the new value is trimmed
  EXPECT_EQ(ReplaceHeaderParam(u"a/b; x=1; y=2", u"x", u" 9 ", old, HeaderQuotingType::kMime),
            u"a/b; x=9; y=2");
  EXPECT_EQ(old, u"1");
  EXPECT_EQ(ReplaceHeaderParam(u"a/b; x=1", u"name", u"my file.igc", old, HeaderQuotingType::kMime),
            u"a/b; x=1; name=\"my file.igc\"");
  // The parameter was not there before, so the output is reset to empty rather than keeping the
  // "1" of the previous call.
  EXPECT_EQ(old, u"");

  // rebuilding drops valueless parameters, normalises spacing and unquotes where it can
  EXPECT_EQ(RemoveHeaderParam(u"Text/Plain;a=\"b\";  c=;d=e", u"zz", HeaderQuotingType::kMime),
            u"Text/Plain; a=b; d=e");

  // without a main value nothing is written
  EXPECT_EQ(ReplaceHeaderParam(u"; a=b", u"a", u"c", old, HeaderQuotingType::kMime), u"");
  // The former value is reported even though the rebuilt text is empty.
  EXPECT_EQ(old, u"b");
}

TEST(ReplaceHeaderParam, WhatIsWrittenReadsBackUnchanged) {
  // HeaderQuotingType::kPlain is left out: with no special characters a ";" does not end a value
  // there.
  const HeaderQuotingType quotings[] = {HeaderQuotingType::kRfc822, HeaderQuotingType::kMime,
                                        HeaderQuotingType::kHttp};
  // Each value strains the writer in its own way. The trailing backslash, for instance, has to be
  // doubled, or it would escape the closing quote and the value would be lost on reading.
  const std::u16string values[] = {u"plain",       u"with space", u"semi;colon", u"quote\"inside",
                                   u"back\\slash", u"a=b/c?d",    u"tab\tx",     u"dot.ted",
                                   u"trailing\\",  u"cr\rlf",     u"{brace}",    u"=_boundary=="};
  // Runs 3 quoting types against 12 values. A new parameter is placed behind "other", which must
  // stay readable whatever characters follow it.
  for (const HeaderQuotingType quoting : quotings) {
    for (const std::u16string& value : values) {
      std::u16string old;
      const std::u16string written = ReplaceHeaderParam(u"x/y; other=1", u"p", value, old, quoting);
      EXPECT_EQ(HeaderParam(written, u"p", quoting), value)
          << net::ToUtf8(written) << " " << static_cast<int>(quoting);
      EXPECT_EQ(HeaderParam(written, u"other", quoting), u"1") << net::ToUtf8(written);
    }
  }
}

TEST(QuoteParamValue, EscapesAndQuotesPerQuotingType) {
  // Quotes are added only when a character calls for them, and an empty value gets none. A double
  // quote, a backslash or a control character forces them even for kPlain, whereas ".", "=" and
  // braces depend on the type. A carriage return is escaped for MIME but only enclosed for HTTP.
  struct Case {
    const char16_t* value;
    HeaderQuotingType quoting;
    const char16_t* expected;
  } cases[] = {
      {u"", HeaderQuotingType::kMime, u""},
      {u"abc-1", HeaderQuotingType::kMime, u"abc-1"},
      {u"a b", HeaderQuotingType::kMime, u"\"a b\""},
      {u"a\"b", HeaderQuotingType::kPlain, u"\"a\\\"b\""},
      {u"a\\b", HeaderQuotingType::kPlain, u"\"a\\\\b\""},
      {u"a.b", HeaderQuotingType::kRfc822, u"\"a.b\""},
      {u"a.b", HeaderQuotingType::kMime, u"a.b"},
      {u"a=b", HeaderQuotingType::kRfc822, u"a=b"},
      {u"a=b", HeaderQuotingType::kMime, u"\"a=b\""},
      {u"{x}", HeaderQuotingType::kMime, u"{x}"},
      {u"{x}", HeaderQuotingType::kHttp, u"\"{x}\""},
      {u"a\rb", HeaderQuotingType::kMime, u"\"a\\\rb\""},
      {u"a\rb", HeaderQuotingType::kHttp, u"\"a\rb\""},
      {u"a\x7f", HeaderQuotingType::kPlain, u"\"a\x7f\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteParamValue(c.value, c.quoting), c.expected) << net::ToUtf8(c.value);
  }
}

TEST(SplitCommaList, CutsAtCommasOutsideAnOpenQuote) {
  // A quote opens anywhere, not just at the start of an entry, so the unclosed one in the third
  // row hides the comma after it. Entries are trimmed but keep their quotes, and blank ones are
  // dropped.
  struct Case {
    const char16_t* value;
    net::StringList expected;
  } cases[] = {
      {u"alt.a, , comp.b,misc.c ,", {u"alt.a", u"comp.b", u"misc.c"}},
      {u"\"a, b\", c", {u"\"a, b\"", u"c"}},
      {u"a\"b, c", {u"a\"b, c"}},
      {u"", {}},
      {u" , ", {}},
  };
  for (const Case& c : cases) {
    // Starts with an entry so that every row, the empty ones included, shows that the old content
    // is cleared.
    net::StringList list = {u"old entry"};
    SplitCommaList(list, c.value);
    EXPECT_EQ(list, c.expected) << net::ToUtf8(c.value);
  }
}

}  // namespace

}  // namespace quillet::mime
