// What an OAuth 2.0 sign-in or token refresh raises. The texts never hold a token.
#pragma once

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

}  // namespace quillet::app
