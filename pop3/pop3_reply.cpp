#include "pop3/pop3_reply.h"

#include <array>

#include "net/string_helpers.h"

namespace quillet::pop3 {

namespace {

// Searched in this order; the code stored is always this form of it.
const net::StringList& StatusCodes() {
  static const net::StringList codes = {kStatusOk, kStatusError, kStatusSaslContinue};
  return codes;
}

constexpr std::array<std::u16string_view, 5> kEnhancedCodes = {u"IN-USE", u"LOGIN-DELAY",
                                                               u"SYS/PERM", u"SYS/TEMP", u"AUTH"};

// 1-based position of the character after the status code, or 0 when the line has no
// delimiter. A leading "-" (of "-ERR") is skipped so that it is not taken for the hyphen
// of a continuation line.
size_t DelimiterPosition(std::u16string_view line) {
  const bool shifted = !line.empty() && line.front() == u'-';
  std::u16string_view rest = shifted ? line.substr(1) : line;
  size_t blank = rest.find(u' ') + 1;  // npos + 1 wraps to 0: none
  size_t hyphen = rest.find(u'-') + 1;
  size_t position;
  if (blank > 0) {
    position = (hyphen > 0 && hyphen < blank) ? hyphen : blank;
  } else if (hyphen > 0) {
    position = hyphen;
  } else {
    return 0;
  }
  return shifted ? position + 1 : position;
}

std::u16string StatusWord(std::u16string_view line, size_t position) {
  return std::u16string(position == 0 ? line : line.substr(0, position - 1));
}

std::u16string LineText(std::u16string_view line, size_t position) {
  return position == 0 || position >= line.size() ? std::u16string()
                                                  : std::u16string(line.substr(position));
}

// What servers actually send is accepted loosely: any letter case, and a code followed by
// more of its own detail ([SYS/TEMP/RETRY]).
bool IsLenientEnhancedCode(std::u16string_view word) {
  if (word.empty()) return true;
  if (word.front() != u'[' || word.back() != u']') return false;
  std::u16string_view inner = word.substr(1, word.find(u']') - 1);
  for (std::u16string_view code : kEnhancedCodes) {
    if (net::StartsWithIgnoringCase(inner, code)) return true;
  }
  return false;
}

}  // namespace

Pop3Reply::Pop3Reply() {
  code_ = kStatusOk;
}

bool Pop3Reply::CodeIsAcceptable(const std::u16string& code) const {
  return net::TrimBlanks(code).empty() || net::IndexInList(code, StatusCodes()) >= 0;
}

net::StringList Pop3Reply::GetFormattedReply() const {
  if (code_.empty()) return text_;
  if (text_.empty()) return {code_};
  const bool with_enhanced = code_ == kStatusError && !enhanced_code_.empty();
  net::StringList lines;
  for (size_t i = 0; i < text_.size(); ++i) {
    std::u16string line = code_ + (i + 1 < text_.size() ? u"-" : u" ");
    if (with_enhanced) line += enhanced_code_ + u" ";
    lines.push_back(line + text_[i]);
  }
  return lines;
}

void Pop3Reply::SetFormattedReply(const net::StringList& value) {
  Clear();
  // An extended code belongs to the reply it came with, never to a later one.
  enhanced_code_.clear();
  status_recognised_ = false;
  if (value.empty()) return;

  bool any_status_word = false;
  for (const std::u16string& line : value) {
    size_t position = DelimiterPosition(line);
    int index = net::IndexInList(StatusWord(line, position), StatusCodes());
    if (index >= 0) {
      any_status_word = true;
      if (&line == &value.front()) {
        code_ = StatusCodes()[size_t(index)];
        status_recognised_ = true;
      }
    }
  }

  for (const std::u16string& line : value) {
    std::u16string text = LineText(line, DelimiterPosition(line));
    if (code_ == kStatusError) {
      size_t blank = text.find(u' ');
      std::u16string word = text.substr(0, blank);
      if (IsLenientEnhancedCode(word)) {
        text.erase(0, blank == std::u16string::npos ? text.size() : blank + 1);
        enhanced_code_ = word;
      }
    }
    text_.push_back(text);
  }
  if (!any_status_word) code_ = kStatusError;
}

bool Pop3Reply::IsEndMarker(const std::u16string& line) const {
  size_t position = DelimiterPosition(line);
  return position == 0 || line[position - 1] != u'-';
}

void Pop3Reply::RaiseReplyError() const {
  throw Pop3ReplyError(code_, net::JoinReplyText(text_), enhanced_code_);
}

void Pop3Reply::SetEnhancedCode(const std::u16string& value) {
  if (value.empty()) {
    enhanced_code_.clear();
    return;
  }
  std::u16string code = net::UpperAscii(value);
  if (code.front() != u'[') code.insert(code.begin(), u'[');
  if (code.back() != u']') code.push_back(u']');
  std::u16string_view inner = std::u16string_view(code).substr(1, code.find(u']') - 1);
  bool known = false;
  for (std::u16string_view candidate : kEnhancedCodes)
    known = known || inner == candidate;
  if (!known) throw Pop3InvalidEnhancedCodeError(u"Invalid Enhanced Code: " + value);
  enhanced_code_ = code;
}

}  // namespace quillet::pop3
