#include "mime/message_parts.h"

#include <algorithm>

#include "mime/encoded_words.h"
#include "mime/header_values.h"
#include "mime/message.h"

namespace quillet::mime {

// ---- MessageParts -------------------------------------------------------------------

MessageParts::MessageParts(Message* owner) : owner_(owner) {}

MessageParts::~MessageParts() {
  Clear();
}

MessagePart* MessageParts::GetItem(int index) const {
  // A negative index turns into a huge size_t, so at() raises std::out_of_range for it just as for
  // one past the end.
  return items_.at(size_t(index)).get();
}

void MessageParts::Delete(int index) {
  // Out of the list before it is destroyed, so that it is never seen half gone.
  std::unique_ptr<MessagePart> part = std::move(items_.at(size_t(index)));
  // The slot is already null; the part itself is destroyed when the local goes out of scope, after
  // later parts have moved down one index.
  items_.erase(items_.begin() + index);
}

void MessageParts::Clear() {
  // Going from the last part backwards keeps the remaining indices unchanged.
  while (!items_.empty())
    Delete(Count() - 1);
}

int MessageParts::IndexOf(const MessagePart* part) const {
  // Compared by address, so an equal copy is not found.
  auto it = std::find_if(items_.begin(), items_.end(),
                         [part](const auto& item) { return item.get() == part; });
  return it == items_.end() ? -1 : int(it - items_.begin());
}

void MessageParts::SetAttachmentEncoding(const std::u16string& value) {
  static const net::StringList kRegisteredEncoders = {u"MIME", u"UUE", u"XXE", u"QP", u"binhex4"};
  if (net::IndexInList(value, kRegisteredEncoders) < 0)
    throw net::Error(u"Message encoder not found: " + value);
  attachment_encoding_ = value;
}

void MessageParts::AddPart(std::unique_ptr<MessagePart> part) {
  // Repoints a part that was built for another collection or for none, so OwnerMessage and Index
  // answer for this one.
  part->collection_ = this;
  items_.push_back(std::move(part));
}

// ---- MessagePart --------------------------------------------------------------------

std::u16string MessagePart::ContentDisposition() const {
  return headers_.Values(u"Content-Disposition");
}
std::u16string MessagePart::ContentType() const {
  return headers_.Values(u"Content-Type");
}
std::u16string MessagePart::ContentTransfer() const {
  return headers_.Values(u"Content-Transfer-Encoding");
}
std::u16string MessagePart::ContentID() const {
  return headers_.Values(u"Content-ID");
}
std::u16string MessagePart::ContentLocation() const {
  return headers_.Values(u"Content-Location");
}
std::u16string MessagePart::ContentDescription() const {
  return headers_.Values(u"Content-Description");
}

void MessagePart::SetContentDisposition(const std::u16string& value) {
  std::u16string file_name;
  std::u16string rest = RemoveHeaderParam(value, u"filename", file_name, HeaderQuotingType::kMime);
  // An absent or empty filename leaves the earlier FileName in place, as does one that decodes to
  // nothing.
  if (!file_name.empty()) {
    file_name = DecodeEncodedWords(file_name);
    if (!file_name.empty()) file_name_ = file_name;
  }
  headers_.SetValue(u"Content-Disposition", rest);
}

void MessagePart::SetContentType(const std::u16string& value) {
  std::u16string char_set;
  std::u16string name;
  std::u16string rest = RemoveHeaderParam(value, u"charset", char_set, HeaderQuotingType::kMime);
  // Works on what the first call left, so both parameters are gone from the stored value:
  // "text/plain; charset=utf-8; name=a.txt" is stored as "text/plain".
  rest = RemoveHeaderParam(rest, u"name", name, HeaderQuotingType::kMime);
  if (!char_set.empty()) char_set_ = char_set;
  if (!name.empty()) name_ = name;
  headers_.SetValue(u"Content-Type", rest);
}

void MessagePart::SetContentTransfer(const std::u16string& value) {
  headers_.SetValue(u"Content-Transfer-Encoding", value);
}
void MessagePart::SetContentID(const std::u16string& value) {
  headers_.SetValue(u"Content-ID", value);
}
void MessagePart::SetContentDescription(const std::u16string& value) {
  headers_.SetValue(u"Content-Description", value);
}
void MessagePart::SetContentLocation(const std::u16string& value) {
  headers_.SetValue(u"Content-Location", value);
}

std::u16string MessagePart::ResolveContentType(const std::u16string& content_type) const {
  if (!content_type.empty()) return content_type;
  const Message* message = OwnerMessage();
  if (message == nullptr || message->Encoding() != MessageEncoding::kMime) return u"";
  // A non-null message implies a non-null collection_, so it can be used here. The range check
  // covers -1, the top level, and an index past the current parts.
  if (parent_part_ < 0 || parent_part_ >= collection_->Count()) return u"text/plain";
  const MessagePart* parent = collection_->GetItem(parent_part_);
  if (HasMediaType(parent->Headers().Values(u"Content-Type"), u"multipart/digest"))
    return u"message/rfc822";
  return u"text/plain";
}

std::u16string MessagePart::GetCharSet(const std::u16string& header) {
  return HeaderParam(header, u"charset", HeaderQuotingType::kMime);
}

int MessagePart::Index() const {
  return collection_ == nullptr ? -1 : collection_->IndexOf(this);
}

Message* MessagePart::OwnerMessage() const {
  return collection_ == nullptr ? nullptr : collection_->OwnerMessage();
}

// ---- TextPart ---------------------------------------------------------------------------

TextPart::TextPart(mime::MessageParts* collection, const net::StringList* body)
    : MessagePart(collection) {
  if (body != nullptr) body_ = *body;
}

void TextPart::SetBody(const net::StringList& value) {
  body_ = value;
}

}  // namespace quillet::mime
