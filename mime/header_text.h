// Where the reader makes text of the bytes a header line, or a "begin" line's file name,
// came in: the one place such bytes become text.
#pragma once

#include <string>
#include <string_view>

namespace quillet::mime {

// As mailers write header text: UTF-8 where the bytes are valid UTF-8 (RFC 6532 allows it,
// Apple Mail names files so), one character a byte (Latin-1) where they are not. Encoded
// words and RFC 2231 values are decoded later, from this text.
std::u16string HeaderText(std::string_view bytes);

}  // namespace quillet::mime
