/*
 * Checks how a reply is parsed from its lines, formatted back, raised as an error and kept in a
 * collection of known replies. Code and text belong together: giving a reply a different code
 * drops its text, while setting the same code again keeps it. The collection adds a rule of its
 * own, that no two of its items share a code, and it supplies default text to a reply that has
 * none.
 */
#include "net/reply.h"

#include <gtest/gtest.h>

#include "net/text_encoding.h"
#include "tests/support/raised_message.h"

namespace quillet::net {
namespace {

using test::RaisedMessage;

TEST(ReplyRFCTest, ParsesReplyLines) {
  // The code comes from the lines and is cut off each of them together with the separator. A bare
  // code still gives one empty text line, while no lines at all give neither code nor text.
  struct Case {
    StringList lines;
    std::u16string code;
    StringList text;
  } cases[] = {
      {{u"250-first", u"250 last"}, u"250", {u"first", u"last"}},
      {{u"250"}, u"250", {u""}},
      {{u"220 mail.example ready"}, u"220", {u"mail.example ready"}},
      {{u"354 "}, u"354", {u""}},
      {{}, u"", {}},
  };
  for (const Case& c : cases) {
    RfcReply reply;
    // Old content shows that parsing replaces the reply, even when the list of lines is empty.
    reply.SetReply(500, u"old");
    reply.SetFormattedReply(c.lines);
    EXPECT_EQ(reply.Code(), c.code);
    EXPECT_EQ(reply.Text(), c.text);
  }
}

TEST(ReplyRFCTest, RefusesCodesOutsideTheThreeDigitRange) {
  RfcReply reply;
  EXPECT_EQ(RaisedMessage<Error>([&] { reply.SetFormattedReply({u"abc def"}); }),
            u"Reply Code is not valid: abc");
  // 99 and 1000 lie just outside the three-digit range, and "x" is no number at all.
  for (const char16_t* code : {u"99", u"1000", u"x"}) {
    EXPECT_EQ(RaisedMessage<Error>([&] { reply.SetCode(code); }),
              std::u16string(u"Reply Code is not valid: ") + code);
  }
  reply.SetCode(u"  ");  // blank is accepted
  // A blank code reads as 0, so 0 stands for no code.
  EXPECT_EQ(reply.NumericCode(), 0);
  reply.SetCode(u"999");
  EXPECT_EQ(reply.NumericCode(), 999);
}

TEST(ReplyRFCTest, EndMarkerIsShortLineOrBlankAfterCode) {
  RfcReply reply;
  // The fourth character decides: a blank there ends the reply, while "-" or "x" means more lines
  // follow. A line too short to have a fourth character also ends it.
  EXPECT_FALSE(reply.IsEndMarker(u"250-more"));
  EXPECT_FALSE(reply.IsEndMarker(u"250x"));
  for (const char16_t* line : {u"250 last", u"250", u"25", u""}) {
    EXPECT_TRUE(reply.IsEndMarker(line)) << ToUtf8(line);
  }
}

TEST(ReplyRFCTest, FormatsBackToWireLines) {
  RfcReply reply;
  reply.SetFormattedReply({u"250-first", u"250-second", u"250 last"});
  EXPECT_EQ(reply.GetFormattedReply(), (StringList{u"250-first", u"250-second", u"250 last"}));
  // Without text the code still gives one line, with no separator. Without a code, as below, the
  // text goes out with no prefix.
  reply.Text().clear();
  EXPECT_EQ(reply.GetFormattedReply(), StringList{u"250"});
  reply.SetCode(u"");
  reply.Text() = {u"plain"};
  EXPECT_EQ(reply.GetFormattedReply(), StringList{u"plain"});
}

TEST(ReplyRFCTest, RaisesItsErrorWithCodeAndText) {
  RfcReply reply;
  reply.SetFormattedReply({u"550-no such", u"550 mailbox"});
  try {
    reply.RaiseReplyError();
  } catch (const RfcReplyError& e) {
    EXPECT_EQ(e.ErrorCode(), 550);
    // Each text line ends in CRLF, the last one included.
    EXPECT_EQ(e.Message(), u"no such\r\nmailbox\r\n");
    return;
  }
  ADD_FAILURE() << "no RfcReplyError";
}

TEST(ReplyTest, CodeChangeClearsTextButSameCodeKeepsIt) {
  RfcReply reply;
  // Text is split into lines at CRLF, and the display name uses only the first of them.
  reply.SetReply(250, u"one\r\ntwo");
  EXPECT_EQ(reply.Text(), (StringList{u"one", u"two"}));
  EXPECT_EQ(reply.DisplayName(), u"250 one");
  reply.SetCode(u"250");
  EXPECT_EQ(reply.Text().size(), 2u);
  reply.SetNumericCode(251);
  EXPECT_EQ(reply.Code(), u"251");
  EXPECT_TRUE(reply.Text().empty());
  // Code 251 alone is enough for the reply to exist; further down, text without a code is enough
  // too.
  EXPECT_TRUE(reply.ReplyExists());
  reply.Clear();
  EXPECT_FALSE(reply.ReplyExists());
  reply.Text() = {u"text only"};
  EXPECT_TRUE(reply.ReplyExists());
}

TEST(ReplyTest, AssignCopiesCodeAndText) {
  RfcReply source, target, empty;
  source.SetReply(421, u"closing");
  target.SetReply(250, u"fine");
  target.Assign(source);
  EXPECT_EQ(target.Code(), u"421");
  EXPECT_EQ(target.Text(), StringList{u"closing"});
  // Assigning an empty reply clears the target's old code and text instead of leaving them in
  // place.
  target.Assign(empty);  // no code stays no code
  EXPECT_EQ(target.Code(), u"");
  EXPECT_TRUE(target.Text().empty());
}

TEST(RepliesTest, CodesAreUniqueWithinACollection) {
  Replies replies(&MakeReply<RfcReply>);
  replies.Add(250, u"ok");
  replies.Add(u"550", u"refused");
  EXPECT_EQ(RaisedMessage<Error>([&] { replies.Add(250, u"again"); }),
            u"Reply Code already exists: 250");
  EXPECT_EQ(RaisedMessage<Error>([&] { replies.Add(u"abc", u"bad"); }),
            u"Reply Code is not valid: abc");
  EXPECT_EQ(replies.Count(), 2);  // rejected items are not kept
  // Uniqueness is enforced on a later change of code as well, and the refused change leaves the
  // item with its old code.
  EXPECT_EQ(RaisedMessage<Error>([&] { replies.Items(1).SetCode(u"250"); }),
            u"Reply Code already exists: 250");
  EXPECT_EQ(replies.Items(1).Code(), u"550");

  EXPECT_EQ(replies.Find(u"550"), &replies.Items(1));
  // The second argument names an item to pass over, so an item can look for others with its code
  // without finding itself.
  EXPECT_EQ(replies.Find(u"550", &replies.Items(1)), nullptr);
  EXPECT_EQ(replies.Find(u""), nullptr);

  RfcReply reply;
  reply.SetCode(u"550");
  // Text is filled in from the item with the same code only while the reply has none, so the
  // reply's own text survives the second call.
  replies.UpdateText(reply);
  EXPECT_EQ(reply.Text(), StringList{u"refused"});
  reply.Text() = {u"own"};
  replies.UpdateText(reply);
  EXPECT_EQ(reply.Text(), StringList{u"own"});
}

}  // namespace
}  // namespace quillet::net
