#include "net/reply.h"

namespace quillet {

std::u16string JoinReplyText(const TIdStrings& AText) {
  std::u16string result;
  for (const std::u16string& line : AText) {
    result += line;
    result += u"\r\n";
  }
  return result;
}

// Text as a list of lines: split at CR LF or a lone LF; an empty text is no line.
static TIdStrings SplitLines(const std::u16string& AText) {
  TIdStrings lines;
  size_t start = 0;
  while (start < AText.size()) {
    size_t lf = AText.find(u'\n', start);
    size_t end = lf == std::u16string::npos ? AText.size() : lf;
    size_t cut = end > start && AText[end - 1] == u'\r' ? end - 1 : end;
    lines.push_back(AText.substr(start, cut - start));
    if (lf == std::u16string::npos) break;
    start = lf + 1;
  }
  return lines;
}

TIdReply::TIdReply(TIdReplies* ACollection, TIdReplies* AReplyTexts)
    : FCollection(ACollection), FReplyTexts(AReplyTexts) {}

void TIdReply::Assign(const TIdReply& ASource) {
  if (&ASource == this) return;
  SetCode(ASource.Code());
  FText = ASource.Text();
}

std::u16string TIdReply::DisplayName() const {
  std::u16string name = FCode;
  if (!FText.empty()) name += u" " + FText.front();
  return name;
}

void TIdReply::SetCode(const std::u16string& AValue) {
  if (AValue == FCode) return;
  if (!CodeIsAcceptable(AValue)) {
    throw EIdException(u"Reply Code is not valid: " + AValue);
  }
  if (FCollection != nullptr && FCollection->Find(AValue, this) != nullptr) {
    throw EIdException(u"Reply Code already exists: " + AValue);
  }
  FText.clear();
  FCode = AValue;
}

int TIdReply::NumericCode() const {
  return TrimmedToInt(FCode, 0);
}

void TIdReply::SetNumericCode(int AValue) {
  SetCode(IntToText(AValue));
}

bool TIdReply::CodeIsAcceptable(const std::u16string& /*ACode*/) const {
  return true;
}

TIdStrings TIdReply::GetFormattedReply() const {
  return {};
}

void TIdReply::Clear() {
  FText.clear();
  FCode.clear();
}

bool TIdReply::IsEndMarker(const std::u16string& /*ALine*/) const {
  return false;
}

bool TIdReply::ReplyExists() const {
  return !FCode.empty();
}

void TIdReply::SetReply(int ACode, const std::u16string& AText) {
  SetNumericCode(ACode);
  FText = SplitLines(AText);
}

void TIdReply::SetReply(const std::u16string& ACode, const std::u16string& AText) {
  SetCode(ACode);
  FText = SplitLines(AText);
}

TIdReplies::TIdReplies(TIdReplyClass AReplyClass) : FReplyClass(AReplyClass) {}

TIdReply& TIdReplies::Add() {
  FItems.push_back(FReplyClass(this, nullptr));
  return *FItems.back();
}

TIdReply& TIdReplies::Add(int ACode, const std::u16string& AText) {
  TIdReply& reply = Add();
  try {
    reply.SetReply(ACode, AText);
  } catch (...) {
    FItems.pop_back();
    throw;
  }
  return reply;
}

TIdReply& TIdReplies::Add(const std::u16string& ACode, const std::u16string& AText) {
  TIdReply& reply = Add();
  try {
    reply.SetReply(ACode, AText);
  } catch (...) {
    FItems.pop_back();
    throw;
  }
  return reply;
}

TIdReply* TIdReplies::Find(const std::u16string& ACode, const TIdReply* AIgnore) const {
  if (ACode.empty()) return nullptr;
  for (const auto& item : FItems) {
    if (item.get() != AIgnore && item->Code() == ACode) return item.get();
  }
  return nullptr;
}

void TIdReplies::UpdateText(TIdReply& AReply) const {
  if (!AReply.Text().empty()) return;
  if (const TIdReply* source = Find(AReply.Code(), &AReply)) AReply.SetText(source->Text());
}

void TIdReplyRFC::Assign(const TIdReply& ASource) {
  if (&ASource == this) return;
  const auto* numeric = dynamic_cast<const TIdReplyRFC*>(&ASource);
  if (numeric == nullptr) {
    TIdReply::Assign(ASource);
    return;
  }
  // A reply without a code stays without one rather than turning into the code "0".
  if (numeric->NumericCode() > 0) {
    SetNumericCode(numeric->NumericCode());
  } else {
    SetCode(numeric->Code());
  }
  FText = numeric->Text();
}

bool TIdReplyRFC::CodeIsAcceptable(const std::u16string& ACode) const {
  if (TrimBlanks(ACode).empty()) return true;
  int value = TrimmedToInt(ACode, 0);
  return value >= 100 && value <= 999;
}

TIdStrings TIdReplyRFC::GetFormattedReply() const {
  if (NumericCode() < 1) return FText;
  if (FText.empty()) return {FCode};
  TIdStrings lines;
  lines.reserve(FText.size());
  for (size_t i = 0; i < FText.size(); ++i) {
    const char16_t* separator = i + 1 < FText.size() ? u"-" : u" ";
    lines.push_back(FCode + separator + FText[i]);
  }
  return lines;
}

void TIdReplyRFC::SetFormattedReply(const TIdStrings& AValue) {
  Clear();
  if (AValue.empty()) return;
  SetCode(TrimBlanks(std::u16string_view(AValue.front()).substr(0, 3)));
  for (const std::u16string& line : AValue) {
    FText.push_back(line.size() > 4 ? line.substr(4) : std::u16string());
  }
}

bool TIdReplyRFC::IsEndMarker(const std::u16string& ALine) const {
  return ALine.size() < 4 || ALine[3] == u' ';
}

void TIdReplyRFC::RaiseReplyError() const {
  throw EIdReplyRFCError(NumericCode(), JoinReplyText(FText));
}

bool TIdReplyRFC::ReplyExists() const {
  return NumericCode() >= 1 || !FText.empty();
}

}  // namespace quillet
