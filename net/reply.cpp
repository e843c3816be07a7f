/*
 * Keeps the status code and text lines of protocol replies, and turns the three-digit kind into
 * wire lines and back. Apart from clearing, a code changes through Reply::SetCode, which asks the
 * virtual CodeIsAcceptable and then the owning Replies for a duplicate. Because a changed code
 * empties the text, the methods here set the code first and the text after it. Replies owns its
 * items and can lend their texts to replies that have none.
 */
#include "net/reply.h"

namespace quillet::net {

std::u16string JoinReplyText(const StringList& text) {
  std::u16string result;
  for (const std::u16string& line : text) {
    result += line;
    result += u"\r\n";
  }
  return result;
}

// Text as a list of lines: split at CR LF or a lone LF; an empty text is no line.
static StringList SplitLines(const std::u16string& text) {
  // Each round takes one line: "a\r\nb\n" has its first LF at 2 with a CR at 1, giving "a", then
  // "b" from 3 up to the LF at 4. start is then 5, the size, so the final break adds no empty
  // line.
  StringList lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find(u'\n', start);
    size_t end = lf == std::u16string::npos ? text.size() : lf;
    size_t cut = end > start && text[end - 1] == u'\r' ? end - 1 : end;
    lines.push_back(text.substr(start, cut - start));
    if (lf == std::u16string::npos) break;
    start = lf + 1;
  }
  return lines;
}

Reply::Reply(Replies* collection, Replies* reply_texts)
    : collection_(collection), reply_texts_(reply_texts) {}

void Reply::Assign(const Reply& source) {
  if (&source == this) return;
  SetCode(source.Code());
  text_ = source.Text();
}

std::u16string Reply::DisplayName() const {
  std::u16string name = code_;
  if (!text_.empty()) name += u" " + text_.front();
  return name;
}

// Both checks run before anything changes, so a refused code leaves code and text as they were. An
// empty code is never a duplicate, because Find does not match it.
void Reply::SetCode(const std::u16string& value) {
  if (value == code_) return;
  if (!CodeIsAcceptable(value)) {
    throw Error(u"Reply Code is not valid: " + value);
  }
  if (collection_ != nullptr && collection_->Find(value, this) != nullptr) {
    throw Error(u"Reply Code already exists: " + value);
  }
  text_.clear();
  code_ = value;
}

int Reply::NumericCode() const {
  return TrimmedToInt(code_, 0);
}

void Reply::SetNumericCode(int value) {
  SetCode(IntToText(value));
}

bool Reply::CodeIsAcceptable(const std::u16string& /*code*/) const {
  return true;
}

StringList Reply::GetFormattedReply() const {
  return {};
}

void Reply::Clear() {
  text_.clear();
  code_.clear();
}

bool Reply::IsEndMarker(const std::u16string& /*line*/) const {
  return false;
}

bool Reply::ReplyExists() const {
  return !code_.empty();
}

void Reply::SetReply(int code, const std::u16string& text) {
  SetNumericCode(code);
  text_ = SplitLines(text);
}

void Reply::SetReply(const std::u16string& code, const std::u16string& text) {
  SetCode(code);
  text_ = SplitLines(text);
}

Replies::Replies(net::ReplyClass reply_class) : reply_class_(reply_class) {}

Reply& Replies::Add() {
  items_.push_back(reply_class_(this, nullptr));
  return *items_.back();
}

Reply& Replies::Add(int code, const std::u16string& text) {
  Reply& reply = Add();
  try {
    // The new reply joined the collection before its code was checked, so a refusal has to take it
    // out again; it is still the last item.
    reply.SetReply(code, text);
  } catch (...) {
    items_.pop_back();
    throw;
  }
  return reply;
}

Reply& Replies::Add(const std::u16string& code, const std::u16string& text) {
  Reply& reply = Add();
  try {
    reply.SetReply(code, text);
  } catch (...) {
    items_.pop_back();
    throw;
  }
  return reply;
}

Reply* Replies::Find(const std::u16string& code, const Reply* ignore) const {
  if (code.empty()) return nullptr;
  for (const auto& item : items_) {
    if (item.get() != ignore && item->Code() == code) return item.get();
  }
  return nullptr;
}

void Replies::UpdateText(Reply& reply) const {
  if (!reply.Text().empty()) return;
  // Ignoring reply itself keeps the search from stopping at its own empty entry when it belongs to
  // this collection.
  if (const Reply* source = Find(reply.Code(), &reply)) reply.SetText(source->Text());
}

void RfcReply::Assign(const Reply& source) {
  if (&source == this) return;
  const auto* numeric = dynamic_cast<const RfcReply*>(&source);
  if (numeric == nullptr) {
    Reply::Assign(source);
    return;
  }
  // A reply without a code stays without one rather than turning into the code "0".
  if (numeric->NumericCode() > 0) {
    SetNumericCode(numeric->NumericCode());
  } else {
    SetCode(numeric->Code());
  }
  text_ = numeric->Text();
}

bool RfcReply::CodeIsAcceptable(const std::u16string& code) const {
  if (TrimBlanks(code).empty()) return true;
  int value = TrimmedToInt(code, 0);
  return value >= 100 && value <= 999;
}

StringList RfcReply::GetFormattedReply() const {
  if (NumericCode() < 1) return text_;
  if (text_.empty()) return {code_};
  StringList lines;
  lines.reserve(text_.size());
  for (size_t i = 0; i < text_.size(); ++i) {
    const char16_t* separator = i + 1 < text_.size() ? u"-" : u" ";
    // With code 250 and the texts a and b this yields "250-a" and "250 b"; the blank marks the
    // line that IsEndMarker accepts.
    lines.push_back(code_ + separator + text_[i]);
  }
  return lines;
}

void RfcReply::SetFormattedReply(const StringList& value) {
  Clear();
  if (value.empty()) return;
  // Has to come before the texts are stored, since SetCode clears them. "250-first" gives the code
  // 250 and the text "first"; a bare "250" gives one empty text line. If the code is refused, the
  // reply stays cleared.
  SetCode(TrimBlanks(std::u16string_view(value.front()).substr(0, 3)));
  for (const std::u16string& line : value) {
    text_.push_back(line.size() > 4 ? line.substr(4) : std::u16string());
  }
}

bool RfcReply::IsEndMarker(const std::u16string& line) const {
  return line.size() < 4 || line[3] == u' ';
}

void RfcReply::RaiseReplyError() const {
  throw RfcReplyError(NumericCode(), JoinReplyText(text_));
}

bool RfcReply::ReplyExists() const {
  return NumericCode() >= 1 || !text_.empty();
}

}  // namespace quillet::net
