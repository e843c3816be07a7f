/*
 * Builds the address a user signs in at and asks the provider's token and device endpoints for
 * tokens, turning JSON replies into grants or exceptions. Requests go through Post, which adds the
 * client's credentials and reduces the answer to a status, a JSON object and an error code. The
 * calling method then decides which codes mean waiting, a new sign-in or a failure. The client
 * keeps nothing but its settings, so the caller carries the verifier, state, refresh token and
 * device record from one call to the next.
 */
#include "app/oauth/oauth2_client.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "app/oauth/oauth2_errors.h"
#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet::app {

namespace {

using Json = nlohmann::json;

// An absent field and one of another type both come back empty. Without the type test, get would
// throw the JSON library's own exception, which callers expecting OAuth2Error do not catch.
std::string StringField(const Json& json, const char* name) {
  auto it = json.find(name);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t NumberField(const Json& json, const char* name, int64_t fallback) {
  auto it = json.find(name);
  if (it == json.end()) return fallback;
  if (it->is_number_integer()) return it->get<int64_t>();
  // Some providers send numbers as strings.
  if (it->is_string()) {
    // Text without leading digits and values beyond 64 bits make stoll throw, and both end at the
    // fallback: "3600" gives 3600, "soon" gives the fallback.
    try {
      return std::stoll(it->get<std::string>());
    } catch (const std::exception&) {
    }
  }
  return fallback;
}

net::SecretText SecretField(const Json& json, const char* name) {
  return net::SecretText(net::FromUtf8(StringField(json, name)));
}

// Only the access token is required. A missing refresh token stays empty and is left to the
// caller, because a refresh may well omit it while a first sign-in cannot do without it.
TokenGrant GrantFrom(const Json& json) {
  TokenGrant grant;
  grant.access_token = SecretField(json, "access_token");
  grant.refresh_token = SecretField(json, "refresh_token");
  grant.expires_in_seconds = NumberField(json, "expires_in", 0);
  if (grant.access_token.Empty())
    throw OAuth2Error(u"The sign-in server's reply holds no access token");
  return grant;
}

}  // namespace

// An empty error stands for HTTP 200 as well as for a reply without an error code, so callers test
// error alone and need not look at status.
struct OAuth2Client::Reply {
  long status = 0;
  Json json;
  std::string error;        // RFC 6749 5.2 "error", empty on success
  std::string description;  // its "error_description", printable
};

OAuth2Client::OAuth2Client(OAuth2Settings settings) : settings_(std::move(settings)) {}

std::string OAuth2Client::AuthorizeUrl(const std::string& redirect_uri, const std::string& state,
                                       const std::string& code_challenge,
                                       const std::string& login_hint) const {
  FormFields query = {{"response_type", "code"},
                      {"client_id", settings_.client_id},
                      {"redirect_uri", redirect_uri},
                      {"scope", settings_.scope},
                      {"state", state},
                      {"code_challenge", code_challenge},
                      {"code_challenge_method", "S256"}};
  if (!login_hint.empty()) query.emplace_back("login_hint", login_hint);
  if (settings_.ask_offline_access) query.emplace_back("access_type", "offline");
  if (!settings_.prompt.empty()) query.emplace_back("prompt", settings_.prompt);
  // An authorize address that already has a query is continued with "&": "/auth?a=1" becomes
  // "/auth?a=1&response_type=code...". A second "?" would end up inside the value of a.
  const char separator = settings_.authorize_url.find('?') == std::string::npos ? '?' : '&';
  return settings_.authorize_url + separator + FormEncode(query);
}

// Settings are checked before anything is sent, so a gap in them is reported as such and not as a
// refusal. An error code in the reply is returned, not thrown, because for PollDeviceToken some
// codes only mean "ask again".
OAuth2Client::Reply OAuth2Client::Post(const std::string& url, FormFields fields) const {
  if (settings_.client_id.empty())
    throw OAuth2Error(
        u"[OAUTH2] CLIENT_ID is empty: register the program with the provider "
        u"and enter its client ID");
  if (url.empty()) throw OAuth2Error(u"The sign-in server's address is not set in [OAUTH2]");
  fields.emplace_back("client_id", settings_.client_id);
  // A client registered without a secret sends no such field at all; a provider could take an
  // empty one for a wrong secret.
  if (!settings_.client_secret.Empty())
    fields.emplace_back("client_secret",
                        net::ToUtf8(std::u16string(settings_.client_secret.View())));
  const HttpReply http = PostForm(url, fields);
  Reply reply;
  reply.status = http.status;
  // With false as the last argument, malformed text yields a discarded value and no exception. An
  // HTML error page therefore ends in the message below with its HTTP status, and so does valid
  // JSON that is no object, such as an array.
  reply.json = Json::parse(http.body, nullptr, false);
  if (reply.json.is_discarded() || !reply.json.is_object()) {
    throw OAuth2Error(u"The sign-in server answered HTTP " + net::IntToText(http.status) +
                      u" without a usable reply");
  }
  // The code stays as received, since callers compare it with fixed names; Refused cleans it for
  // display. The description only ever goes into messages, so it is cleaned at once.
  reply.error = StringField(reply.json, "error");
  reply.description = ProviderText(StringField(reply.json, "error_description"));
  // A failure status without an error code must not look like success: HTTP 500 with "{}" becomes
  // the error "HTTP 500".
  if (http.status != 200 && reply.error.empty())
    reply.error = "HTTP " + std::to_string(http.status);
  return reply;
}

namespace {

[[noreturn]] void Refused(const std::string& what, const std::string& error,
                          const std::string& description) {
  // The provider does not know the client: the one thing the user can mend is the setting.
  const std::string hint =
      error == "invalid_client"
          ? ": check [OAUTH2] CLIENT_ID (and CLIENT_SECRET) against the provider's registration"
          : "";
  throw OAuth2Error(net::FromUtf8(what + ": " + ProviderText(error) +
                                  (description.empty() ? "" : " (" + description + ")") + hint));
}

}  // namespace

// The redirect_uri has to equal the one given to AuthorizeUrl, and the verifier has to be the one
// whose challenge went out there, or the provider refuses the code.
TokenGrant OAuth2Client::ExchangeCode(const std::string& code, const std::string& code_verifier,
                                      const std::string& redirect_uri) {
  const Reply reply = Post(settings_.token_url, {{"grant_type", "authorization_code"},
                                                 {"code", code},
                                                 {"redirect_uri", redirect_uri},
                                                 {"code_verifier", code_verifier}});
  if (!reply.error.empty()) Refused("The sign-in was refused", reply.error, reply.description);
  return GrantFrom(reply.json);
}

TokenGrant OAuth2Client::Refresh(const net::SecretText& refresh_token) {
  if (refresh_token.Empty()) throw SignInExpiredError(kNotSignedIn);
  const Reply reply = Post(settings_.token_url,
                           {{"grant_type", "refresh_token"},
                            {"refresh_token", net::ToUtf8(std::u16string(refresh_token.View()))}});
  // Tested ahead of the general check, where Refused would raise a plain OAuth2Error and the
  // caller could not tell that only a new sign-in helps.
  if (reply.error == "invalid_grant") throw SignInExpiredError(kSignInExpired);
  if (!reply.error.empty())
    Refused("The access token could not be renewed", reply.error, reply.description);
  return GrantFrom(reply.json);
}

DeviceAuthorization OAuth2Client::StartDeviceAuthorization(const std::string& login_hint) {
  if (settings_.device_url.empty())
    throw OAuth2Error(
        u"This provider has no device sign-in: set [OAUTH2] DEVICE_URL or use "
        u"--sign-in --manual");
  FormFields fields = {{"scope", settings_.scope}};
  if (!login_hint.empty()) fields.emplace_back("login_hint", login_hint);
  const Reply reply = Post(settings_.device_url, std::move(fields));
  if (!reply.error.empty())
    Refused("The device sign-in was refused", reply.error, reply.description);
  DeviceAuthorization device;
  // Kept exactly as received because PollDeviceToken sends it back. The user code and the
  // addresses are shown to the user, so they pass through ProviderText.
  device.device_code = StringField(reply.json, "device_code");
  device.user_code = ProviderText(StringField(reply.json, "user_code"));
  device.verification_uri = StringField(reply.json, "verification_uri");
  if (device.verification_uri.empty())  // Google's older name for it
    device.verification_uri = StringField(reply.json, "verification_url");
  device.verification_uri = ProviderText(device.verification_uri);
  device.verification_uri_complete =
      ProviderText(StringField(reply.json, "verification_uri_complete"));
  // Clamped as 64-bit values before the narrowing to int. A missing interval gives 5, and 0 gives
  // 1, which keeps the caller from polling without a pause; an expires_in of 7200 gives 3600.
  device.interval_seconds = int(std::clamp<int64_t>(NumberField(reply.json, "interval", 5), 1, 60));
  device.expires_in_seconds =
      int(std::clamp<int64_t>(NumberField(reply.json, "expires_in", 600), 1, 3600));
  if (device.device_code.empty() || device.user_code.empty() || device.verification_uri.empty())
    throw OAuth2Error(u"The device sign-in reply lacks its code or address");
  return device;
}

std::optional<TokenGrant> OAuth2Client::PollDeviceToken(DeviceAuthorization& device) {
  const Reply reply =
      Post(settings_.token_url, {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                 {"device_code", device.device_code}});
  if (reply.error == "authorization_pending") return std::nullopt;
  if (reply.error == "slow_down") {
    // Written to the caller's record, so the slower pace lasts for the following polls: 5, then
    // 10, then 15 seconds. The limit of 60 applies only to the provider's first value.
    device.interval_seconds += 5;
    return std::nullopt;
  }
  if (reply.error == "access_denied") throw OAuth2Error(u"The sign-in was declined");
  if (reply.error == "expired_token")
    throw OAuth2Error(u"The code expired before it was entered: run the sign-in again");
  if (!reply.error.empty()) Refused("The sign-in was refused", reply.error, reply.description);
  return GrantFrom(reply.json);
}

}  // namespace quillet::app
