// Proof Key for Code Exchange (RFC 7636) and the other random strings of a sign-in.
#pragma once

#include <string>

namespace quillet::app {

struct PkcePair {
  std::string verifier;   // 43 characters of base64url from 32 random bytes
  std::string challenge;  // base64url(SHA-256(verifier)), method S256
};

PkcePair MakePkcePair();
std::string S256Challenge(const std::string& verifier);
// bytes random bytes from the system's generator as base64url without padding. Raises
// OAuth2Error when the generator fails.
std::string RandomUrlSafe(size_t bytes);

}  // namespace quillet::app
