#include "app/oauth/access_token_source.h"

namespace quillet::app {

AccessTokenSource::AccessTokenSource(OAuth2Client client, RefreshTokenStore store, Clock clock)
    : client_(std::move(client)), store_(std::move(store)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

net::SecretText AccessTokenSource::Token() {
  const auto now = clock_();
  if (!access_token_.Empty() && now + kMargin < expires_at_) return access_token_;
  access_token_.Clear();
  const net::SecretText refresh_token = store_.Load();
  TokenGrant grant = client_.Refresh(refresh_token);
  ++renewals_;
  if (!grant.refresh_token.Empty() && !(grant.refresh_token == refresh_token))
    store_.Save(grant.refresh_token);
  const std::chrono::seconds lifetime = grant.expires_in_seconds > 0
                                            ? std::chrono::seconds(grant.expires_in_seconds)
                                            : kDefaultLifetime;
  expires_at_ = now + lifetime;
  access_token_ = std::move(grant.access_token);
  return access_token_;
}

}  // namespace quillet::app
