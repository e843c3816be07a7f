// Header values of an outgoing message from text that others chose (a file name, a display
// name): printable ASCII stays as it is, anything else goes into RFC 2047 encoded words, and
// nothing can end the header line or start another.
#pragma once

#include <string>
#include <string_view>

#include "net/error.h"

namespace quillet::app {

QUILLET_DECLARE_EXCEPTION(HeaderInjectionError, net::Error);

// text (UTF-8) as an unstructured header value (Subject): as it is when it is printable
// ASCII and holds no "=?" that a reader would take for an encoded word; else UTF-8 "B"
// encoded words of at most 75 characters, each after the first on a line of its own (folded
// with CR LF and a space), never splitting a character. Control characters (CR and LF among
// them) become "_" first.
std::string UnstructuredHeaderValue(std::string_view text);

// An address header value: "<address>" after the display name, which is written as atoms,
// as a quoted string, or in encoded words when it is not ASCII. Raises
// HeaderInjectionError when address holds a control character or a blank.
std::string AddressHeaderValue(std::u16string_view name, std::string_view address);

// Raises HeaderInjectionError unless every line of the header block ends in CR LF, none is
// empty and none holds a bare CR or LF: the last check before a header block goes out.
void CheckHeaderBlock(std::string_view block);

}  // namespace quillet::app
