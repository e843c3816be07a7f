// Replies of text protocols: a status code and the reply's text lines, parsed from and
// formatted to the lines on the wire. Each protocol supplies its own reply class.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/exceptions.h"
#include "net/string_helpers.h"

namespace quillet {

class TIdReply;
class TIdReplies;

QUILLET_DECLARE_EXCEPTION(EIdReplyError, EIdException);

class EIdReplyRFCError : public EIdReplyError {
 public:
  EIdReplyRFCError(int AErrorCode, std::u16string AMessage)
      : EIdReplyError(std::move(AMessage)), FErrorCode(AErrorCode) {}
  int ErrorCode() const { return FErrorCode; }

 private:
  int FErrorCode;
};

// Makes a reply of one class, belonging to ACollection (or none) and filling empty texts
// from AReplyTexts (or none). Stands for a reply class.
using TIdReplyClass = std::unique_ptr<TIdReply> (*)(TIdReplies* ACollection,
                                                    TIdReplies* AReplyTexts);

template <class TReply>
std::unique_ptr<TIdReply> MakeReply(TIdReplies* ACollection, TIdReplies* AReplyTexts) {
  return std::make_unique<TReply>(ACollection, AReplyTexts);
}

// The reply's text lines joined with CR LF after every line, the message of reply errors.
std::u16string JoinReplyText(const TIdStrings& AText);

class TIdReply {
 public:
  // CreateWithReplyTexts: a reply of ACollection (none: standing alone) that fills an
  // empty text from AReplyTexts.
  explicit TIdReply(TIdReplies* ACollection = nullptr, TIdReplies* AReplyTexts = nullptr);
  virtual ~TIdReply() = default;
  TIdReply(const TIdReply&) = delete;
  TIdReply& operator=(const TIdReply&) = delete;

  // Copies Code (through the validating setter) and Text.
  virtual void Assign(const TIdReply& ASource);
  // Code, then a blank and the first text line when there is one.
  virtual std::u16string DisplayName() const;

  const std::u16string& Code() const { return FCode; }
  // Unchanged for the same value. Otherwise raises "Reply Code is not valid: %s" when
  // CodeIsAcceptable refuses it and "Reply Code already exists: %s" when another reply of
  // the collection has it; then clears Text and stores the code.
  void SetCode(const std::u16string& AValue);
  // Code as a decimal integer after trimming blanks; 0 when it is not one.
  int NumericCode() const;
  void SetNumericCode(int AValue);
  TIdStrings& Text() { return FText; }
  const TIdStrings& Text() const { return FText; }
  void SetText(const TIdStrings& AValue) { FText = AValue; }
  TIdReplies* Collection() const { return FCollection; }
  TIdReplies* ReplyTexts() const { return FReplyTexts; }

  virtual bool CodeIsAcceptable(const std::u16string& ACode) const;
  // The reply as lines on the wire (base: none).
  virtual TIdStrings GetFormattedReply() const;
  // Parses the lines of one reply into Code and Text.
  virtual void SetFormattedReply(const TIdStrings& AValue) = 0;
  // Clears Text and Code.
  virtual void Clear();
  // Whether ALine is the last line of a reply (base: never).
  virtual bool IsEndMarker(const std::u16string& ALine) const;
  // Raises this reply as its class's error; does not return.
  [[noreturn]] virtual void RaiseReplyError() const = 0;
  // Whether there is a reply (base: Code is not empty).
  virtual bool ReplyExists() const;
  // Sets the code, then the text (split into lines at line breaks).
  virtual void SetReply(int ACode, const std::u16string& AText);
  virtual void SetReply(const std::u16string& ACode, const std::u16string& AText);

 protected:
  std::u16string FCode;
  TIdStrings FText;
  TIdReplies* FCollection;
  TIdReplies* FReplyTexts;
};

// An owned collection of replies of one class.
class TIdReplies {
 public:
  explicit TIdReplies(TIdReplyClass AReplyClass);
  TIdReplies(const TIdReplies&) = delete;
  TIdReplies& operator=(const TIdReplies&) = delete;

  // An empty reply.
  TIdReply& Add();
  // A reply with that code and text; raises, and keeps nothing, when the code is refused.
  TIdReply& Add(int ACode, const std::u16string& AText);
  TIdReply& Add(const std::u16string& ACode, const std::u16string& AText);
  // The first reply whose code equals ACode exactly, skipping AIgnore; none for an empty
  // code.
  TIdReply* Find(const std::u16string& ACode, const TIdReply* AIgnore = nullptr) const;
  // Fills an empty text of AReply from the reply with the same code.
  void UpdateText(TIdReply& AReply) const;

  int Count() const { return int(FItems.size()); }
  TIdReply& Items(int AIndex) const { return *FItems.at(size_t(AIndex)); }
  void Clear() { FItems.clear(); }
  TIdReplyClass ReplyClass() const { return FReplyClass; }

 private:
  TIdReplyClass FReplyClass;
  std::vector<std::unique_ptr<TIdReply>> FItems;
};

// Replies of the three-digit protocols: "250-first" lines continue, "250 last" ends.
class TIdReplyRFC : public TIdReply {
 public:
  using TIdReply::TIdReply;

  // From another numeric reply: NumericCode and Text.
  void Assign(const TIdReply& ASource) override;
  // 100 to 999, or blank.
  bool CodeIsAcceptable(const std::u16string& ACode) const override;
  TIdStrings GetFormattedReply() const override;
  void SetFormattedReply(const TIdStrings& AValue) override;
  // Shorter than four characters, or a blank as the fourth.
  bool IsEndMarker(const std::u16string& ALine) const override;
  // EIdReplyRFCError with NumericCode and the text.
  [[noreturn]] void RaiseReplyError() const override;
  bool ReplyExists() const override;
};

}  // namespace quillet
