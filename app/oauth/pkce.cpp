/*
 * Makes a sign-in's random strings and PKCE challenge: random bytes or a SHA-256 digest pass
 * through one base64url encoder, whose output needs no escaping in a query.
 */
#include "app/oauth/pkce.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdint>
#include <vector>

#include "app/oauth/oauth2_errors.h"

namespace quillet::app {

namespace {

// RFC 4648 base64url without padding: OpenSSL's base64 with two letters swapped.
std::string Base64Url(const uint8_t* data, size_t size) {
  // EVP_EncodeBlock writes 4 characters per started group of 3 bytes, plus a NUL. For 32 bytes
  // that is 4 * 11 + 1 = 45; resize leaves 44, and dropping one "=" leaves 43.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  out.resize(
      size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, int(size))));
  while (!out.empty() && out.back() == '=')
    out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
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
  // Hashes the verifier's characters, not the random bytes behind them, since the text is what the
  // provider receives.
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
