// The access token for the next login: kept in memory, renewed with the refresh token when
// there is none yet, when it expires within a minute, and once more when the mail server
// refused it. A rotated refresh token replaces the stored one.
#pragma once

#include <chrono>
#include <functional>

#include "app/oauth/oauth2_client.h"
#include "app/oauth/refresh_token_store.h"
#include "net/secret_text.h"

namespace quillet::app {

class AccessTokenSource {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  AccessTokenSource(OAuth2Client client, RefreshTokenStore store, Clock clock = {});

  // A token valid for at least another minute. Raises SignInExpiredError when the refresh
  // token is missing or refused (invalid_grant), OAuth2Error when the provider cannot be
  // reached or answers otherwise, IniFileError when a rotated token cannot be stored.
  net::SecretText Token();
  // The mail server refused the token: the next Token() renews it.
  void Reject() { access_token_.Clear(); }

  const OAuth2Settings& Settings() const { return client_.Settings(); }
  // How many times the provider was asked for a new access token.
  int Renewals() const { return renewals_; }

 private:
  static constexpr std::chrono::seconds kMargin{60};
  // Providers that do not say how long a token lasts: assume the common hour.
  static constexpr std::chrono::seconds kDefaultLifetime{3600};

  OAuth2Client client_;
  RefreshTokenStore store_;
  Clock clock_;
  net::SecretText access_token_;
  std::chrono::steady_clock::time_point expires_at_{};
  int renewals_ = 0;
};

}  // namespace quillet::app
