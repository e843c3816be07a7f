// Mapping of a received header block onto the fields of TIdMessage.

#include "message/email_address.h"
#include "message/encoded_words.h"
#include "message/header_values.h"
#include "message/internet_date.h"
#include "message/message.h"

namespace quillet {

namespace {

// "Priority" words first ("non-urgent" contains "urgent"), then the X-Priority number 1 to
// 5, possibly followed by a comment such as "1 (Highest)". Anything else is normal.
TIdMessagePriority PriorityFromHeader(const std::u16string& AValue) {
  std::u16string lower = LowerAscii(AValue);
  if (lower.find(u"non-urgent") != std::u16string::npos) return mpLow;
  if (lower.find(u"urgent") != std::u16string::npos) return mpHigh;
  std::u16string rest = TrimBlanks(lower);
  std::u16string number = CutAtDelimiter(rest, u" ");
  // "1 (Highest)" is cut at the blank to "1". A number outside 1 to 5 counts as 3, the normal
  // level.
  int value = TrimmedToInt(number, 3);
  if (value < 1 || value > 5) value = 3;
  // The enumeration counts from 0, so X-Priority 1 becomes value 0 and 5 becomes 4.
  return TIdMessagePriority(value - 1);
}

}  // namespace

// Fills the message's fields from FHeaders. Content-Type is taken apart in two steps: the charset
// comes out first, the boundary near the end, and FContentType keeps what remains.
void TIdMessage::ProcessHeaders() {
  const TIdHeaderList& h = FHeaders;

  std::u16string contentType = h.Values(u"Content-Type");
  if (contentType.empty()) {
    FContentType = u"text/plain";
    FCharSet = u"us-ascii";
  } else {
    FContentType = RemoveHeaderParam(contentType, u"charset", FCharSet, QuoteMIME);
    // Only text types get the default; for an image or a multipart an empty charset stays empty.
    if (FCharSet.empty() && HasMediaType(FContentType, u"text")) FCharSet = u"us-ascii";
  }
  FContentTransferEncoding = h.Values(u"Content-Transfer-Encoding");
  FContentDisposition = h.Values(u"Content-Disposition");
  FSubject = DecodeEncodedWords(h.Values(u"Subject"));
  DecodeAddressList(h.Values(u"From"), FFromList);
  SetMsgId(h.Values(u"Message-Id"));
  SplitCommaList(FNewsGroups, h.Values(u"Newsgroups"));
  DecodeAddressList(h.Values(u"To"), FRecipients);
  DecodeAddressList(h.Values(u"Cc"), FCCList);
  DecodeAddressList(h.Values(u"Bcc"), FBccList);
  FOrganization = h.Values(u"Organization");
  SetInReplyTo(h.Values(u"In-Reply-To"));

  FReceiptRecipient.SetText(h.Values(u"Disposition-Notification-To"));
  // The older header counts only when the first one gave no text.
  if (FReceiptRecipient.Text().empty()) FReceiptRecipient.SetText(h.Values(u"Return-Receipt-To"));

  FReferences = h.Values(u"References");

  DecodeAddressList(h.Values(u"Reply-To"), FReplyTo);
  if (FReplyTo.EMailAddresses().empty()) DecodeAddressList(h.Values(u"Return-Path"), FReplyTo);

  FDate = InternetDateToLocal(h.Values(u"Date"));
  FSender.SetText(h.Values(u"Sender"));

  std::u16string priority = h.Values(u"Priority");
  // Priority wins whenever it is present. Both headers go through the same parser, so a number in
  // Priority is understood too.
  FPriority = PriorityFromHeader(priority.empty() ? h.Values(u"X-Priority") : priority);

  std::u16string boundary;
  FContentType = RemoveHeaderParam(FContentType, u"boundary", boundary, QuoteMIME);
  // The outermost level has no enclosing part, hence -1. A type of multipart/mixed with boundary
  // "abc" leaves multipart/mixed in FContentType and puts "abc" on the stack.
  if (!boundary.empty()) FMIMEBoundary.Push(boundary, -1);

  // The presence of MIME-Version decides; its value is not looked at.
  SetEncoding(h.Values(u"MIME-Version").empty() ? mePlainText : meMIME);
}

}  // namespace quillet
