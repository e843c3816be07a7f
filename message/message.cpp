/*
 * Implements the message operations that need more than a plain accessor: emptying the object for
 * reuse, making attachment objects, and setters that normalize a value before storing it. Clear
 * runs its two halves in turn, header fields first, then body and parts. Setters split or trim
 * once, so the getters can hand back the fields unchanged. The date field doubles as a switch,
 * with 0 standing for "use the current time".
 */
#include "message/message.h"

#include <algorithm>
#include <chrono>

namespace quillet {

namespace {

// The current local date-time, to the millisecond.
TDateTime NowLocal() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // The value counts days, so milliseconds are divided by 86400000: 43200000 ms add 0.5, half a
  // day. The local offset is then looked up for that same instant.
  TDateTime utc = kUnixDateDelta + double(ms) / 86400000.0;
  return utc + LocalOffsetFromUTC(utc);
}

}  // namespace

TIdMessage::TIdMessage() = default;

TIdMessage::~TIdMessage() = default;

void TIdMessage::Clear() {
  ClearHeader();
  ClearBody();
}

void TIdMessage::ClearHeader() {
  FCCList.Clear();
  FBccList.Clear();
  FDate = 0;
  FFromList.Clear();
  FNewsGroups.clear();
  FOrganization.clear();
  FReferences.clear();
  FReplyTo.Clear();
  FSubject.clear();
  FRecipients.Clear();
  FPriority = mpNormal;
  FReceiptRecipient.SetText(u"");
  FContentType.clear();
  FCharSet.clear();
  FContentTransferEncoding.clear();
  FContentDisposition.clear();
  FSender.SetText(u"");
  FHeaders.Clear();
  FExtraHeaders.Clear();
  FMIMEBoundary.Clear();
  FFlags.reset();
  FMsgId.clear();
  FUID.clear();
  FLastGeneratedHeaders.Clear();
  // Directly, not through SetEncoding: the attachment encoder stays as it was.
  FEncoding = meDefault;
  FConvertPreamble = true;
  FSavingToFile = false;
  FIsMsgSinglePartMime = false;
}

void TIdMessage::ClearBody() {
  FMessageParts.Clear();
  FBody.clear();
}

void TIdMessage::DoCreateAttachment(const TIdStrings& AHeaders, TIdAttachment*& VAttachment) {
  // Nulled first, so a handler that leaves the argument alone falls through to the standard file
  // attachment.
  VAttachment = nullptr;
  if (OnCreateAttachment) OnCreateAttachment(*this, AHeaders, VAttachment);
  if (VAttachment == nullptr) VAttachment = new TIdAttachmentFile(&FMessageParts, u"");
}

bool TIdMessage::IsBodyEmpty() const {
  // A body without lines counts as empty too, since all_of holds for an empty range.
  return std::all_of(FBody.begin(), FBody.end(), [](const std::u16string& line) {
    return line.find_first_not_of(u"\t\n\r ") == std::u16string::npos;
  });
}

bool TIdMessage::IsBodyEncodingRequired() const {
  return LinesNeedEncoding(FBody);
}

std::u16string TIdMessage::BracketMessageId(const std::u16string& AValue) {
  if (AValue.empty()) return AValue;
  std::u16string result = AValue;
  if (result.front() != u'<') result.insert(result.begin(), u'<');
  if (result.back() != u'>') result += u'>';
  return result;
}

TIdEMailAddressItem& TIdMessage::From() {
  if (FFromList.Count() == 0) FFromList.Add();
  return FFromList.Items(0);
}

void TIdMessage::SetAttachmentTempDirectory(const std::u16string& AValue) {
  if (AValue == FAttachmentTempDirectory) return;
  std::u16string folder = AValue;
  if (!folder.empty() && folder.back() == u'/') folder.pop_back();
  FAttachmentTempDirectory = folder;
}

void TIdMessage::SetAttachmentEncoding(const std::u16string& AValue) {
  FMessageParts.SetAttachmentEncoding(AValue);
}

void TIdMessage::SetContentType(const std::u16string& AValue) {
  if (AValue.empty()) {
    FContentType = u"text/plain";
    FCharSet = u"us-ascii";
    return;
  }
  std::u16string charSet;
  FContentType = RemoveHeaderParam(AValue, u"charset", charSet, QuoteMIME);
  // "text/html; charset=utf-8" stores "utf-8", "text/html" alone stores "us-ascii", and
  // "image/png" leaves the earlier charset in place.
  if (!charSet.empty())
    FCharSet = charSet;
  else if (HasMediaType(FContentType, u"text"))
    FCharSet = u"us-ascii";
}

void TIdMessage::SetEncoding(TIdMessageEncoding AValue) {
  FEncoding = AValue;
  SetAttachmentEncoding(AValue == meMIME ? u"MIME" : u"UUE");
}

void TIdMessage::SetUseNowForDate(bool AValue) {
  // Without this return, passing false for a message that already has a date would overwrite that
  // date with the current time.
  if (AValue == UseNowForDate()) return;
  FDate = AValue ? 0 : NowLocal();
}

}  // namespace quillet
