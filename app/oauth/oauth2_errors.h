// What an OAuth 2.0 sign-in or token refresh raises. The texts never hold a token.
#pragma once

#include <string>

#include "net/error.h"

namespace quillet::app {

// The provider could not be reached, refused the request or answered something unusable.
QUILLET_DECLARE_EXCEPTION(OAuth2Error, net::Error);
// The refresh token is gone (revoked, expired, consent withdrawn: invalid_grant) or there
// never was one: only a new sign-in helps.
QUILLET_DECLARE_EXCEPTION(SignInExpiredError, OAuth2Error);

inline constexpr char16_t kSignInExpired[] =
    u"Sign-in expired: run quillet --sign-in or press Sign in";
inline constexpr char16_t kNotSignedIn[] = u"Not signed in: run quillet --sign-in or press Sign in";

// The provider's words (an error code, its description, a user code) for a message that
// reaches a terminal or the log: control characters become blanks, and text beyond 300
// characters is cut off ("...").
inline std::string ProviderText(const std::string& text) {
  constexpr size_t kMax = 300;
  std::string out;
  for (unsigned char c : text.substr(0, kMax))
    out += c < 0x20 || c == 0x7F ? ' ' : char(c);
  if (text.size() > kMax) out += "...";
  return out;
}

}  // namespace quillet::app
