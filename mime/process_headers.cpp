// Mapping of a received header block onto the fields of Message.

#include "mime/email_address.h"
#include "mime/encoded_words.h"
#include "mime/header_values.h"
#include "mime/internet_date.h"
#include "mime/message.h"

namespace quillet::mime {

namespace {

// "Priority" words first ("non-urgent" contains "urgent"), then the X-Priority number 1 to
// 5, possibly followed by a comment such as "1 (Highest)". Anything else is normal.
MessagePriority PriorityFromHeader(const std::u16string& value) {
  std::u16string lower = net::LowerAscii(value);
  if (lower.find(u"non-urgent") != std::u16string::npos) return MessagePriority::kLow;
  if (lower.find(u"urgent") != std::u16string::npos) return MessagePriority::kHigh;
  // Blanks go first because the number is cut at the first space: with a leading blank left in,
  // the cut would fall before the digit.
  std::u16string rest = net::TrimBlanks(lower);
  std::u16string number = net::CutAtDelimiter(rest, u" ");
  int priority = net::TrimmedToInt(number, 3);
  // A number outside 1 to 5 falls back to the middle value, which also keeps the cast below within
  // 0 to 4.
  if (priority < 1 || priority > 5) priority = 3;
  // The header counts from 1 and the enum from 0: "1 (Highest)" is cut to "1" and gives 0, "5"
  // gives 4.
  return MessagePriority(priority - 1);
}

}  // namespace

// Content-Type is taken apart in two steps: charset comes out first, boundary near the end from
// what is left, so content_type_ finishes without either.
void Message::ProcessHeaders() {
  const HeaderList& h = headers_;

  std::u16string content_type = h.Values(u"Content-Type");
  if (content_type.empty()) {
    content_type_ = u"text/plain";
    char_set_ = u"us-ascii";
  } else {
    content_type_ =
        RemoveHeaderParam(content_type, u"charset", char_set_, HeaderQuotingType::kMime);
    // Only text types get the default; for another type without a charset, char_set_ stays empty.
    if (char_set_.empty() && HasMediaType(content_type_, u"text")) char_set_ = u"us-ascii";
  }
  SetContentTransferEncoding(h.Values(u"Content-Transfer-Encoding"));
  content_disposition_ = h.Values(u"Content-Disposition");
  subject_ = DecodeEncodedWords(h.Values(u"Subject"));
  DecodeAddressList(h.Values(u"From"), from_list_);
  SetMsgId(h.Values(u"Message-Id"));
  SplitCommaList(news_groups_, h.Values(u"Newsgroups"));
  DecodeAddressList(h.Values(u"To"), recipients_);
  DecodeAddressList(h.Values(u"Cc"), cc_list_);
  DecodeAddressList(h.Values(u"Bcc"), bcc_list_);
  organization_ = h.Values(u"Organization");
  SetInReplyTo(h.Values(u"In-Reply-To"));

  receipt_recipient_.SetText(h.Values(u"Disposition-Notification-To"));
  if (receipt_recipient_.Text().empty()) receipt_recipient_.SetText(h.Values(u"Return-Receipt-To"));

  references_ = h.Values(u"References");

  DecodeAddressList(h.Values(u"Reply-To"), reply_to_);
  // The fallback depends on the parsed list, not on the header being present, so a Reply-To that
  // yields no address also gives way to Return-Path.
  if (reply_to_.EMailAddresses().empty()) DecodeAddressList(h.Values(u"Return-Path"), reply_to_);

  date_ = InternetDateToLocal(h.Values(u"Date"));
  sender_.SetText(h.Values(u"Sender"));

  std::u16string priority = h.Values(u"Priority");
  // X-Priority counts only when Priority is empty: "Priority: normal" beside "X-Priority: 1" still
  // gives normal.
  priority_ = PriorityFromHeader(priority.empty() ? h.Values(u"X-Priority") : priority);

  std::u16string boundary;
  content_type_ = RemoveHeaderParam(content_type_, u"boundary", boundary, HeaderQuotingType::kMime);
  if (!boundary.empty()) mime_boundary_.Push(boundary, -1);

  // The presence of a MIME-Version value decides; its content is not looked at.
  SetEncoding(h.Values(u"MIME-Version").empty() ? MessageEncoding::kPlainText
                                                : MessageEncoding::kMime);
}

}  // namespace quillet::mime
