#include "net/error.h"

#include "net/text_encoding.h"

namespace quillet::net {

Error::Error(std::u16string message) : message_(std::move(message)), what_(ToUtf8(message_)) {}

void Error::AddContext(std::u16string_view context) {
  // Joined into one line, as the log does, the added line reads as a sentence of its own.
  if (!message_.empty() && message_.back() != u'.') message_ += u'.';
  if (!message_.empty()) message_ += u"\r\n";
  message_ += context;
  what_ = ToUtf8(message_);
}

}  // namespace quillet::net
