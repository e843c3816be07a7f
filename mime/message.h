// The in-memory form of one Internet message: header fields, the raw header block, the
// plain body and the parts. One object is reused for every message of a poll: Clear empties
// it (deleting the temporary files of its attachments) before the next message is read in.
#pragma once

#include <bitset>
#include <functional>
#include <memory>
#include <string>

#include "mime/attachment.h"
#include "mime/email_address.h"
#include "mime/header_list.h"
#include "mime/internet_date.h"
#include "mime/message_parts.h"
#include "mime/mime_boundary.h"
#include "mime/read_limits.h"
#include "mime/transfer_encoding.h"
#include "net/string_helpers.h"

namespace quillet::mime {

enum class MessageEncoding { kDefault, kMime, kPlainText };
enum class MessagePriority { kHighest, kHigh, kNormal, kLow, kLowest };
enum class MessageFlag { kAnswered, kFlagged, kDeleted, kDraft, kSeen, kRecent };
// Indexed by MessageFlag.
using MessageFlags = std::bitset<6>;

class Message;

// Lets the owner supply its own attachment object for a part (headers: the part's header
// lines as name=value), made for the message's MessageParts. Returning nullptr gets the
// standard AttachmentFile. A message forwarded inside msg is read with the same handler.
using CreateAttachmentEvent =
    std::function<std::unique_ptr<Attachment>(Message& msg, const net::StringList& headers)>;
// Composing only: chooses the header encoding and charset of outgoing text.
using InitializeIsoEvent = std::function<void(char16_t& header_encoding, std::u16string& char_set)>;

class Message {
 public:
  Message();
  ~Message();
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // ClearHeader, then ClearBody.
  void Clear();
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

  // Supplies the attachment object for a part: OnCreateAttachment's when it gives one, else
  // a new AttachmentFile. The part is made for MessageParts; the caller adds it once it is
  // complete.
  std::unique_ptr<Attachment> DoCreateAttachment(const net::StringList& headers);

  void AddHeader(const std::u16string& value) { headers_.Add(value); }

  // Puts angle brackets around a non-empty id where they are missing.
  static std::u16string BracketMessageId(const std::u16string& value);

  // The first author; an empty one is added first when FromList is empty.
  EmailAddress& From();
  void SetFrom(const EmailAddress& value) { From().Assign(value); }

  const std::u16string& AttachmentTempDirectory() const { return attachment_temp_directory_; }
  // Stored without its trailing "/"; empty means the system temporary folder.
  void SetAttachmentTempDirectory(const std::u16string& value);
  // The encoder name kept by MessageParts; see MessageParts::SetAttachmentEncoding.
  const std::u16string& AttachmentEncoding() const { return message_parts_.AttachmentEncoding(); }
  void SetAttachmentEncoding(const std::u16string& value);

  EmailAddressList& BccList() { return bcc_list_; }
  const EmailAddressList& BccList() const { return bcc_list_; }
  void SetBccList(const EmailAddressList& value) { bcc_list_.Assign(value); }
  net::StringList& Body() { return body_; }
  const net::StringList& Body() const { return body_; }
  void SetBody(const net::StringList& value) { body_ = value; }
  const std::u16string& CharSet() const { return char_set_; }
  void SetCharSet(const std::u16string& value) { char_set_ = value; }
  EmailAddressList& CCList() { return cc_list_; }
  const EmailAddressList& CCList() const { return cc_list_; }
  void SetCCList(const EmailAddressList& value) { cc_list_.Assign(value); }
  const std::u16string& ContentType() const { return content_type_; }
  // Empty: "text/plain" with CharSet "us-ascii". Otherwise the "charset" parameter moves
  // to CharSet ("us-ascii" for a text type without one; other types keep CharSet).
  void SetContentType(const std::u16string& value);
  // As written in the header; TransferEncoding is the same value parsed.
  const std::u16string& ContentTransferEncoding() const { return content_transfer_encoding_; }
  void SetContentTransferEncoding(const std::u16string& value) {
    content_transfer_encoding_ = value;
    transfer_encoding_ = ParseTransferEncoding(value);
  }
  mime::TransferEncoding TransferEncoding() const { return transfer_encoding_; }
  const std::u16string& ContentDisposition() const { return content_disposition_; }
  void SetContentDisposition(const std::u16string& value) { content_disposition_ = value; }
  // Local time; 0 when the message has no usable date.
  DateTime Date() const { return date_; }
  void SetDate(DateTime value) { date_ = value; }
  bool IsEncoded() const { return is_encoded_; }
  void SetIsEncoded(bool value) { is_encoded_ = value; }
  HeaderList& ExtraHeaders() { return extra_headers_; }
  const HeaderList& ExtraHeaders() const { return extra_headers_; }
  void SetExtraHeaders(const HeaderList& value) { extra_headers_.Assign(value); }
  MessageEncoding Encoding() const { return encoding_; }
  // Also selects the attachment encoder: "MIME" for MessageEncoding::kMime, "UUE" otherwise.
  void SetEncoding(MessageEncoding value);
  const MessageFlags& Flags() const { return flags_; }
  void SetFlags(const MessageFlags& value) { flags_ = value; }
  EmailAddressList& FromList() { return from_list_; }
  const EmailAddressList& FromList() const { return from_list_; }
  void SetFromList(const EmailAddressList& value) { from_list_.Assign(value); }
  // The header lines exactly as received, continuation lines included.
  HeaderList& Headers() { return headers_; }
  const HeaderList& Headers() const { return headers_; }
  void SetHeaders(const HeaderList& value) { headers_.Assign(value); }
  mime::MessageParts& MessageParts() { return message_parts_; }
  const mime::MessageParts& MessageParts() const { return message_parts_; }
  MimeBoundary& MIMEBoundary() { return mime_boundary_; }
  const MimeBoundary& MIMEBoundary() const { return mime_boundary_; }
  const std::u16string& MsgId() const { return msg_id_; }
  void SetMsgId(const std::u16string& value) { msg_id_ = BracketMessageId(value); }
  net::StringList& NewsGroups() { return news_groups_; }
  const net::StringList& NewsGroups() const { return news_groups_; }
  void SetNewsGroups(const net::StringList& value) { news_groups_ = value; }
  bool NoEncode() const { return no_encode_; }
  void SetNoEncode(bool value) { no_encode_ = value; }
  // When set, the reader keeps the whole body undecoded in Body.
  bool NoDecode() const { return no_decode_; }
  void SetNoDecode(bool value) { no_decode_ = value; }
  const std::u16string& Organization() const { return organization_; }
  void SetOrganization(const std::u16string& value) { organization_ = value; }
  MessagePriority Priority() const { return priority_; }
  void SetPriority(MessagePriority value) { priority_ = value; }
  const std::u16string& Subject() const { return subject_; }
  void SetSubject(const std::u16string& value) { subject_ = value; }
  EmailAddress& ReceiptRecipient() { return receipt_recipient_; }
  const EmailAddress& ReceiptRecipient() const { return receipt_recipient_; }
  void SetReceiptRecipient(const EmailAddress& value) { receipt_recipient_.Assign(value); }
  EmailAddressList& Recipients() { return recipients_; }
  const EmailAddressList& Recipients() const { return recipients_; }
  void SetRecipients(const EmailAddressList& value) { recipients_.Assign(value); }
  const std::u16string& References() const { return references_; }
  void SetReferences(const std::u16string& value) { references_ = value; }
  const std::u16string& InReplyTo() const { return in_reply_to_; }
  void SetInReplyTo(const std::u16string& value) { in_reply_to_ = BracketMessageId(value); }
  EmailAddressList& ReplyTo() { return reply_to_; }
  const EmailAddressList& ReplyTo() const { return reply_to_; }
  void SetReplyTo(const EmailAddressList& value) { reply_to_.Assign(value); }
  EmailAddress& Sender() { return sender_; }
  const EmailAddress& Sender() const { return sender_; }
  void SetSender(const EmailAddress& value) { sender_.Assign(value); }
  const std::u16string& UID() const { return uid_; }
  void SetUID(const std::u16string& value) { uid_ = value; }
  HeaderList& LastGeneratedHeaders() { return last_generated_headers_; }
  const HeaderList& LastGeneratedHeaders() const { return last_generated_headers_; }
  // Used only when a message is written out.
  bool ConvertPreamble() const { return convert_preamble_; }
  void SetConvertPreamble(bool value) { convert_preamble_ = value; }
  // Set by the reader when the whole body is taken as one MIME part.
  bool IsMsgSinglePartMime() const { return is_msg_single_part_mime_; }
  void SetIsMsgSinglePartMime(bool value) { is_msg_single_part_mime_ = value; }
  // Raise when an attachment's temporary file vanished right after it was written.
  bool ExceptionOnBlockedAttachments() const { return exception_on_blocked_attachments_; }
  void SetExceptionOnBlockedAttachments(bool value) { exception_on_blocked_attachments_ = value; }

  // The bounds the reader keeps to for this message; kept by Clear.
  const ReadLimits& Limits() const { return limits_; }
  void SetLimits(const ReadLimits& value) { limits_ = value; }
  // What reading has used of them; ClearBody starts it afresh.
  ReadUsage& Usage() { return usage_; }
  const ReadUsage& Usage() const { return usage_; }
  // How many messages this one is forwarded inside: 0 for a retrieved message.
  int NestingDepth() const { return nesting_depth_; }
  void SetNestingDepth(int value) { nesting_depth_ = value; }

  InitializeIsoEvent on_initialize_iso;
  CreateAttachmentEvent on_create_attachment;

 private:
  std::u16string attachment_temp_directory_;
  EmailAddressList bcc_list_;
  net::StringList body_;
  std::u16string char_set_;
  EmailAddressList cc_list_;
  std::u16string content_type_;
  std::u16string content_transfer_encoding_;
  mime::TransferEncoding transfer_encoding_ = mime::TransferEncoding::kNone;
  std::u16string content_disposition_;
  DateTime date_ = 0;
  bool is_encoded_ = false;
  HeaderList extra_headers_{HeaderQuotingType::kRfc822};
  MessageEncoding encoding_ = MessageEncoding::kDefault;
  MessageFlags flags_;
  EmailAddressList from_list_;
  HeaderList headers_{HeaderQuotingType::kRfc822};
  mime::MessageParts message_parts_{this};
  MimeBoundary mime_boundary_;
  std::u16string msg_id_;
  net::StringList news_groups_;
  bool no_encode_ = false;
  bool no_decode_ = false;
  std::u16string organization_;
  MessagePriority priority_ = MessagePriority::kNormal;
  std::u16string subject_;
  EmailAddress receipt_recipient_;
  EmailAddressList recipients_;
  std::u16string references_;
  std::u16string in_reply_to_;
  EmailAddressList reply_to_;
  EmailAddress sender_;
  std::u16string uid_;
  HeaderList last_generated_headers_{HeaderQuotingType::kRfc822};
  bool convert_preamble_ = true;
  bool saving_to_file_ = false;
  bool is_msg_single_part_mime_ = false;
  bool exception_on_blocked_attachments_ = false;
  ReadLimits limits_;
  ReadUsage usage_;
  int nesting_depth_ = 0;
};

}  // namespace quillet::mime
