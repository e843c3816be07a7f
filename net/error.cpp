/*
 * Builds errors, deriving the UTF-8 text from the message already stored.
 */
#include "net/error.h"

#include "net/text_encoding.h"

namespace quillet::net {

Error::Error(std::u16string message) : message_(std::move(message)), what_(ToUtf8(message_)) {}

}  // namespace quillet::net
