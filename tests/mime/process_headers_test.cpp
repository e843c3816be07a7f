// Mapping a received header block onto the message's fields.
#include <gtest/gtest.h>

#include "mime/header_coders.h"
#include "mime/internet_date.h"
#include "mime/message.h"

namespace quillet::mime {
namespace {

// Loads one header block into the message the way each test needs it. Registration runs on each
// call, and tests call this in loops, so it has to tolerate repetition. The lines are only stored
// by AddHeader; the fields checked afterwards are filled by ProcessHeaders, which therefore comes
// last.
void Process(Message& msg, const net::StringList& lines) {
  RegisterHeaderCoders();
  // The table tests reuse one message for all their cases. Without this, header lines of an
  // earlier case would still be there and could decide the next result.
  msg.Clear();
  for (const auto& line : lines)
    msg.AddHeader(line);
  msg.ProcessHeaders();
}

// Ignores the instant it is asked about and reports 3600 seconds, so converted dates come out the
// same whatever time zone and daylight saving rules the machine has.
bool OneHourEast(int64_t, int32_t& offset_seconds) {
  offset_seconds = 3600;
  return true;
}

class ProcessHeaders : public ::testing::Test {
 protected:
  // Installing a source returns the one it replaces. It is kept so that TearDown can put it back
  // and later tests do not inherit the fixed offset.
  void SetUp() override { previous_ = SetLocalOffsetSource(&OneHourEast); }
  void TearDown() override { SetLocalOffsetSource(previous_); }

  Message msg_;
  LocalOffsetSource previous_ = nullptr;
};

// One message with nearly every supported header, so that each value has to land in its own field
// without disturbing the others.
TEST_F(ProcessHeaders, TypicalFlightMail) {
  Process(msg_, {
                    u"Return-Path: <bounce@club.example>",
                    u"From: Anna Berg <anna@club.example>",
                    u"To: logs@club.example, \"Tower, Main\" <tower@club.example>",
                    u"Cc: coach@club.example",
                    u"Subject: =?UTF-8?Q?Flug_=C3=BCber?=",
                    u" den Pass",
                    u"Message-Id: 1234@host",
                    u"In-Reply-To: <parent@host>",
                    u"References: <a@host> <b@host>",
                    u"Organization: =?UTF-8?Q?Verein?=",
                    u"Sender: secretary@club.example",
                    u"Return-Receipt-To: receipts@club.example",
                    u"Date: Tue, 15 Dec 2026 10:00:00 +0000",
                    u"MIME-Version: 1.0",
                    u"Content-Type: multipart/mixed; boundary=\"=_part_1\"; charset=UTF-8",
                    u"Content-Transfer-Encoding: 7bit",
                    u"Content-Disposition: inline",
                });

  EXPECT_EQ(msg_.From().Name(), u"Anna Berg");
  EXPECT_EQ(msg_.From().Address(), u"anna@club.example");
  // The comma inside the quoted name "Tower, Main" must not split the address, so the header gives
  // two recipients, not three. The check is an ASSERT because the next line indexes the second
  // entry.
  ASSERT_EQ(msg_.Recipients().Count(), 2);
  EXPECT_EQ(msg_.Recipients().Items(1).Name(), u"Tower, Main");
  EXPECT_EQ(msg_.CCList().Items(0).Address(), u"coach@club.example");
  EXPECT_EQ(msg_.BccList().Count(), 0);
  // The encoded word yields "Flug über", with "_" as a space and =C3=BC as the UTF-8 bytes of ü.
  // The following list entry starts with a blank, so it continues the Subject and is joined to it
  // by a single space.
  EXPECT_EQ(msg_.Subject(), u"Flug \u00fcber den Pass");
  // The header holds 1234@host without angle brackets; they are added while processing.
  EXPECT_EQ(msg_.MsgId(), u"<1234@host>");
  EXPECT_EQ(msg_.InReplyTo(), u"<parent@host>");
  EXPECT_EQ(msg_.References(), u"<a@host> <b@host>");
  // Unlike Subject, Organization keeps its encoded word undecoded.
  EXPECT_EQ(msg_.Organization(), u"=?UTF-8?Q?Verein?=");
  EXPECT_EQ(msg_.Sender().Address(), u"secretary@club.example");
  EXPECT_EQ(msg_.ReceiptRecipient().Address(), u"receipts@club.example");
  ASSERT_EQ(msg_.ReplyTo().Count(), 1);  // from Return-Path, as Reply-To is missing
  EXPECT_EQ(msg_.ReplyTo().Items(0).Address(), u"bounce@club.example");

  DateTime day = 0;
  ASSERT_TRUE(TryEncodeDate(2026, 12, 15, day));
  // 10:00 at +0000 becomes 11:00 local time through the one-hour offset, and a DateTime counts
  // days, hence 11/24. The tolerance of 1e-6 days is a little under a tenth of a second.
  EXPECT_NEAR(msg_.Date(), day + 11.0 / 24, 1e-6);

  // The boundary and charset parameters are taken out of the value and stored separately, leaving
  // the bare type.
  EXPECT_EQ(msg_.ContentType(), u"multipart/mixed");
  EXPECT_EQ(msg_.CharSet(), u"UTF-8");
  EXPECT_EQ(msg_.MIMEBoundary().Count(), 1);
  EXPECT_EQ(msg_.MIMEBoundary().Boundary(), u"=_part_1");
  // The boundary from the message's own header belongs to no enclosing part, which is marked by
  // -1.
  EXPECT_EQ(msg_.MIMEBoundary().ParentPart(), -1);
  EXPECT_EQ(msg_.ContentTransferEncoding(), u"7bit");
  EXPECT_EQ(msg_.TransferEncoding(), TransferEncoding::k7Bit);
  EXPECT_EQ(msg_.ContentDisposition(), u"inline");
  // A MIME-Version with a value selects MIME, and the attachment encoding follows it.
  EXPECT_EQ(msg_.Encoding(), MessageEncoding::kMime);
  EXPECT_EQ(msg_.AttachmentEncoding(), u"MIME");
  EXPECT_EQ(msg_.Priority(), MessagePriority::kNormal);
}

// Shows the defaults a message gets when no header says otherwise. XXE is set first to prove that
// an earlier attachment encoding does not survive: a plain-text message ends up with UUE.
TEST_F(ProcessHeaders, EmptyHeaderBlock) {
  msg_.SetAttachmentEncoding(u"XXE");
  Process(msg_, {});
  EXPECT_EQ(msg_.ContentType(), u"text/plain");
  EXPECT_EQ(msg_.CharSet(), u"us-ascii");
  EXPECT_EQ(msg_.Date(), 0);
  EXPECT_EQ(msg_.MsgId(), u"");
  EXPECT_EQ(msg_.From().Text(), u"");
  EXPECT_EQ(msg_.MIMEBoundary().Count(), 0);
  EXPECT_EQ(msg_.Encoding(), MessageEncoding::kPlainText);
  EXPECT_EQ(msg_.AttachmentEncoding(), u"UUE");
}

// Without a charset parameter, text types default to us-ascii, whatever their letter case, and
// other types get an empty charset. A charset parameter is cut out while others such as
// format=flowed stay in the value. A boundary may be quoted or bare, but one with an unclosed
// quote is not registered.
TEST_F(ProcessHeaders, ContentTypeAndCharset) {
  struct Case {
    std::u16string header, content_type, char_set;
    int boundaries;
  };
  const Case cases[] = {
      {u"Content-Type: text/html", u"text/html", u"us-ascii", 0},
      {u"Content-Type: TEXT/Plain", u"TEXT/Plain", u"us-ascii", 0},
      {u"Content-Type: application/octet-stream", u"application/octet-stream", u"", 0},
      {u"Content-Type: text/plain; format=flowed; charset=\"iso-8859-1\"",
       u"text/plain; format=flowed", u"iso-8859-1", 0},
      // A bare "textual" top-level type is not "text".
      {u"Content-Type: textual/x", u"textual/x", u"", 0},
      {u"Content-Type: multipart/mixed; boundary=\"unterminated", u"multipart/mixed", u"", 0},
      {u"Content-Type: multipart/mixed; boundary=simple", u"multipart/mixed", u"", 1},
  };
  for (const auto& c : cases) {
    // Narrowing each char16_t to char loses nothing here, as the headers in the table are plain
    // ASCII.
    SCOPED_TRACE(std::string(c.header.begin(), c.header.end()));
    Process(msg_, {c.header, u"MIME-Version:"});
    EXPECT_EQ(msg_.ContentType(), c.content_type);
    EXPECT_EQ(msg_.CharSet(), c.char_set);
    EXPECT_EQ(msg_.MIMEBoundary().Count(), c.boundaries);
    EXPECT_EQ(msg_.Encoding(),
              MessageEncoding::kPlainText);  // a MIME-Version without value counts as none
  }
}

// Priority is matched by word without regard to case, X-Priority by its leading number, so "1
// (Highest)" counts as 1. Numbers outside 1 to 5 and words such as "high" give kNormal. When both
// headers are present Priority wins, even if it comes second.
TEST_F(ProcessHeaders, Priority) {
  struct Case {
    net::StringList headers;
    MessagePriority expected;
  };
  const Case cases[] = {
      {{u"Priority: non-urgent"}, MessagePriority::kLow},
      {{u"Priority: Urgent"}, MessagePriority::kHigh},
      {{u"Priority: normal"}, MessagePriority::kNormal},
      {{u"X-Priority: 5"}, MessagePriority::kLowest},
      {{u"X-Priority: 7"}, MessagePriority::kNormal},
      {{u"X-Priority: 0"}, MessagePriority::kNormal},
      {{u"X-Priority: 1 (Highest)"}, MessagePriority::kHighest},
      {{u"X-Priority: 2"}, MessagePriority::kHigh},
      {{u"X-Priority: 4"}, MessagePriority::kLow},
      {{u"X-Priority: 1", u"Priority: non-urgent"}, MessagePriority::kLow},
      {{u"X-Priority: high"}, MessagePriority::kNormal},
      {{}, MessagePriority::kNormal},
  };
  for (const auto& c : cases) {
    // The last case has no headers, so there is no first element to use as a label.
    SCOPED_TRACE(c.headers.empty() ? "none"
                                   : std::string(c.headers[0].begin(), c.headers[0].end()));
    // Starts from a value other than the default, so an expected kNormal shows that the old
    // priority was really replaced.
    msg_.SetPriority(MessagePriority::kHighest);
    Process(msg_, c.headers);
    EXPECT_EQ(msg_.Priority(), c.expected);
  }
}

TEST_F(ProcessHeaders, ListsAndFallbacks) {
  Process(msg_, {
                    u"Newsgroups: rec.aviation.soaring, ,de.rec.luftfahrt,,alt.gliding",
                    u"Reply-To: replies@club.example",
                    u"Return-Path: <bounce@club.example>",
                    u"Disposition-Notification-To: dnt@club.example",
                    u"Return-Receipt-To: rrt@club.example",
                    u"Date: not a date at all",
                });
  // Blank and empty entries between commas are dropped and surrounding blanks trimmed, leaving
  // three groups in their original order.
  EXPECT_EQ(msg_.NewsGroups(),
            (net::StringList{u"rec.aviation.soaring", u"de.rec.luftfahrt", u"alt.gliding"}));
  ASSERT_EQ(msg_.ReplyTo().Count(), 1);
  // Return-Path only stands in for a missing Reply-To; here both exist and Reply-To is used alone.
  EXPECT_EQ(msg_.ReplyTo().Items(0).Address(), u"replies@club.example");
  // Disposition-Notification-To takes precedence over Return-Receipt-To.
  EXPECT_EQ(msg_.ReceiptRecipient().Address(), u"dnt@club.example");
  // An unreadable date gives the same 0 as a missing one, and raises no error.
  EXPECT_EQ(msg_.Date(), 0);
}

}  // namespace
}  // namespace quillet::mime
