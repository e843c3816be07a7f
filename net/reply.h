// Replies of text protocols: a status code and the reply's text lines, parsed from and
// formatted to the lines on the wire. Each protocol supplies its own reply class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/error.h"
#include "net/string_helpers.h"

namespace quillet::net {

class Reply;
class Replies;

QUILLET_DECLARE_EXCEPTION(ReplyError, Error, ErrorKind::kReply);

class RfcReplyError : public ReplyError {
 public:
  RfcReplyError(int error_code, std::u16string message)
      : ReplyError(std::move(message)), error_code_(error_code) {}
  int ErrorCode() const { return error_code_; }

 private:
  int error_code_;
};

// Makes a reply of one class, belonging to collection (or none) and filling empty texts
// from reply_texts (or none). Stands for a reply class.
using ReplyClass = std::unique_ptr<Reply> (*)(Replies* collection, Replies* reply_texts);

template <class ReplyT>
std::unique_ptr<Reply> MakeReply(Replies* collection, Replies* reply_texts) {
  return std::make_unique<ReplyT>(collection, reply_texts);
}

// The reply's text lines joined with CR LF after every line, the message of reply errors.
std::u16string JoinReplyText(const StringList& text);

class Reply {
 public:
  // CreateWithReplyTexts: a reply of collection (none: standing alone) that fills an
  // empty text from reply_texts.
  explicit Reply(Replies* collection = nullptr, Replies* reply_texts = nullptr);
  virtual ~Reply() = default;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // Copies Code (through the validating setter) and Text.
  virtual void Assign(const Reply& source);
  // Code, then a blank and the first text line when there is one.
  virtual std::u16string DisplayName() const;

  const std::u16string& Code() const { return code_; }
  // Unchanged for the same value. Otherwise raises "Reply Code is not valid: %s" when
  // CodeIsAcceptable refuses it and "Reply Code already exists: %s" when another reply of
  // the collection has it; then clears Text and stores the code.
  void SetCode(const std::u16string& value);
  // Code as a decimal integer after trimming blanks; 0 when it is not one.
  int NumericCode() const;
  void SetNumericCode(int value);
  StringList& Text() { return text_; }
  const StringList& Text() const { return text_; }
  void SetText(const StringList& value) { text_ = value; }
  Replies* Collection() const { return collection_; }
  Replies* ReplyTexts() const { return reply_texts_; }

  virtual bool CodeIsAcceptable(const std::u16string& code) const;
  // The reply as lines on the wire (base: none).
  virtual StringList GetFormattedReply() const;
  // Parses the lines of one reply into Code and Text.
  virtual void SetFormattedReply(const StringList& value) = 0;
  // Clears Text and Code.
  virtual void Clear();
  // Whether line is the last line of a reply (base: never).
  virtual bool IsEndMarker(const std::u16string& line) const;
  // Raises this reply as its class's error; does not return.
  [[noreturn]] virtual void RaiseReplyError() const = 0;
  // Whether there is a reply (base: Code is not empty).
  virtual bool ReplyExists() const;
  // Sets the code, then the text (split into lines at line breaks).
  virtual void SetReply(int code, const std::u16string& text);
  virtual void SetReply(const std::u16string& code, const std::u16string& text);

 protected:
  std::u16string code_;
  StringList text_;
  Replies* collection_;
  Replies* reply_texts_;
};

// An owned collection of replies of one class.
class Replies {
 public:
  explicit Replies(net::ReplyClass reply_class);
  Replies(const Replies&) = delete;
  Replies& operator=(const Replies&) = delete;

  // An empty reply.
  Reply& Add();
  // A reply with that code and text; raises, and keeps nothing, when the code is refused.
  Reply& Add(int code, const std::u16string& text);
  Reply& Add(const std::u16string& code, const std::u16string& text);
  // The first reply whose code equals code exactly, skipping ignore; none for an empty
  // code.
  Reply* Find(const std::u16string& code, const Reply* ignore = nullptr) const;
  // Fills an empty text of reply from the reply with the same code.
  void UpdateText(Reply& reply) const;

  int Count() const { return int(items_.size()); }
  Reply& Items(int index) const { return *items_.at(size_t(index)); }
  void Clear() { items_.clear(); }
  net::ReplyClass ReplyClass() const { return reply_class_; }

 private:
  net::ReplyClass reply_class_;
  std::vector<std::unique_ptr<Reply>> items_;
};

// Replies of the three-digit protocols: "250-first" lines continue, "250 last" ends.
class RfcReply : public Reply {
 public:
  using Reply::Reply;

  // From another numeric reply: NumericCode and Text.
  void Assign(const Reply& source) override;
  // 100 to 999, or blank.
  bool CodeIsAcceptable(const std::u16string& code) const override;
  StringList GetFormattedReply() const override;
  void SetFormattedReply(const StringList& value) override;
  // Shorter than four characters, or a blank as the fourth.
  bool IsEndMarker(const std::u16string& line) const override;
  // RfcReplyError with NumericCode and the text.
  [[noreturn]] void RaiseReplyError() const override;
  bool ReplyExists() const override;
};

}  // namespace quillet::net
