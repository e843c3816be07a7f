#include "mime/message.h"

#include <algorithm>

namespace quillet::mime {

Message::Message() = default;

Message::~Message() = default;

void Message::Clear() {
  ClearHeader();
  ClearBody();
}

void Message::ClearHeader() {
  cc_list_.Clear();
  bcc_list_.Clear();
  date_ = 0;
  from_list_.Clear();
  news_groups_.clear();
  organization_.clear();
  references_.clear();
  reply_to_.Clear();
  subject_.clear();
  recipients_.Clear();
  priority_ = MessagePriority::kNormal;
  receipt_recipient_.SetText(u"");
  content_type_.clear();
  char_set_.clear();
  // Goes through the setter so that the parsed TransferEncoding is reset along with the text.
  SetContentTransferEncoding(u"");
  content_disposition_.clear();
  sender_.SetText(u"");
  headers_.Clear();
  extra_headers_.Clear();
  mime_boundary_.Clear();
  flags_.reset();
  msg_id_.clear();
  uid_.clear();
  last_generated_headers_.Clear();
  // Directly, not through SetEncoding: the attachment encoder stays as it was.
  encoding_ = MessageEncoding::kDefault;
  convert_preamble_ = true;
  saving_to_file_ = false;
  is_msg_single_part_mime_ = false;
}

void Message::ClearBody() {
  message_parts_.Clear();
  body_.clear();
  usage_ = ReadUsage();
}

std::unique_ptr<Attachment> Message::DoCreateAttachment(const net::StringList& headers) {
  std::unique_ptr<Attachment> attachment;
  if (on_create_attachment) attachment = on_create_attachment(*this, headers);
  // Covers both a missing handler and one that returned nullptr.
  if (attachment == nullptr) attachment = std::make_unique<AttachmentFile>(&message_parts_, u"");
  return attachment;
}

std::u16string Message::BracketMessageId(const std::u16string& value) {
  if (value.empty()) return value;
  std::u16string result = value;
  // Each end is tested on its own: "a@b>" becomes "<a@b>", and a complete id passes unchanged.
  if (result.front() != u'<') result.insert(result.begin(), u'<');
  if (result.back() != u'>') result += u'>';
  return result;
}

EmailAddress& Message::From() {
  if (from_list_.Count() == 0) from_list_.Add();
  return from_list_.Items(0);
}

void Message::SetAttachmentTempDirectory(const std::u16string& value) {
  if (value == attachment_temp_directory_) return;
  std::u16string folder = value;
  if (!folder.empty() && folder.back() == u'/') folder.pop_back();
  attachment_temp_directory_ = folder;
}

void Message::SetAttachmentEncoding(const std::u16string& value) {
  message_parts_.SetAttachmentEncoding(value);
}

void Message::SetContentType(const std::u16string& value) {
  if (value.empty()) {
    content_type_ = u"text/plain";
    char_set_ = u"us-ascii";
    return;
  }
  std::u16string char_set;
  content_type_ = RemoveHeaderParam(value, u"charset", char_set, HeaderQuotingType::kMime);
  // A text type without the parameter must not keep the charset of an earlier value; "image/png"
  // leaves CharSet alone.
  if (!char_set.empty())
    char_set_ = char_set;
  else if (HasMediaType(content_type_, u"text"))
    char_set_ = u"us-ascii";
}

void Message::SetEncoding(MessageEncoding value) {
  encoding_ = value;
  SetAttachmentEncoding(value == MessageEncoding::kMime ? u"MIME" : u"UUE");
}

}  // namespace quillet::mime
