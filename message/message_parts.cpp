/*
 * Keeps the ordered list of a message's parts and the header values of each part. A part enters
 * itself into its collection on construction and is owned by it from then on; it may be deleted
 * through the collection or directly, and both ways keep list and part in step. The setters for
 * type and disposition split parameters such as the character set and file name off into fields
 * and store the rest as the header.
 */
#include "message/message_parts.h"

#include <algorithm>

#include "message/encoded_words.h"
#include "message/header_values.h"
#include "message/message.h"

namespace quillet {

// ---- TIdMessageParts -------------------------------------------------------------------

TIdMessageParts::TIdMessageParts(TIdMessage* AOwner) : FOwner(AOwner) {}

TIdMessageParts::~TIdMessageParts() {
  // Emptied through Delete so that parts lose their link to the collection before they die;
  // otherwise their destructors would call Detach on a list that is itself being destroyed.
  Clear();
}

TIdMessagePart* TIdMessageParts::GetItem(int Index) const {
  // A negative index turns into a huge size_t, so at() raises for it just as for one past the end.
  return FItems.at(size_t(Index)).get();
}

void TIdMessageParts::SetItem(int Index, const TIdMessagePart& AValue) {
  GetItem(Index)->Assign(AValue);
}

void TIdMessageParts::Delete(int Index) {
  std::unique_ptr<TIdMessagePart> part = std::move(FItems.at(size_t(Index)));
  FItems.erase(FItems.begin() + Index);
  part->FCollection = nullptr;  // already out of the list: its destructor must not look
}

void TIdMessageParts::Clear() {
  // Working from the last part backwards means no remaining part has to move.
  while (!FItems.empty())
    Delete(Count() - 1);
}

int TIdMessageParts::IndexOf(const TIdMessagePart* APart) const {
  auto it = std::find_if(FItems.begin(), FItems.end(),
                         [APart](const auto& item) { return item.get() == APart; });
  return it == FItems.end() ? -1 : int(it - FItems.begin());
}

void TIdMessageParts::SetAttachmentEncoding(const std::u16string& AValue) {
  static const TIdStrings kRegisteredEncoders = {u"MIME", u"UUE", u"XXE", u"QP", u"binhex4"};
  // Checked before the assignment, so an unknown name leaves the previous encoding in place.
  if (IndexInList(AValue, kRegisteredEncoders) < 0)
    throw EIdException(u"Message encoder not found: " + AValue);
  FAttachmentEncoding = AValue;
}

void TIdMessageParts::Attach(TIdMessagePart* APart) {
  // Reserve first so that taking ownership cannot fail half-way and free the part twice.
  FItems.reserve(FItems.size() + 1);
  FItems.emplace_back(APart);
}

// Called from the part's own destructor, so the pointer is released before the entry is erased;
// erasing an entry that still owned the part would delete it a second time. A part that is not
// listed is ignored.
void TIdMessageParts::Detach(TIdMessagePart* APart) {
  int index = IndexOf(APart);
  if (index < 0) return;
  (void)FItems[size_t(index)].release();
  FItems.erase(FItems.begin() + index);
}

// ---- TIdMessagePart --------------------------------------------------------------------

TIdMessagePart::TIdMessagePart(TIdMessageParts* Collection) : FCollection(Collection) {
  // Ownership passes here, so a part given a collection has to be created with new, and the caller
  // must not delete it after the collection has.
  if (FCollection != nullptr) FCollection->Attach(this);
}

TIdMessagePart::~TIdMessagePart() {
  // A part deleted directly (not through its collection) must not stay listed there.
  if (FCollection != nullptr) FCollection->Detach(this);
}

// The fields are copied along with the headers because the setters take character set and names
// out of the header text. The link to the collection stays, so a part can be copied from another
// message.
void TIdMessagePart::Assign(const TIdMessagePart& Source) {
  if (&Source == this) return;
  FHeaders.Assign(Source.FHeaders);
  FExtraHeaders.Assign(Source.FExtraHeaders);
  FCharSet = Source.FCharSet;
  FFileName = Source.FFileName;
  FName = Source.FName;
}

std::u16string TIdMessagePart::ContentDisposition() const {
  return FHeaders.Values(u"Content-Disposition");
}
std::u16string TIdMessagePart::ContentType() const {
  return FHeaders.Values(u"Content-Type");
}
std::u16string TIdMessagePart::ContentTransfer() const {
  return FHeaders.Values(u"Content-Transfer-Encoding");
}
std::u16string TIdMessagePart::ContentID() const {
  return FHeaders.Values(u"Content-ID");
}
std::u16string TIdMessagePart::ContentLocation() const {
  return FHeaders.Values(u"Content-Location");
}
std::u16string TIdMessagePart::ContentDescription() const {
  return FHeaders.Values(u"Content-Description");
}

void TIdMessagePart::SetContentDisposition(const std::u16string& AValue) {
  std::u16string fileName;
  std::u16string rest = RemoveHeaderParam(AValue, u"filename", fileName, QuoteMIME);
  if (!fileName.empty()) {
    fileName = DecodeEncodedWords(fileName);
    // A value without a file name leaves the earlier FFileName unchanged; the header itself is
    // replaced in either case.
    if (!fileName.empty()) FFileName = fileName;
  }
  FHeaders.SetValue(u"Content-Disposition", rest);
}

void TIdMessagePart::SetContentType(const std::u16string& AValue) {
  std::u16string charSet;
  std::u16string name;
  std::u16string rest = RemoveHeaderParam(AValue, u"charset", charSet, QuoteMIME);
  // Works on what the first removal left, so both parameters are gone from the stored header.
  // "text/plain; charset=utf-8; name=a" sets FCharSet to "utf-8" and FName to "a".
  rest = RemoveHeaderParam(rest, u"name", name, QuoteMIME);
  if (!charSet.empty()) FCharSet = charSet;
  if (!name.empty()) FName = name;
  FHeaders.SetValue(u"Content-Type", rest);
}

void TIdMessagePart::SetContentTransfer(const std::u16string& AValue) {
  FHeaders.SetValue(u"Content-Transfer-Encoding", AValue);
}
void TIdMessagePart::SetContentID(const std::u16string& AValue) {
  FHeaders.SetValue(u"Content-ID", AValue);
}
void TIdMessagePart::SetContentDescription(const std::u16string& AValue) {
  FHeaders.SetValue(u"Content-Description", AValue);
}
void TIdMessagePart::SetContentLocation(const std::u16string& AValue) {
  FHeaders.SetValue(u"Content-Location", AValue);
}

std::u16string TIdMessagePart::ResolveContentType(const std::u16string& AContentType) const {
  if (!AContentType.empty()) return AContentType;
  const TIdMessage* message = OwnerMessage();
  if (message == nullptr || message->Encoding() != meMIME) return u"";
  // A message was found, so FCollection cannot be null here. With 3 parts, parents 0 to 2 are
  // looked up, while -1 or 3 gives the general default.
  if (FParentPart < 0 || FParentPart >= FCollection->Count()) return u"text/plain";
  const TIdMessagePart* parent = FCollection->GetItem(FParentPart);
  // Inside a digest, a part without a type is by MIME's rules a whole message, not plain text.
  if (HasMediaType(parent->Headers().Values(u"Content-Type"), u"multipart/digest"))
    return u"message/rfc822";
  return u"text/plain";
}

std::u16string TIdMessagePart::GetCharSet(const std::u16string& AHeader) {
  return HeaderParam(AHeader, u"charset", QuoteMIME);
}

int TIdMessagePart::Index() const {
  // Searched on each call instead of stored, so it stays right after other parts are deleted.
  return FCollection == nullptr ? -1 : FCollection->IndexOf(this);
}

TIdMessage* TIdMessagePart::OwnerMessage() const {
  return FCollection == nullptr ? nullptr : FCollection->OwnerMessage();
}

// ---- TIdText ---------------------------------------------------------------------------

TIdText::TIdText(TIdMessageParts* Collection, const TIdStrings* ABody)
    : TIdMessagePart(Collection) {
  // The base constructor has already listed this part. Should the copy throw, the base destructor
  // takes it off the list again.
  if (ABody != nullptr) FBody = *ABody;
}

void TIdText::Assign(const TIdMessagePart& Source) {
  // A source of another kind has no text lines: the present body then stays, and only the common
  // fields are copied below.
  if (auto* text = dynamic_cast<const TIdText*>(&Source); text != nullptr && text != this)
    FBody = text->FBody;
  TIdMessagePart::Assign(Source);
}

void TIdText::SetBody(const TIdStrings& AValue) {
  FBody = AValue;
}

bool TIdText::IsBodyEncodingRequired() const {
  return LinesNeedEncoding(FBody);
}

bool LinesNeedEncoding(const TIdStrings& ALines) {
  return std::any_of(ALines.begin(), ALines.end(), [](const std::u16string& line) {
    // Characters above 127 do not fit 7-bit text: "~" (126) passes, "é" (233) makes the result
    // true. An empty body needs no encoding.
    return std::any_of(line.begin(), line.end(), [](char16_t c) { return c > 127; });
  });
}

}  // namespace quillet
