// POP3 replies: "+OK", "-ERR" and "+" status lines, with the extended response codes
// of RFC 2449 and RFC 3206 ("-ERR [IN-USE] mailbox locked").
#pragma once

#include <string>

#include "net/reply.h"

namespace quillet::pop3 {

inline constexpr char16_t kStatusOk[] = u"+OK";
inline constexpr char16_t kStatusError[] = u"-ERR";
inline constexpr char16_t kStatusSaslContinue[] = u"+";

// A refused POP3 command. The message is the reply's text, CR LF after every line.
class Pop3ReplyError : public net::ReplyError {
 public:
  // CreateError.
  Pop3ReplyError(std::u16string error_code, std::u16string reply_message,
                 std::u16string enhanced_code)
      : net::ReplyError(std::move(reply_message)),
        error_code_(std::move(error_code)),
        enhanced_code_(std::move(enhanced_code)) {}
  const std::u16string& ErrorCode() const { return error_code_; }
  const std::u16string& EnhancedCode() const { return enhanced_code_; }

 private:
  std::u16string error_code_;
  std::u16string enhanced_code_;
};

QUILLET_DECLARE_EXCEPTION(Pop3ReplyBaseError, net::Error);
QUILLET_DECLARE_EXCEPTION(Pop3InvalidEnhancedCodeError, Pop3ReplyBaseError);

class Pop3Reply : public net::Reply {
 public:
  // Every POP3 reply starts as "+OK" with no text.
  Pop3Reply();

  // One of the three status codes in any letter case, or blank.
  bool CodeIsAcceptable(const std::u16string& code) const override;
  // "+OK-" before every line but the last, "+OK " before the last; a "-ERR" reply puts
  // its extended code and a blank before each line's text.
  net::StringList GetFormattedReply() const;
  // Parses the lines of one reply. A status word outside the three leaves a "-ERR" reply.
  void SetFormattedReply(const net::StringList& value) override;
  // Whether the first line of the last reply parsed began with one of the three status
  // words: a "-ERR" that stands for text without one is no answer to a command.
  bool StatusRecognised() const { return status_recognised_; }
  // A line ends the reply unless its status code is followed by a hyphen.
  bool IsEndMarker(const std::u16string& line) const override;
  // Pop3ReplyError with Code, the text and EnhancedCode.
  [[noreturn]] void RaiseReplyError() const override;

  // The extended code of a "-ERR" reply in square brackets, such as [IN-USE]; empty when
  // there is none.
  const std::u16string& EnhancedCode() const { return enhanced_code_; }
  // Stores the value upper-cased and bracketed; empty clears it. Raises
  // Pop3InvalidEnhancedCodeError "Invalid Enhanced Code: <value>" for a value that is
  // not one of the five extended codes.
  void SetEnhancedCode(const std::u16string& value);

 private:
  std::u16string enhanced_code_;
  bool status_recognised_ = false;
};

}  // namespace quillet::pop3
