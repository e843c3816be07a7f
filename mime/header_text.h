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
// HeaderText, but bytes that are not UTF-8 are read in charset (the charset of the part or
// message the header belongs to) when it names a code page that writes ASCII as ASCII and
// defines every byte of them: older mailers write a file name raw in their own code page,
// Windows-1252 or KOI8-R, and it comes out as its sender wrote it. Otherwise Latin-1.
std::u16string HeaderText(std::string_view bytes, std::u16string_view charset);

// Whether the bytes hold 8-bit bytes that are not UTF-8, so that which text they are
// depends on a charset that may be named only further on in their header block.
bool IsCodePageText(std::string_view bytes);

}  // namespace quillet::mime
