#include "net/secret_text.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "net/text_encoding.h"

namespace quillet::net {

void Wipe(void* data, size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void AppendSecretUtf8(std::u16string_view text, std::vector<uint8_t>& out) {
  // A UTF-16 unit takes at most three bytes (a surrogate pair, two units, takes four).
  out.reserve(out.size() + 3 * text.size());
  Utf8TextEncoding().Encode(text, out);
}

SecretText SecretFromUtf8(std::string_view text) {
  std::u16string decoded;
  // On the heap even when short, where it can be wiped: never more units than bytes.
  decoded.reserve(std::max<size_t>(text.size(), 16));
  Utf8TextEncoding().Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), decoded);
  SecretText secret(decoded);
  Wipe(decoded.data(), decoded.capacity() * sizeof(char16_t));
  return secret;
}

}  // namespace quillet::net
