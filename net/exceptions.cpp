/*
 * Builds an exception's message and its UTF-8 form from one text.
 */
#include "net/exceptions.h"

#include "net/text_encoding.h"

namespace quillet {

EIdException::EIdException(std::u16string message)
    : FMessage(std::move(message)), FWhat(ToUtf8(FMessage)) {}

}  // namespace quillet
