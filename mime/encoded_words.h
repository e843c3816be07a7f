// RFC 2047 encoded words (=?charset?encoding?data?=) in header texts such as "Subject",
// display names and attachment file names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/text_encoding.h"

namespace quillet::mime {

// The text with its encoded words replaced by their decoded text. Adjacent encoded words
// are joined without the whitespace between them; a word that cannot be decoded stays as
// written. Needs the header coders registered (RegisterHeaderCoders). Never raises.
std::u16string DecodeEncodedWords(std::u16string_view text);

// The bytes of an encoded word's data for the encoding letter "Q", "B" or "8" (case
// ignored); nothing for any other letter.
std::optional<net::Bytes> DecodeWordData(std::u16string_view encoding, std::u16string_view data);

}  // namespace quillet::mime
