// Character-set names: the table from registered names and aliases to code pages, the
// text encoding to read a body with, and loading a byte stream into lines of text.
#pragma once

#include <string>
#include <string_view>

#include "mime/header_values.h"
#include "net/stream.h"
#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet::mime {

// 1-based position of the first table entry equal to the name (case ignored), 0 when there
// is none. Only names with a code page are held: the other registered names behave
// exactly like unknown ones everywhere.
int CharsetIndex(std::u16string_view char_set);
// The code page of the name, 0 for an empty or unknown name or one without a code page.
int CodePageForCharset(std::u16string_view char_set);

// The encoding to read text in the charset with: an empty name gives the 8-bit encoding,
// "US-ASCII" (20127) ASCII, "UTF-8" (65001) UTF-8, any other code page the platform's
// encoding for it; whenever there is none, the 8-bit encoding (byte n is character n).
// Always a private instance; never nullptr.
net::TextEncodingPtr EncodingForCharset(std::u16string_view char_set);
// EncodingForCharset of the "charset" parameter of a "Content-Type" value.
net::TextEncodingPtr EncodingForContentType(std::u16string_view content_type,
                                            HeaderQuotingType quote_type);

// Replace strings with the lines of the stream's bytes from its position to its end,
// decoded with EncodingForCharset / EncodingForContentType. A leading byte-order mark of
// that encoding is skipped; lines end at CR, LF or CR LF, a final break adds no empty line
// and a character of code 0 ends the text.
void LoadStringsWithCharset(net::Stream& stream, net::StringList& strings,
                            std::u16string_view char_set);
void LoadStringsWithContentType(net::Stream& stream, net::StringList& strings,
                                std::u16string_view content_type, HeaderQuotingType quote_type);

}  // namespace quillet::mime
