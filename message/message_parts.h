// The parts of a message: the owning collection, the part base class with its content
// properties (kept as entries of the part's own header list), and the text part.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "message/header_list.h"
#include "net/exceptions.h"
#include "net/stream.h"
#include "net/string_helpers.h"

namespace quillet {

class TIdMessage;
class TIdMessagePart;

enum TIdMessagePartType { mptText, mptAttachment };

// The error for creating the bare part base class. Its constructor is protected, so here
// that mistake is caught by the compiler and nothing raises this; code that creates parts
// from a class chosen at run time raises it with kCanNotCreateMessagePart.
QUILLET_DECLARE_EXCEPTION(EIdCanNotCreateMessagePart, EIdException);
// Raised when a message or an attachment's content cannot be read back.
QUILLET_DECLARE_EXCEPTION(EIdMessageCannotLoad, EIdException);

inline constexpr char16_t kCanNotCreateMessagePart[] =
    u"TIdMessagePart can not be created.  Use descendant classes. ";

// The parts of one message, in the order they were created. The collection owns its parts;
// a part joins it by being constructed with it (so such a part is made with new and never
// deleted by its creator) and leaves it when it is destroyed, however that happens.
class TIdMessageParts {
 public:
  explicit TIdMessageParts(TIdMessage* AOwner = nullptr);
  ~TIdMessageParts();
  TIdMessageParts(const TIdMessageParts&) = delete;
  TIdMessageParts& operator=(const TIdMessageParts&) = delete;

  int Count() const { return int(FItems.size()); }
  TIdMessagePart* GetItem(int Index) const;
  TIdMessagePart* Items(int Index) const { return GetItem(Index); }
  TIdMessagePart* operator[](int Index) const { return GetItem(Index); }
  // Copies AValue into the part at Index (the collection keeps its own object).
  void SetItem(int Index, const TIdMessagePart& AValue);
  // Destroys the part at Index (an attachment takes its temporary file with it).
  void Delete(int Index);
  // Destroys every part.
  void Clear();
  int IndexOf(const TIdMessagePart* APart) const;

  // The owning message, or nullptr for a collection that stands alone.
  TIdMessage* OwnerMessage() const { return FOwner; }

  // The encoder used when composing: one of the registered names "MIME", "UUE", "XXE",
  // "QP", "binhex4" (case ignored). Raises EIdException "Message encoder not found: <name>"
  // for any other name and then keeps the previous one.
  const std::u16string& AttachmentEncoding() const { return FAttachmentEncoding; }
  void SetAttachmentEncoding(const std::u16string& AValue);

  // Filled only by the counting pass of composing.
  int AttachmentCount() const { return FAttachmentCount; }
  int TextPartCount() const { return FTextPartCount; }
  int RelatedPartCount() const { return FRelatedPartCount; }

 private:
  friend class TIdMessagePart;
  void Attach(TIdMessagePart* APart);
  // Gives up ownership of APart without destroying it (called by the part's destructor).
  void Detach(TIdMessagePart* APart);

  TIdMessage* FOwner;
  std::vector<std::unique_ptr<TIdMessagePart>> FItems;
  std::u16string FAttachmentEncoding = u"MIME";
  int FAttachmentCount = 0;
  int FTextPartCount = 0;
  int FRelatedPartCount = 0;
};

// Composing only: lets the owner supply the stream a part's content is written from.
using TIdGetMessagePartStreamEvent = std::function<void(TIdStream& AStream)>;

// The base of every part. Only descendants can be created: the constructor is protected.
class TIdMessagePart {
 public:
  virtual ~TIdMessagePart();
  TIdMessagePart(const TIdMessagePart&) = delete;
  TIdMessagePart& operator=(const TIdMessagePart&) = delete;

  // Copies the headers, extra headers, CharSet, FileName and Name of another part.
  virtual void Assign(const TIdMessagePart& Source);

  // Content properties, read from and stored in Headers.
  virtual std::u16string ContentDisposition() const;
  virtual std::u16string ContentType() const;
  virtual std::u16string ContentTransfer() const;
  virtual std::u16string ContentID() const;
  virtual std::u16string ContentLocation() const;
  virtual std::u16string ContentDescription() const;
  // Takes out "filename" (decoded into FileName when non-empty) and stores the rest.
  virtual void SetContentDisposition(const std::u16string& AValue);
  // Takes out "charset" (into CharSet) and "name" (into Name) and stores the rest.
  virtual void SetContentType(const std::u16string& AValue);
  virtual void SetContentTransfer(const std::u16string& AValue);
  virtual void SetContentID(const std::u16string& AValue);
  virtual void SetContentDescription(const std::u16string& AValue);
  virtual void SetContentLocation(const std::u16string& AValue);

  virtual TIdMessagePartType PartType() const { return mptAttachment; }

  // The content type to give a part whose header names none: "text/plain" in a MIME
  // message ("message/rfc822" inside a multipart/digest), else empty.
  std::u16string ResolveContentType(const std::u16string& AContentType) const;
  // The "charset" parameter of a header value; empty when absent.
  static std::u16string GetCharSet(const std::u16string& AHeader);

  // Position in the collection, or -1 for a part that stands alone.
  int Index() const;
  // The collection, and the message that owns it; nullptr when there is none.
  TIdMessageParts* MessageParts() const { return FCollection; }
  TIdMessage* OwnerMessage() const;

  const std::u16string& ContentMD5() const { return FContentMD5; }
  void SetContentMD5(const std::u16string& AValue) { FContentMD5 = AValue; }
  const std::u16string& CharSet() const { return FCharSet; }
  void SetCharSet(const std::u16string& AValue) { FCharSet = AValue; }
  const std::u16string& EndBoundary() const { return FEndBoundary; }
  void SetEndBoundary(const std::u16string& AValue) { FEndBoundary = AValue; }
  TIdHeaderList& ExtraHeaders() { return FExtraHeaders; }
  const TIdHeaderList& ExtraHeaders() const { return FExtraHeaders; }
  void SetExtraHeaders(const TIdHeaderList& AValue) { FExtraHeaders.Assign(AValue); }
  // Kept exactly as set; sanitising a name is the business of whoever reads it in.
  const std::u16string& FileName() const { return FFileName; }
  void SetFileName(const std::u16string& AValue) { FFileName = AValue; }
  const std::u16string& Name() const { return FName; }
  void SetName(const std::u16string& AValue) { FName = AValue; }
  TIdHeaderList& Headers() { return FHeaders; }
  const TIdHeaderList& Headers() const { return FHeaders; }
  void SetHeaders(const TIdHeaderList& AValue) { FHeaders.Assign(AValue); }
  bool IsEncoded() const { return FIsEncoded; }
  void SetIsEncoded(bool AValue) { FIsEncoded = AValue; }
  // Index in MessageParts of the enclosing multipart part, -1 at the top level.
  int ParentPart() const { return FParentPart; }
  void SetParentPart(int AValue) { FParentPart = AValue; }

  TIdGetMessagePartStreamEvent OnGetMessagePartStream;

 protected:
  // Joins Collection (when given) at its end, which then owns the part.
  explicit TIdMessagePart(TIdMessageParts* Collection);

 private:
  friend class TIdMessageParts;

  TIdMessageParts* FCollection;
  std::u16string FContentMD5;
  std::u16string FCharSet;
  std::u16string FEndBoundary;
  TIdHeaderList FExtraHeaders{QuoteRFC822};
  std::u16string FFileName;
  std::u16string FName;
  TIdHeaderList FHeaders{QuoteRFC822};
  bool FIsEncoded = false;
  int FParentPart = -1;
};

// A text part: its decoded lines live in memory.
class TIdText : public TIdMessagePart {
 public:
  explicit TIdText(TIdMessageParts* Collection, const TIdStrings* ABody = nullptr);

  void Assign(const TIdMessagePart& Source) override;
  TIdMessagePartType PartType() const override { return mptText; }

  TIdStrings& Body() { return FBody; }
  const TIdStrings& Body() const { return FBody; }
  virtual void SetBody(const TIdStrings& AValue);
  // Whether any body character lies above code 127.
  bool IsBodyEncodingRequired() const;

 private:
  TIdStrings FBody;
};

// Whether any character of the lines lies above code 127.
bool LinesNeedEncoding(const TIdStrings& ALines);

}  // namespace quillet
