/*
 * Exercises HeaderList, which holds raw header lines and reads and writes them by name. Most tests
 * fill a list, run a few operations and then compare either the joined value or the stored lines,
 * so folding is checked both as written and as read back. Local helpers build text long enough to
 * need folding and remove the blanks that folding may add. No state is shared between tests, but
 * the steps inside one build on each other, so moving a call changes the lines expected after it.
 */
#include "mime/header_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "net/text_encoding.h"

namespace quillet::mime {

namespace {

// Lines go in one at a time and in order, so an entry that begins with a space or tab becomes a
// continuation of the entry before it.
HeaderList MakeHeaders(const net::StringList& lines,
                       HeaderQuotingType quoting = HeaderQuotingType::kRfc822) {
  HeaderList headers(quoting);
  for (const std::u16string& line : lines)
    headers.Add(line);
  return headers;
}

// Drops every code unit up to 32, which covers tabs and line ends as well as spaces, so two texts
// can be compared without regard to where a fold put its blanks.
std::u16string WithoutBlanks(std::u16string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char16_t c) { return c <= 32; }),
             text.end());
  return text;
}

// Numbers start at 0 and no blank trails: Words(3) is "word0 word1 word2", and a count of 0 gives
// empty text. Words(60) has 409 characters, far more than one folded line may hold.
std::u16string Words(int count) {
  std::u16string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += u' ';
    text += u"word" + net::IntToText(i);
  }
  return text;
}

TEST(HeaderList, UnfoldsContinuationLines) {
  HeaderList headers = MakeHeaders({u"Subject: a", u" b", u"\tc", u"To: x@y.org", u"X-Empty:",
                                    u"   cont  ", u"X-Blank: a  ", u" ", u"\t b"});
  EXPECT_EQ(headers.Values(u"Subject"), u"a b c");
  EXPECT_EQ(headers.Values(u"To"), u"x@y.org");
  // a header with nothing after the colon takes its value from the continuation lines
  EXPECT_EQ(headers.Values(u"X-Empty"), u"cont");
  // a blank continuation line adds one space, however many blanks stood around it
  EXPECT_EQ(headers.Values(u"X-Blank"), u"a b");
  // Unfolding is a setting for reading only. The stored lines stay as they are, and Values now
  // stops at the end of the header's first line.
  headers.SetUnfoldLines(false);
  EXPECT_EQ(headers.Values(u"Subject"), u"a");
}

TEST(HeaderList, FindsHeadersByName) {
  HeaderList headers =
      MakeHeaders({u"subject: lower", u"Subject: second", u"From : spaced", u"no colon here",
                   u" Folded: not a header", u"Received: one", u" more", u"Received: two"});
  // Lookup ignores case and the first match wins, so "Subject: second" is not reached.
  EXPECT_EQ(headers.Values(u"SUBJECT"), u"lower");
  EXPECT_EQ(headers.IndexOfName(u"Subject"), 0);
  // the name is taken as written, up to the colon
  EXPECT_EQ(headers.Values(u"From"), u"");
  EXPECT_EQ(headers.Values(u"From "), u"spaced");
  EXPECT_EQ(headers.Names(3), u"");
  // The line at index 3 has an empty name, yet asking for an empty name must not find it.
  EXPECT_EQ(headers.IndexOfName(u""), -1);
  EXPECT_EQ(headers.IndexOfName(u"no colon here"), -1);
  // The leading blank makes this line a continuation, even though it contains a colon.
  EXPECT_EQ(headers.IndexOfName(u"Folded"), -1);
  EXPECT_EQ(headers.Values(u"Missing"), u"");

  net::StringList received = {u"kept"};
  // Extract appends, so "kept" survives. Each matching header gives one entry, already unfolded:
  // "one" and " more" arrive as "one more".
  headers.Extract(u"received", &received);
  EXPECT_EQ(received, (net::StringList{u"kept", u"one more", u"two"}));
  // A null target has to be tolerated; the check is simply that the call returns.
  headers.Extract(u"received", nullptr);
}

TEST(HeaderList, StoringReplacesTheHeaderAndItsContinuationLines) {
  HeaderList headers = MakeHeaders({u"A: 1", u"Subject: old", u" folded", u"B: 2"});
  // The replacement keeps the header's position but takes the caller's spelling of the name, hence
  // "subject" below.
  headers.SetValue(u"subject", u"new");
  EXPECT_EQ(headers.Lines(), (net::StringList{u"A: 1", u"subject: new", u"B: 2"}));
  headers.SetValue(u"C", u"3");
  EXPECT_EQ(headers.Strings(3), u"C: 3");
  // An empty value deletes the header. For a name that is not in the list it does nothing, and in
  // particular adds no empty header.
  headers.SetValue(u"A", u"");
  headers.SetValue(u"Missing", u"");
  EXPECT_EQ(headers.Lines(), (net::StringList{u"subject: new", u"B: 2", u"C: 3"}));
}

TEST(HeaderList, ReplacingOrRemovingWithoutFoldingLeavesNoStrayContinuations) {
  HeaderList headers = MakeHeaders({u"A: 1", u"Subject: old", u" folded", u"B: 2"});
  headers.SetFoldLines(false);
  // The setting governs how a new value is written, yet the old continuation must still go. If "
  // folded" stayed, Subject would read back as "new folded".
  headers.SetValue(u"Subject", u"new");
  EXPECT_EQ(headers.Values(u"Subject"), u"new");
  // Index 2 is directly behind Subject, so the inserted line becomes its continuation and has to
  // disappear along with it.
  headers.Insert(2, u" folded again");
  headers.SetValue(u"Subject", u"");
  // the orphaned line would otherwise be read as part of "A"
  EXPECT_EQ(headers.Values(u"A"), u"1");
  EXPECT_EQ(headers.Lines(), (net::StringList{u"A: 1", u"B: 2"}));
}

TEST(HeaderList, LongValuesAreFoldedAndReadBack) {
  // The three values offer different places to break: blanks only, mostly commas, and a quoted
  // string in which no break is allowed.
  const std::u16string values[] = {
      Words(60),
      u"a," + Words(40) + u",b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z,aa,bb,cc,dd",
      u"attachment; filename=\"" + Words(30) + u".igc\"; size=12345",
  };
  for (const std::u16string& value : values) {
    HeaderList headers(HeaderQuotingType::kRfc822);
    headers.SetValue(u"Content-Description", value);
    // Fails early if nothing was folded, since the checks below would then prove nothing about
    // folding.
    ASSERT_GT(headers.Count(), 1) << net::ToUtf8(value);
    for (int i = 0; i < headers.Count(); ++i) {
      const std::u16string& line = headers.Strings(i);
      if (i > 0) {
        EXPECT_EQ(line[0], u' ') << net::ToUtf8(line);
      }
      EXPECT_GT(line.back(), u' ') << net::ToUtf8(line);
      // a quoted string is never broken, so only lines without one must fit
      if (line.find(u'"') == std::u16string::npos) {
        EXPECT_LE(line.size(), 78u) << net::ToUtf8(line);
      }
    }
    const std::u16string back = headers.Values(u"Content-Description");
    EXPECT_EQ(WithoutBlanks(back), WithoutBlanks(value));
    // Only the first value has to match exactly, because its breaks all fall on blanks that
    // unfolding restores. A break after a comma in the others may read back with an extra space.
    if (value == values[0]) {
      EXPECT_EQ(back, value);
    }
  }
}

TEST(HeaderList, FoldingKeepsQuotedStringsAndExistingBreaks) {
  // The blank before a break stays and the break text brings its own, so with a limit of 5 the
  // pieces are "aaa ", " bbb " and " ccc".
  EXPECT_EQ(WrapHeaderText(u"aaa bbb ccc", u"\r\n ", u"\t ,", 5), u"aaa \r\n bbb \r\n ccc");
  // a break text already in place is kept and not doubled
  EXPECT_EQ(WrapHeaderText(u"aaa\r\n bbb", u"\r\n ", u"\t ,", 70), u"aaa\r\n bbb");
  // no break inside double quotes, and none without a break character
  const std::u16string quoted = u"\"" + Words(30) + u"\"";
  EXPECT_EQ(WrapHeaderText(quoted, u"\r\n ", u"\t ,", 20), quoted);
  const std::u16string solid(200, u'x');
  EXPECT_EQ(WrapHeaderText(solid, u"\r\n ", u"\t ,", 20), solid);

  HeaderList headers(HeaderQuotingType::kRfc822);
  headers.SetFoldLines(false);
  headers.SetValue(u"Subject", Words(60));
  EXPECT_EQ(headers.Count(), 1);
  // The new length must be set before the value is stored. "Subject: " and Words(10) make 68
  // characters, which need at least three lines of 30.
  headers.SetFoldLength(30);
  headers.SetFoldLines(true);
  headers.SetValue(u"Subject", Words(10));
  EXPECT_GT(headers.Count(), 2);
  EXPECT_EQ(headers.Values(u"Subject"), Words(10));
}

TEST(HeaderList, ParamsUseTheQuotingOfTheHeader) {
  // The unquoted value "a.b.igc" tells the rules apart: where "." is special the value ends at the
  // first one and only "a" is left.
  struct Case {
    HeaderQuotingType list_quoting;
    const char16_t* header;
    const char16_t* expected;
  } cases[] = {
      // an RFC 822 list reads content headers the MIME way, where "." is no special
      {HeaderQuotingType::kRfc822, u"Content-Type", u"a.b.igc"},
      {HeaderQuotingType::kRfc822, u"content-disposition", u"a.b.igc"},
      {HeaderQuotingType::kRfc822, u"X-Other", u"a"},
      // a MIME list reads every other header the RFC 822 way
      {HeaderQuotingType::kMime, u"X-Other", u"a"},
      {HeaderQuotingType::kMime, u"Content-Type", u"a.b.igc"},
      {HeaderQuotingType::kHttp, u"X-Other", u"a.b.igc"},
  };
  for (const Case& c : cases) {
    HeaderList headers(c.list_quoting);
    headers.Add(std::u16string(c.header) + u": x/y; name=a.b.igc");
    EXPECT_EQ(headers.Params(c.header, u"NAME"), c.expected) << net::ToUtf8(c.header);
  }
  HeaderList headers(HeaderQuotingType::kRfc822);
  EXPECT_EQ(headers.Params(u"Content-Type", u"name"), u"");
}

TEST(HeaderList, SettingParams) {
  HeaderList headers =
      MakeHeaders({u"Content-Type: text/plain; charset=us-ascii; format=flowed", u"X: 1"});
  // The three calls show the three outcomes: an existing parameter changes in place, a new one
  // goes to the end, quoted because of its blank, and an empty value removes the entry.
  headers.SetParam(u"Content-Type", u"charset", u"utf-8");
  headers.SetParam(u"Content-Type", u"name", u"my flight.igc");
  headers.SetParam(u"Content-Type", u"format", u"");
  EXPECT_EQ(headers.Values(u"Content-Type"), u"text/plain; charset=utf-8; name=\"my flight.igc\"");
  // a missing header stays missing
  headers.SetParam(u"Content-Disposition", u"filename", u"a.igc");
  EXPECT_EQ(headers.IndexOfName(u"Content-Disposition"), -1);

  EXPECT_EQ(headers.AllParams(u"Content-Type"), u"charset=utf-8; name=\"my flight.igc\"");
  EXPECT_EQ(headers.AllParams(u"X"), u"");
  EXPECT_EQ(headers.AllParams(u"Missing"), u"");
  // Swaps everything after the main value in one go and leaves "text/plain" alone.
  headers.SetAllParams(u"Content-Type", u"charset=x");
  EXPECT_EQ(headers.Values(u"Content-Type"), u"text/plain; charset=x");
  headers.SetAllParams(u"Content-Type", u"");
  EXPECT_EQ(headers.Values(u"Content-Type"), u"text/plain");
  headers.SetAllParams(u"Missing", u"a=b");
  EXPECT_EQ(headers.Count(), 2);
}

TEST(HeaderList, ConvertsToAndFromNameValueLines) {
  HeaderList headers(HeaderQuotingType::kRfc822);
  headers.AddValue(u"A", u"1");
  // An entry lacking a name or a value is skipped, so only the two "A" headers are stored.
  headers.AddValue(u"", u"no name");
  headers.AddValue(u"B", u"");
  headers.AddValue(u"A", u"2");
  EXPECT_EQ(headers.Lines(), (net::StringList{u"A: 1", u"A: 2"}));

  // Plain lists are converted at the first "=", so "C=x=y" becomes "C: x=y". Entries with no "=",
  // no value or no name are dropped.
  headers.AddStrings(net::StringList{u"C=x=y", u"no equals", u"D=", u"=E"});
  headers.Add(u" folded");
  headers.Add(u"stray line");
  EXPECT_EQ(headers.Text(), u"A: 1\r\nA: 2\r\nC: x=y\r\n folded\r\nstray line\r\n");

  net::StringList plain = {u"old"};
  // The target is overwritten, continuations are joined to their header, and "stray line" is left
  // out because it has no name.
  headers.AssignTo(plain);
  EXPECT_EQ(plain, (net::StringList{u"A=1", u"A=2", u"C=x=y folded"}));

  // another header list's lines come over as they stand
  HeaderList other = MakeHeaders({u"Z: 9", u" z"});
  headers.AddStrings(other);
  EXPECT_EQ(headers.Count(), 7);
  EXPECT_EQ(headers.Values(u"Z"), u"9 z");
  // Appending a list to itself must copy just the 7 lines present at the start, giving 14; a loop
  // that ran to the growing end would not finish.
  headers.AddStrings(headers);
  EXPECT_EQ(headers.Count(), 14);

  HeaderList copy(HeaderQuotingType::kMime);
  // Assign takes over the lines but leaves the target's own quoting type in place.
  copy.Assign(other);
  EXPECT_EQ(copy.Lines(), other.Lines());
  EXPECT_EQ(copy.QuoteType(), HeaderQuotingType::kMime);
}

TEST(HeaderList, TextSplitsAtAnyLineEnd) {
  HeaderList headers(HeaderQuotingType::kRfc822);
  // CR LF counts as one line end, not two, so no empty line appears between A and B.
  headers.SetText(u"A: 1\r\nB: 2\nC: 3\rD: 4");
  EXPECT_EQ(headers.Lines(), (net::StringList{u"A: 1", u"B: 2", u"C: 3", u"D: 4"}));
  headers.SetText(u"");
  EXPECT_EQ(headers.Count(), 0);
}

TEST(HeaderList, OtherNameValueSeparator) {
  HeaderList headers(HeaderQuotingType::kRfc822);
  // The separator's blank is written but not demanded when reading: "key=value" is still found,
  // while a new header is stored as "other= x".
  headers.SetNameValueSeparator(u"= ");
  headers.Add(u"key=value: with colon");
  EXPECT_EQ(headers.Values(u"key"), u"value: with colon");
  headers.SetValue(u"other", u"x");
  EXPECT_EQ(headers.Strings(1), u"other= x");
}

}  // namespace

}  // namespace quillet::mime
