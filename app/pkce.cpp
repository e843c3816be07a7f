/*
 * Makes a sign-in's random strings and its PKCE challenge, both written as unpadded base64url by a
 * small bitwise encoder.
 */
#include "app/pkce.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdint>
#include <vector>

#include "app/oauth2_errors.h"

namespace quillet::app {

namespace {

std::string Base64Url(const uint8_t* data, size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < size; ++i) {
    // Bits already written move up and fall off the top of the 32-bit value, which is harmless:
    // fewer than 6 are pending between bytes, and the mask picks out 6.
    bits = (bits << 8) | data[i];
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 0x3F];
    }
  }
  // Leftover bits are filled with zeros on the right. The single byte 0xFF gives "_" for its first
  // 6 bits, then 110000 = 48, "w".
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3F];
  return out;
}

}  // namespace

std::string RandomUrlSafe(size_t bytes) {
  std::vector<uint8_t> random(bytes);
  if (RAND_bytes(random.data(), int(random.size())) != 1)
    throw OAuth2Error(u"The system's random number generator failed");
  return Base64Url(random.data(), random.size());
}

std::string S256Challenge(const std::string& verifier) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(verifier.data()), verifier.size(), digest);
  return Base64Url(digest, sizeof digest);
}

PkcePair MakePkcePair() {
  PkcePair pair;
  pair.verifier = RandomUrlSafe(32);
  pair.challenge = S256Challenge(pair.verifier);
  return pair;
}

}  // namespace quillet::app
