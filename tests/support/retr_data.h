// A message in the form a POP3 server sends it after "+OK" to RETR.
#pragma once

#include <string>
#include <string_view>

namespace quillet::test {

// The message as RETR data: split into lines at CR LF only (lone CR and LF bytes of 8-bit
// parts stay inside their lines), every line sent with CR LF, a line that starts with "."
// given another "." (dot-stuffing), then the terminating "." line.
inline std::string RetrData(std::string_view message) {
  std::string out;
  size_t start = 0;
  while (start < message.size()) {
    size_t end = message.find("\r\n", start);
    if (end == std::string_view::npos) end = message.size();
    if (message[start] == '.') out += '.';
    out.append(message.substr(start, end - start));
    out += "\r\n";
    start = end + 2;
  }
  return out + ".\r\n";
}

// The text with every line ending in CR LF: a line feed without a CR before it gets one.
inline std::string WithCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace quillet::test
