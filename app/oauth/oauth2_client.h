// The token endpoint and the device endpoint of an OAuth 2.0 provider (RFC 6749, RFC 7636,
// RFC 8628), as a desktop program talks to them. Qt-free: the refresh runs inside the poll
// cycle and in the windowless modes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/oauth/http_form_post.h"
#include "app/config/oauth2_settings.h"
#include "net/secret_text.h"

namespace quillet::app {

struct TokenGrant {
  net::SecretText access_token;
  // Empty when the provider kept the old one (it may hand out a new one on each refresh).
  net::SecretText refresh_token;
  int64_t expires_in_seconds = 0;  // 0 when the reply did not say
};

struct DeviceAuthorization {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;  // empty when the provider gives none
  int interval_seconds = 5;
  int expires_in_seconds = 600;
};

class OAuth2Client {
 public:
  explicit OAuth2Client(OAuth2Settings settings);

  // The address the user signs in at (authorization code flow with PKCE, S256).
  std::string AuthorizeUrl(const std::string& redirect_uri, const std::string& state,
                           const std::string& code_challenge, const std::string& login_hint) const;
  // Raises OAuth2Error when the provider refuses the code or cannot be reached.
  TokenGrant ExchangeCode(const std::string& code, const std::string& code_verifier,
                          const std::string& redirect_uri);
  // Raises SignInExpiredError for invalid_grant (kSignInExpired) and without a refresh token
  // (kNotSignedIn), OAuth2Error
  // for anything else that went wrong.
  TokenGrant Refresh(const net::SecretText& refresh_token);
  // Raises OAuth2Error, also when the provider has no device endpoint.
  DeviceAuthorization StartDeviceAuthorization(const std::string& login_hint);
  // One poll of the token endpoint: the grant once the user has approved, nothing while the
  // approval is pending (after slow_down the device's interval grows by 5 s). Raises
  // OAuth2Error when the user declined, the code expired or the provider refused.
  std::optional<TokenGrant> PollDeviceToken(DeviceAuthorization& device);

  const OAuth2Settings& Settings() const { return settings_; }

 private:
  // Adds client_id (and client_secret when there is one) and POSTs to the token endpoint.
  struct Reply;
  Reply Post(const std::string& url, FormFields fields) const;

  OAuth2Settings settings_;
};

}  // namespace quillet::app
