// What a test expects the client to remember of a message, worked out apart from the
// client's own code: the message's header block as TOP n 0 sends it, and the SHA-256
// digest of its header lines.
#pragma once

#include <openssl/sha.h>

#include <string>
#include <string_view>

#include "tests/support/retr_data.h"

namespace quillet::test {

// The header lines of the message, each with CR LF, without the empty line that ends them.
inline std::string HeaderLines(std::string_view message) {
  const size_t end = message.find("\r\n\r\n");
  return std::string(message.substr(0, end == std::string_view::npos ? message.size() : end + 2));
}

// The lower-case hexadecimal SHA-256 digest of the message's header lines.
inline std::string HeaderDigest(std::string_view message) {
  const std::string lines = HeaderLines(message);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(lines.data()), lines.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0F];
  }
  return hex;
}

// The reply to TOP n 0 for the message: "+OK", its header lines, the empty line, ".".
inline std::string TopReply(std::string_view message) {
  return "+OK\r\n" + RetrData(HeaderLines(message) + "\r\n");
}

}  // namespace quillet::test
