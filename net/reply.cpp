/*
 * Holds a reply's code and text lines together: setting a different code drops the lines, so text
 * must be filled in after the code.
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

void Reply::SetCode(const std::u16string& value) {
  if (value == code_) return;
  if (!CodeIsAcceptable(value)) {
    throw Error(u"Reply Code is not valid: " + value);
  }
  // A refused code has thrown by now, leaving the old code and text intact.
  text_.clear();
  code_ = value;
}

bool Reply::CodeIsAcceptable(const std::u16string& /*code*/) const {
  return true;
}

void Reply::Clear() {
  text_.clear();
  code_.clear();
}

}  // namespace quillet::net
