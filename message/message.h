// The in-memory form of one Internet message: header fields, the raw header block, the
// plain body and the parts. One object is reused for every message of a poll: Clear empties
// it (deleting the temporary files of its attachments) before the next message is read in.
#pragma once

#include <bitset>
#include <functional>
#include <string>

#include "message/attachment.h"
#include "message/email_address.h"
#include "message/header_list.h"
#include "message/internet_date.h"
#include "message/message_parts.h"
#include "message/mime_boundary.h"
#include "net/string_helpers.h"

namespace quillet {

enum TIdMessageEncoding { meDefault, meMIME, mePlainText };
enum TIdMessagePriority { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };
enum TIdMessageFlags { mfAnswered, mfFlagged, mfDeleted, mfDraft, mfSeen, mfRecent };
// Indexed by TIdMessageFlags.
using TIdMessageFlagsSet = std::bitset<6>;

class TIdMessage;

// Lets the owner supply its own attachment object for a part (AHeaders: the part's header
// lines as name=value). Leaving VAttachment null gets the standard TIdAttachmentFile.
using TIdCreateAttachmentEvent =
    std::function<void(TIdMessage& AMsg, const TIdStrings& AHeaders, TIdAttachment*& VAttachment)>;
// Composing only: chooses the header encoding and charset of outgoing text.
using TIdInitializeIsoEvent =
    std::function<void(char16_t& VHeaderEncoding, std::u16string& VCharSet)>;

class TIdMessage {
 public:
  TIdMessage();
  virtual ~TIdMessage();
  TIdMessage(const TIdMessage&) = delete;
  TIdMessage& operator=(const TIdMessage&) = delete;

  // ClearHeader, then ClearBody.
  virtual void Clear();
  // Resets the header fields; InReplyTo, the composing flags, the temporary folder and the
  // event handlers are kept, and AttachmentEncoding keeps its last value.
  void ClearHeader();
  // Destroys every part (with its temporary file) and empties Body.
  void ClearBody();

  // Maps Headers onto the header fields; see process_headers.cpp. Raises nothing for any
  // header text.
  void ProcessHeaders();

  // Loading a stored message from a file or stream is left out: messages arrive only over
  // the POP3 connection.

  // Supplies the attachment object for a part: OnCreateAttachment when assigned, else a new
  // TIdAttachmentFile at the end of MessageParts.
  virtual void DoCreateAttachment(const TIdStrings& AHeaders, TIdAttachment*& VAttachment);

  void AddHeader(const std::u16string& AValue) { FHeaders.Add(AValue); }
  // Body holds nothing but tabs, line breaks and spaces.
  bool IsBodyEmpty() const;
  // Some body character lies above code 127.
  bool IsBodyEncodingRequired() const;

  // Puts angle brackets around a non-empty id where they are missing.
  static std::u16string BracketMessageId(const std::u16string& AValue);

  // The first author; an empty one is added first when FromList is empty.
  TIdEMailAddressItem& From();
  void SetFrom(const TIdEMailAddressItem& AValue) { From().Assign(AValue); }

  const std::u16string& AttachmentTempDirectory() const { return FAttachmentTempDirectory; }
  // Stored without its trailing "/"; empty means the system temporary folder.
  void SetAttachmentTempDirectory(const std::u16string& AValue);
  // The encoder name kept by MessageParts; see TIdMessageParts::SetAttachmentEncoding.
  const std::u16string& AttachmentEncoding() const { return FMessageParts.AttachmentEncoding(); }
  void SetAttachmentEncoding(const std::u16string& AValue);

  TIdEMailAddressList& BccList() { return FBccList; }
  const TIdEMailAddressList& BccList() const { return FBccList; }
  void SetBccList(const TIdEMailAddressList& AValue) { FBccList.Assign(AValue); }
  TIdStrings& Body() { return FBody; }
  const TIdStrings& Body() const { return FBody; }
  void SetBody(const TIdStrings& AValue) { FBody = AValue; }
  const std::u16string& CharSet() const { return FCharSet; }
  void SetCharSet(const std::u16string& AValue) { FCharSet = AValue; }
  TIdEMailAddressList& CCList() { return FCCList; }
  const TIdEMailAddressList& CCList() const { return FCCList; }
  void SetCCList(const TIdEMailAddressList& AValue) { FCCList.Assign(AValue); }
  const std::u16string& ContentType() const { return FContentType; }
  // Empty: "text/plain" with CharSet "us-ascii". Otherwise the "charset" parameter moves
  // to CharSet ("us-ascii" for a text type without one; other types keep CharSet).
  void SetContentType(const std::u16string& AValue);
  const std::u16string& ContentTransferEncoding() const { return FContentTransferEncoding; }
  void SetContentTransferEncoding(const std::u16string& AValue) {
    FContentTransferEncoding = AValue;
  }
  const std::u16string& ContentDisposition() const { return FContentDisposition; }
  void SetContentDisposition(const std::u16string& AValue) { FContentDisposition = AValue; }
  // Local time; 0 when the message has no usable date.
  TDateTime Date() const { return FDate; }
  void SetDate(TDateTime AValue) { FDate = AValue; }
  bool IsEncoded() const { return FIsEncoded; }
  void SetIsEncoded(bool AValue) { FIsEncoded = AValue; }
  TIdHeaderList& ExtraHeaders() { return FExtraHeaders; }
  const TIdHeaderList& ExtraHeaders() const { return FExtraHeaders; }
  void SetExtraHeaders(const TIdHeaderList& AValue) { FExtraHeaders.Assign(AValue); }
  TIdMessageEncoding Encoding() const { return FEncoding; }
  // Also selects the attachment encoder: "MIME" for meMIME, "UUE" otherwise.
  void SetEncoding(TIdMessageEncoding AValue);
  const TIdMessageFlagsSet& Flags() const { return FFlags; }
  void SetFlags(const TIdMessageFlagsSet& AValue) { FFlags = AValue; }
  TIdEMailAddressList& FromList() { return FFromList; }
  const TIdEMailAddressList& FromList() const { return FFromList; }
  void SetFromList(const TIdEMailAddressList& AValue) { FFromList.Assign(AValue); }
  // The header lines exactly as received, continuation lines included.
  TIdHeaderList& Headers() { return FHeaders; }
  const TIdHeaderList& Headers() const { return FHeaders; }
  void SetHeaders(const TIdHeaderList& AValue) { FHeaders.Assign(AValue); }
  TIdMessageParts& MessageParts() { return FMessageParts; }
  const TIdMessageParts& MessageParts() const { return FMessageParts; }
  TIdMIMEBoundary& MIMEBoundary() { return FMIMEBoundary; }
  const TIdMIMEBoundary& MIMEBoundary() const { return FMIMEBoundary; }
  const std::u16string& MsgId() const { return FMsgId; }
  void SetMsgId(const std::u16string& AValue) { FMsgId = BracketMessageId(AValue); }
  TIdStrings& NewsGroups() { return FNewsGroups; }
  const TIdStrings& NewsGroups() const { return FNewsGroups; }
  void SetNewsGroups(const TIdStrings& AValue) { FNewsGroups = AValue; }
  bool NoEncode() const { return FNoEncode; }
  void SetNoEncode(bool AValue) { FNoEncode = AValue; }
  // When set, the reader keeps the whole body undecoded in Body.
  bool NoDecode() const { return FNoDecode; }
  void SetNoDecode(bool AValue) { FNoDecode = AValue; }
  const std::u16string& Organization() const { return FOrganization; }
  void SetOrganization(const std::u16string& AValue) { FOrganization = AValue; }
  TIdMessagePriority Priority() const { return FPriority; }
  void SetPriority(TIdMessagePriority AValue) { FPriority = AValue; }
  const std::u16string& Subject() const { return FSubject; }
  void SetSubject(const std::u16string& AValue) { FSubject = AValue; }
  TIdEMailAddressItem& ReceiptRecipient() { return FReceiptRecipient; }
  const TIdEMailAddressItem& ReceiptRecipient() const { return FReceiptRecipient; }
  void SetReceiptRecipient(const TIdEMailAddressItem& AValue) { FReceiptRecipient.Assign(AValue); }
  TIdEMailAddressList& Recipients() { return FRecipients; }
  const TIdEMailAddressList& Recipients() const { return FRecipients; }
  void SetRecipients(const TIdEMailAddressList& AValue) { FRecipients.Assign(AValue); }
  const std::u16string& References() const { return FReferences; }
  void SetReferences(const std::u16string& AValue) { FReferences = AValue; }
  const std::u16string& InReplyTo() const { return FInReplyTo; }
  void SetInReplyTo(const std::u16string& AValue) { FInReplyTo = BracketMessageId(AValue); }
  TIdEMailAddressList& ReplyTo() { return FReplyTo; }
  const TIdEMailAddressList& ReplyTo() const { return FReplyTo; }
  void SetReplyTo(const TIdEMailAddressList& AValue) { FReplyTo.Assign(AValue); }
  TIdEMailAddressItem& Sender() { return FSender; }
  const TIdEMailAddressItem& Sender() const { return FSender; }
  void SetSender(const TIdEMailAddressItem& AValue) { FSender.Assign(AValue); }
  const std::u16string& UID() const { return FUID; }
  void SetUID(const std::u16string& AValue) { FUID = AValue; }
  TIdHeaderList& LastGeneratedHeaders() { return FLastGeneratedHeaders; }
  const TIdHeaderList& LastGeneratedHeaders() const { return FLastGeneratedHeaders; }
  // Used only when a message is written out.
  bool ConvertPreamble() const { return FConvertPreamble; }
  void SetConvertPreamble(bool AValue) { FConvertPreamble = AValue; }
  // Set by the reader when the whole body is taken as one MIME part.
  bool IsMsgSinglePartMime() const { return FIsMsgSinglePartMime; }
  void SetIsMsgSinglePartMime(bool AValue) { FIsMsgSinglePartMime = AValue; }
  // Raise when an attachment's temporary file vanished right after it was written.
  bool ExceptionOnBlockedAttachments() const { return FExceptionOnBlockedAttachments; }
  void SetExceptionOnBlockedAttachments(bool AValue) { FExceptionOnBlockedAttachments = AValue; }
  // True exactly when Date is 0. Setting false stamps the current local time.
  bool UseNowForDate() const { return FDate == 0; }
  void SetUseNowForDate(bool AValue);

  TIdInitializeIsoEvent OnInitializeISO;
  TIdCreateAttachmentEvent OnCreateAttachment;

 private:
  std::u16string FAttachmentTempDirectory;
  TIdEMailAddressList FBccList;
  TIdStrings FBody;
  std::u16string FCharSet;
  TIdEMailAddressList FCCList;
  std::u16string FContentType;
  std::u16string FContentTransferEncoding;
  std::u16string FContentDisposition;
  TDateTime FDate = 0;
  bool FIsEncoded = false;
  TIdHeaderList FExtraHeaders{QuoteRFC822};
  TIdMessageEncoding FEncoding = meDefault;
  TIdMessageFlagsSet FFlags;
  TIdEMailAddressList FFromList;
  TIdHeaderList FHeaders{QuoteRFC822};
  TIdMessageParts FMessageParts{this};
  TIdMIMEBoundary FMIMEBoundary;
  std::u16string FMsgId;
  TIdStrings FNewsGroups;
  bool FNoEncode = false;
  bool FNoDecode = false;
  std::u16string FOrganization;
  TIdMessagePriority FPriority = mpNormal;
  std::u16string FSubject;
  TIdEMailAddressItem FReceiptRecipient;
  TIdEMailAddressList FRecipients;
  std::u16string FReferences;
  std::u16string FInReplyTo;
  TIdEMailAddressList FReplyTo;
  TIdEMailAddressItem FSender;
  std::u16string FUID;
  TIdHeaderList FLastGeneratedHeaders{QuoteRFC822};
  bool FConvertPreamble = true;
  bool FSavingToFile = false;
  bool FIsMsgSinglePartMime = false;
  bool FExceptionOnBlockedAttachments = false;
};

}  // namespace quillet
