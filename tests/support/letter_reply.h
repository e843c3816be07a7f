// A one-line reply whose code is its first word, as letter-coded protocols have: the reply
// class of connections in the tests of the connection layer, which knows no protocol.
#pragma once

#include <string>

#include "net/reply.h"
#include "net/string_helpers.h"

namespace quillet::test {

QUILLET_DECLARE_EXCEPTION(LetterReplyError, net::ReplyError);

class LetterReply : public net::Reply {
 public:
  using Reply::Reply;
  void SetFormattedReply(const net::StringList& value) override {
    Clear();
    if (value.empty()) return;
    std::u16string line = value.front();
    SetCode(net::CutAtDelimiter(line, u" "));
    text_.push_back(line);
  }
  bool IsEndMarker(const std::u16string&) const override { return true; }
  [[noreturn]] void RaiseReplyError() const override {
    throw LetterReplyError(net::JoinReplyText(text_));
  }
};

inline constexpr net::ReplyClass kLetterReply = &net::MakeReply<LetterReply>;

}  // namespace quillet::test
