// POP3 replies: "+OK", "-ERR" and "+" status lines, with the extended response codes
// of RFC 2449 and RFC 3206 ("-ERR [IN-USE] mailbox locked").
#pragma once

#include <string>

#include "net/reply.h"

namespace quillet {

inline constexpr char16_t ST_OK[] = u"+OK";
inline constexpr char16_t ST_ERR[] = u"-ERR";
inline constexpr char16_t ST_SASLCONTINUE[] = u"+";

// A refused POP3 command. The message is the reply's text, CR LF after every line.
class EIdReplyPOP3Error : public EIdReplyError {
 public:
  // CreateError.
  EIdReplyPOP3Error(std::u16string AErrorCode, std::u16string AReplyMessage,
                    std::u16string AEnhancedCode)
      : EIdReplyError(std::move(AReplyMessage)),
        FErrorCode(std::move(AErrorCode)),
        FEnhancedCode(std::move(AEnhancedCode)) {}
  const std::u16string& ErrorCode() const { return FErrorCode; }
  const std::u16string& EnhancedCode() const { return FEnhancedCode; }

 private:
  std::u16string FErrorCode;
  std::u16string FEnhancedCode;
};

QUILLET_DECLARE_EXCEPTION(EIdPOP3ReplyException, EIdException);
QUILLET_DECLARE_EXCEPTION(EIdPOP3ReplyInvalidEnhancedCode, EIdPOP3ReplyException);

class TIdReplyPOP3 : public TIdReply {
 public:
  // CreateWithReplyTexts: every POP3 reply starts as "+OK" with no text.
  explicit TIdReplyPOP3(TIdReplies* ACollection = nullptr, TIdReplies* AReplyTexts = nullptr);

  // From another POP3 reply: the code (validated), the extended code and the text.
  void Assign(const TIdReply& ASource) override;
  // One of the three status codes in any letter case, or blank.
  bool CodeIsAcceptable(const std::u16string& ACode) const override;
  // "+OK-" before every line but the last, "+OK " before the last; a "-ERR" reply puts
  // its extended code and a blank before each line's text.
  TIdStrings GetFormattedReply() const override;
  // Parses the lines of one reply. A status word outside the three leaves a "-ERR" reply.
  void SetFormattedReply(const TIdStrings& AValue) override;
  // A line ends the reply unless its status code is followed by a hyphen.
  bool IsEndMarker(const std::u16string& ALine) const override;
  // EIdReplyPOP3Error with Code, the text and EnhancedCode.
  [[noreturn]] void RaiseReplyError() const override;

  // The extended code of a "-ERR" reply in square brackets, such as [IN-USE]; empty when
  // there is none.
  const std::u16string& EnhancedCode() const { return FEnhancedCode; }
  // Stores the value upper-cased and bracketed; empty clears it. Raises
  // EIdPOP3ReplyInvalidEnhancedCode "Invalid Enhanced Code: <value>" for a value that is
  // not one of the five extended codes.
  void SetEnhancedCode(const std::u16string& AValue);

 private:
  std::u16string FEnhancedCode;
};

}  // namespace quillet
