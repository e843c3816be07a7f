#include "message/header_values.h"

#include <gtest/gtest.h>

#include <string>

#include "net/text_encoding.h"

using namespace quillet;

namespace {

struct ParamCase {
  const char16_t* value;
  const char16_t* param;
  TIdHeaderQuotingType quoting;
  const char16_t* expected;
};

TEST(HeaderParam, ReadsParametersOfAHeaderValue) {
  const ParamCase cases[] = {
      // quoted, with a leading "=" as MIME boundaries often have
      {u"multipart/mixed; boundary=\"=_abc\"; charset=UTF-8", u"boundary", QuoteMIME, u"=_abc"},
      {u"multipart/mixed; boundary=\"=_abc\"; charset=UTF-8", u"charset", QuoteMIME, u"UTF-8"},
      // names are matched whatever their case; the first of two wins
      {u"attachment; FileName=a.igc; filename=b.igc", u"filename", QuoteMIME, u"a.igc"},
      // an unquoted value ends at the first character special to the quoting type
      {u"multipart/mixed; boundary=abc/def", u"boundary", QuoteMIME, u"abc"},
      {u"x; name=flight.igc", u"name", QuoteRFC822, u"flight"},
      {u"x; name=flight.igc", u"name", QuoteMIME, u"flight.igc"},
      {u"x; name=a{b}", u"name", QuoteHTTP, u"a"},
      {u"x; name=a b", u"name", QuotePlain, u"a"},
      // escapes inside quotes: the backslash goes, the escaped character stays
      {u"attachment; filename=\"a\\\"b\\\\c.igc\"; size=3", u"filename", QuoteMIME, u"a\"b\\c.igc"},
      {u"attachment; filename=\"a\\\"b\\\\c.igc\"; size=3", u"size", QuoteMIME, u"3"},
      // text between the closing quote and the next ";" is dropped
      {u"x; a=\"1\" junk; b=2", u"b", QuoteMIME, u"2"},
      // without its closing quote the value is lost, and so is what follows it
      {u"attachment; filename=\"abc.igc", u"filename", QuoteMIME, u""},
      {u"attachment; filename=\"abc.igc; size=3", u"size", QuoteMIME, u""},
      // blanks around the equals sign
      {u"x;  a = \"v w\" ; b= 2", u"a", QuoteMIME, u"v w"},
      {u"x;  a = \"v w\" ; b= 2", u"b", QuoteMIME, u"2"},
      // empty values give no entry, so the next parameter is still found
      {u"x; a=; b=2", u"a", QuoteMIME, u""},
      {u"x; a=; b=2", u"b", QuoteMIME, u"2"},
      // a blank ends an unquoted value and the next name follows
      {u"x; a=1 b=2", u"b", QuoteMIME, u"2"},
      // no parameters at all
      {u"text/plain", u"charset", QuoteMIME, u""},
      {u"", u"charset", QuoteMIME, u""},
      {u"text/plain; charset", u"charset", QuoteMIME, u""},
  };
  for (const ParamCase& c : cases) {
    EXPECT_EQ(HeaderParam(c.value, c.param, c.quoting), c.expected)
        << ToUtf8(c.value) << " / " << ToUtf8(c.param);
  }
}

TEST(HeaderParam, CommaAfterUnquotedValueStartsTheNextName) {
  TIdStrings params;
  SplitHeaderParams(u"text/plain; a=b,c=d; e=\"f\"", params, QuoteMIME);
  EXPECT_EQ(params, (TIdStrings{u"a=b", u",c=d", u"e=f"}));
  SplitHeaderParams(u"no parameters", params, QuoteMIME);
  EXPECT_TRUE(params.empty());
}

TEST(HeaderParam, ReadQuotedValueLeavesTheRestAfterTheSemicolon) {
  std::u16string text = u"\"a\\\"b\" tail; next=1";
  EXPECT_EQ(ReadQuotedValue(text), u"a\"b");
  EXPECT_EQ(text, u" next=1");

  std::u16string unclosed = u"\"abc; next=1";
  EXPECT_EQ(ReadQuotedValue(unclosed), u"");
  EXPECT_EQ(unclosed, u"");

  std::u16string trailingBackslash = u"\"ab\\";
  EXPECT_EQ(ReadQuotedValue(trailingBackslash), u"");
}

TEST(HeaderValues, MainValue) {
  EXPECT_EQ(HeaderMainValue(u"  text/plain ; charset=x"), u"text/plain");
  EXPECT_EQ(HeaderMainValue(u" attachment "), u"attachment");
  EXPECT_EQ(HeaderMainValue(u"; name=x"), u"");
  EXPECT_TRUE(HeaderMainValueIs(u"Attachment; filename=x", u"attachment"));
  EXPECT_FALSE(HeaderMainValueIs(u"attachments", u"attachment"));
}

TEST(HeaderValues, MediaTypes) {
  struct Case {
    const char16_t* mediaType;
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
    EXPECT_EQ(MatchMediaType(c.mediaType, c.wanted), c.match)
        << ToUtf8(c.mediaType) << " / " << ToUtf8(c.wanted);
  }
  EXPECT_TRUE(HasMediaType(u" Multipart/Mixed ; boundary=x", u"multipart"));
  EXPECT_FALSE(HasMediaType(u"application/octet-stream; name=text/plain", u"text"));
  EXPECT_TRUE(HasAnyMediaType(u"multipart/alternative", {u"text", u"multipart"}));
  EXPECT_FALSE(HasAnyMediaType(u"image/png", {u"text", u"multipart"}));
  EXPECT_FALSE(HasAnyMediaType(u"text/plain", {}));
}

TEST(ReplaceHeaderParam, RebuildsTheValue) {
  std::u16string old;
  EXPECT_EQ(RemoveHeaderParam(u"text/plain; format=flowed; charset=\"utf-8\"", u"CHARSET", old,
                              QuoteMIME),
            u"text/plain; format=flowed");
  EXPECT_EQ(old, u"utf-8");

  // existing entries keep their place; new ones are appended; the new value is trimmed
  EXPECT_EQ(ReplaceHeaderParam(u"a/b; x=1; y=2", u"x", u" 9 ", old, QuoteMIME), u"a/b; x=9; y=2");
  EXPECT_EQ(old, u"1");
  EXPECT_EQ(ReplaceHeaderParam(u"a/b; x=1", u"name", u"my file.igc", old, QuoteMIME),
            u"a/b; x=1; name=\"my file.igc\"");
  EXPECT_EQ(old, u"");

  // rebuilding drops valueless parameters, normalises spacing and unquotes where it can
  EXPECT_EQ(RemoveHeaderParam(u"Text/Plain;a=\"b\";  c=;d=e", u"zz", QuoteMIME),
            u"Text/Plain; a=b; d=e");

  // without a main value nothing is written
  EXPECT_EQ(ReplaceHeaderParam(u"; a=b", u"a", u"c", old, QuoteMIME), u"");
  EXPECT_EQ(old, u"b");
}

TEST(ReplaceHeaderParam, WhatIsWrittenReadsBackUnchanged) {
  // QuotePlain is left out: with no special characters a ";" does not end a value there.
  const TIdHeaderQuotingType quotings[] = {QuoteRFC822, QuoteMIME, QuoteHTTP};
  const std::u16string values[] = {u"plain",       u"with space", u"semi;colon", u"quote\"inside",
                                   u"back\\slash", u"a=b/c?d",    u"tab\tx",     u"dot.ted",
                                   u"trailing\\",  u"cr\rlf",     u"{brace}",    u"=_boundary=="};
  for (const TIdHeaderQuotingType quoting : quotings) {
    for (const std::u16string& value : values) {
      std::u16string old;
      const std::u16string written = ReplaceHeaderParam(u"x/y; other=1", u"p", value, old, quoting);
      EXPECT_EQ(HeaderParam(written, u"p", quoting), value) << ToUtf8(written) << " " << quoting;
      EXPECT_EQ(HeaderParam(written, u"other", quoting), u"1") << ToUtf8(written);
    }
  }
}

TEST(QuoteParamValue, EscapesAndQuotesPerQuotingType) {
  struct Case {
    const char16_t* value;
    TIdHeaderQuotingType quoting;
    const char16_t* expected;
  } cases[] = {
      {u"", QuoteMIME, u""},
      {u"abc-1", QuoteMIME, u"abc-1"},
      {u"a b", QuoteMIME, u"\"a b\""},
      {u"a\"b", QuotePlain, u"\"a\\\"b\""},
      {u"a\\b", QuotePlain, u"\"a\\\\b\""},
      {u"a.b", QuoteRFC822, u"\"a.b\""},
      {u"a.b", QuoteMIME, u"a.b"},
      {u"a=b", QuoteRFC822, u"a=b"},
      {u"a=b", QuoteMIME, u"\"a=b\""},
      {u"{x}", QuoteMIME, u"{x}"},
      {u"{x}", QuoteHTTP, u"\"{x}\""},
      {u"a\rb", QuoteMIME, u"\"a\\\rb\""},
      {u"a\rb", QuoteHTTP, u"\"a\rb\""},
      {u"a\x7f", QuotePlain, u"\"a\x7f\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteParamValue(c.value, c.quoting), c.expected) << ToUtf8(c.value);
  }
}

TEST(SplitCommaList, CutsAtCommasOutsideAnOpenQuote) {
  struct Case {
    const char16_t* value;
    TIdStrings expected;
  } cases[] = {
      {u"alt.a, , comp.b,misc.c ,", {u"alt.a", u"comp.b", u"misc.c"}},
      {u"\"a, b\", c", {u"\"a, b\"", u"c"}},
      {u"a\"b, c", {u"a\"b, c"}},
      {u"", {}},
      {u" , ", {}},
  };
  for (const Case& c : cases) {
    TIdStrings list = {u"old entry"};
    SplitCommaList(list, c.value);
    EXPECT_EQ(list, c.expected) << ToUtf8(c.value);
  }
}

}  // namespace
