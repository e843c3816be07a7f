// The parts of a message: the owning collection, the part base class with its content
// properties (kept as entries of the part's own header list), and the text part.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mime/header_list.h"
#include "net/error.h"
#include "net/stream.h"
#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet::mime {

class Message;
class MessagePart;

enum class MessagePartType { kText, kAttachment };

// The error for creating the bare part base class. Its constructor is protected, so here
// that mistake is caught by the compiler and nothing raises this; code that creates parts
// from a class chosen at run time raises it with kCanNotCreateMessagePart.
QUILLET_DECLARE_EXCEPTION(CannotCreateMessagePartError, net::Error);
// Raised when a message or an attachment's content cannot be read back.
QUILLET_DECLARE_EXCEPTION(MessageCannotLoadError, net::Error);

inline constexpr char16_t kCanNotCreateMessagePart[] =
    u"MessagePart can not be created.  Use descendant classes. ";

// The parts of one message, in the order they were added. The collection owns its parts.
// A part is built on its own, for a collection (which gives it its owner message), and
// handed over with Add once it is complete; a part dropped before that never shows here.
class MessageParts {
 public:
  explicit MessageParts(Message* owner = nullptr);
  ~MessageParts();
  MessageParts(const MessageParts&) = delete;
  MessageParts& operator=(const MessageParts&) = delete;

  int Count() const { return int(items_.size()); }
  MessagePart* GetItem(int index) const;
  MessagePart* Items(int index) const { return GetItem(index); }
  MessagePart* operator[](int index) const { return GetItem(index); }
  // Appends a complete part and takes it over; returns it for convenience.
  template <class PartT>
  PartT* Add(std::unique_ptr<PartT> part) {
    PartT* added = part.get();
    AddPart(std::move(part));
    return added;
  }
  // Destroys the part at Index (an attachment takes its temporary file with it).
  void Delete(int index);
  // Destroys every part.
  void Clear();
  int IndexOf(const MessagePart* part) const;

  // The owning message, or nullptr for a collection that stands alone.
  Message* OwnerMessage() const { return owner_; }

  // The encoder used when composing: one of the registered names "MIME", "UUE", "XXE",
  // "QP", "binhex4" (case ignored). Raises Error "Message encoder not found: <name>"
  // for any other name and then keeps the previous one.
  const std::u16string& AttachmentEncoding() const { return attachment_encoding_; }
  void SetAttachmentEncoding(const std::u16string& value);

  // Filled only by the counting pass of composing.
  int AttachmentCount() const { return attachment_count_; }
  int TextPartCount() const { return text_part_count_; }
  int RelatedPartCount() const { return related_part_count_; }

 private:
  void AddPart(std::unique_ptr<MessagePart> part);

  Message* owner_;
  std::vector<std::unique_ptr<MessagePart>> items_;
  std::u16string attachment_encoding_ = u"MIME";
  int attachment_count_ = 0;
  int text_part_count_ = 0;
  int related_part_count_ = 0;
};

// Composing only: lets the owner supply the stream a part's content is written from.
using GetMessagePartStreamEvent = std::function<void(net::Stream& stream)>;

// The base of every part. Only descendants can be created: the constructor is protected.
class MessagePart {
 public:
  virtual ~MessagePart() = default;
  MessagePart(const MessagePart&) = delete;
  MessagePart& operator=(const MessagePart&) = delete;

  // Content properties, read from and stored in Headers.
  std::u16string ContentDisposition() const;
  std::u16string ContentType() const;
  std::u16string ContentTransfer() const;
  std::u16string ContentID() const;
  std::u16string ContentLocation() const;
  std::u16string ContentDescription() const;
  // Takes out "filename" (decoded into FileName when non-empty) and stores the rest.
  void SetContentDisposition(const std::u16string& value);
  // Takes out "charset" (into CharSet) and "name" (into Name) and stores the rest.
  void SetContentType(const std::u16string& value);
  void SetContentTransfer(const std::u16string& value);
  void SetContentID(const std::u16string& value);
  void SetContentDescription(const std::u16string& value);
  void SetContentLocation(const std::u16string& value);

  virtual MessagePartType PartType() const { return MessagePartType::kAttachment; }

  // The content type to give a part whose header names none: "text/plain" in a MIME
  // message ("message/rfc822" inside a multipart/digest), else empty.
  std::u16string ResolveContentType(const std::u16string& content_type) const;
  // The "charset" parameter of a header value; empty when absent.
  static std::u16string GetCharSet(const std::u16string& header);

  // Position in the collection; -1 for a part that stands alone or is not added yet.
  int Index() const;
  // The collection the part is made for or belongs to, and the message that owns it;
  // nullptr when there is none.
  mime::MessageParts* MessageParts() const { return collection_; }
  Message* OwnerMessage() const;

  const std::u16string& ContentMD5() const { return content_md5_; }
  void SetContentMD5(const std::u16string& value) { content_md5_ = value; }
  const std::u16string& CharSet() const { return char_set_; }
  void SetCharSet(const std::u16string& value) { char_set_ = value; }
  const std::u16string& EndBoundary() const { return end_boundary_; }
  void SetEndBoundary(const std::u16string& value) { end_boundary_ = value; }
  HeaderList& ExtraHeaders() { return extra_headers_; }
  const HeaderList& ExtraHeaders() const { return extra_headers_; }
  void SetExtraHeaders(const HeaderList& value) { extra_headers_.Assign(value); }
  // Kept exactly as set; sanitising a name is the business of whoever reads it in.
  const std::u16string& FileName() const { return file_name_; }
  void SetFileName(const std::u16string& value) { file_name_ = value; }
  const std::u16string& Name() const { return name_; }
  void SetName(const std::u16string& value) { name_ = value; }
  HeaderList& Headers() { return headers_; }
  const HeaderList& Headers() const { return headers_; }
  void SetHeaders(const HeaderList& value) { headers_.Assign(value); }
  bool IsEncoded() const { return is_encoded_; }
  void SetIsEncoded(bool value) { is_encoded_ = value; }
  // Index in MessageParts of the enclosing multipart part, -1 at the top level.
  int ParentPart() const { return parent_part_; }
  void SetParentPart(int value) { parent_part_ = value; }
  // The reader found the part's data cut short: its content is not the whole of it.
  bool Incomplete() const { return incomplete_; }
  void SetIncomplete(bool value) { incomplete_ = value; }
  // Its data came whole but failed a check value (a BinHex CRC): changed on the way. A
  // damaged part is also Incomplete.
  bool Damaged() const { return damaged_; }
  void SetDamaged(bool value) { damaged_ = value; }

  GetMessagePartStreamEvent on_get_message_part_stream;

 protected:
  // collection: the one the part is made for; its message supplies the temporary folder
  // and the default content type. The part joins it only through MessageParts::Add.
  explicit MessagePart(mime::MessageParts* collection) : collection_(collection) {}

 private:
  friend class MessageParts;

  mime::MessageParts* collection_;
  std::u16string content_md5_;
  std::u16string char_set_;
  std::u16string end_boundary_;
  HeaderList extra_headers_{HeaderQuotingType::kRfc822};
  std::u16string file_name_;
  std::u16string name_;
  HeaderList headers_{HeaderQuotingType::kRfc822};
  bool is_encoded_ = false;
  int parent_part_ = -1;
  bool incomplete_ = false;
  bool damaged_ = false;
};

// A text part: its decoded lines live in memory.
class TextPart : public MessagePart {
 public:
  explicit TextPart(mime::MessageParts* collection, const net::StringList* body = nullptr);

  MessagePartType PartType() const override { return MessagePartType::kText; }

  net::StringList& Body() { return body_; }
  const net::StringList& Body() const { return body_; }
  void SetBody(const net::StringList& value);

  // The part's bytes after the transfer decoding, before the charset made lines of them.
  // The reader keeps them only for a part that names a file: such a part is a file sent
  // inline, and its bytes, not its lines, are the file.
  const net::Bytes& DecodedBytes() const { return decoded_bytes_; }
  void SetDecodedBytes(net::Bytes value) { decoded_bytes_ = std::move(value); }

 private:
  net::StringList body_;
  net::Bytes decoded_bytes_;
};


}  // namespace quillet::mime
