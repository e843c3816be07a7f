// Replies of text protocols: a status code and the reply's text lines, parsed from the lines
// on the wire. Each protocol supplies its own reply class.
#pragma once

#include <memory>
#include <string>

#include "net/error.h"
#include "net/string_helpers.h"

namespace quillet::net {

class Reply;

QUILLET_DECLARE_EXCEPTION(ReplyError, Error, ErrorKind::kReply);

// Makes an empty reply of one class; stands for a reply class.
using ReplyClass = std::unique_ptr<Reply> (*)();

template <class ReplyT>
std::unique_ptr<Reply> MakeReply() {
  return std::make_unique<ReplyT>();
}

// The reply's text lines joined with CR LF after every line, the message of reply errors.
std::u16string JoinReplyText(const StringList& text);

class Reply {
 public:
  Reply() = default;
  virtual ~Reply() = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  const std::u16string& Code() const { return code_; }
  // Unchanged for the same value. Otherwise raises "Reply Code is not valid: %s" when
  // CodeIsAcceptable refuses it; then clears Text and stores the code.
  void SetCode(const std::u16string& value);
  StringList& Text() { return text_; }
  const StringList& Text() const { return text_; }

  virtual bool CodeIsAcceptable(const std::u16string& code) const;
  // Parses the lines of one reply into Code and Text.
  virtual void SetFormattedReply(const StringList& value) = 0;
  // Clears Text and Code.
  void Clear();
  // Whether line is the last line of a reply.
  virtual bool IsEndMarker(const std::u16string& line) const = 0;
  // Raises this reply as its class's error; does not return.
  [[noreturn]] virtual void RaiseReplyError() const = 0;

 protected:
  std::u16string code_;
  StringList text_;
};

}  // namespace quillet::net
