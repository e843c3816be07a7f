// Text from a message as the activity log may show it: anyone who can send mail chooses
// the header values and file names, and a line break among them would start a forged entry.
#pragma once

#include <string>
#include <string_view>

namespace quillet::app {

// Whether c is a control character (C0, DEL or C1).
bool IsControlCharacter(char16_t c);

// text on one line: CR as "\r", LF as "\n", every other control character as "\xNN"
// (two hex digits), anything else unchanged.
std::u16string LogText(std::u16string_view text);

}  // namespace quillet::app
