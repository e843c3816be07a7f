// How the mailbox login works ([SERVER] AUTH) and, for OAuth 2.0, where the provider's
// endpoints are ([OAUTH2]). The presets fill what Microsoft 365 and Google publish for
// desktop programs that read mail over POP3; a club registers its own client ID.
#pragma once

#include <cstdint>
#include <string>

#include "app/config/ini_file.h"
#include "app/config/security_mode.h"
#include "net/secret_text.h"

namespace quillet::app {

enum class AuthMethod { kPassword, kOAuth2 };
enum class OAuth2Provider { kMicrosoft, kGoogle, kCustom };
// Which SASL mechanism carries the token: the server's choice unless MECHANISM says.
enum class BearerMechanism { kAuto, kXOAuth2, kOAuthBearer };

struct OAuth2Settings {
  OAuth2Provider provider = OAuth2Provider::kCustom;
  std::string client_id;
  // Some providers want one from desktop programs too (Google); it is no real secret
  // there, but it is kept like one.
  net::SecretText client_secret;
  std::string tenant;  // Microsoft: "common", "organizations" or the directory's ID
  std::string authorize_url;
  std::string token_url;
  std::string device_url;
  std::string scope;
  BearerMechanism mechanism = BearerMechanism::kAuto;
  // Google hands out a refresh token only when asked for offline access (access_type).
  bool ask_offline_access = false;
  // The sign-in address's prompt; empty: none. An OpenID provider grants offline_access,
  // and so a refresh token, only when consent was asked for.
  std::string prompt;
};

// Where the mailbox is for a provider: filled into the settings when HOST is empty.
struct ServerPreset {
  std::u16string host;
  uint16_t port = 0;
  Security security = Security::kTls;
};

// [SERVER] AUTH: "oauth2" (any case) or else the password.
AuthMethod ReadAuthMethod(const IniFile& ini);

// [OAUTH2] with the provider's preset under it: a key that is set wins over the preset
// (PROMPT also when it is set empty). PROVIDER is microsoft, google or custom (also any
// other or no value).
OAuth2Settings ReadOAuth2Settings(const IniFile& ini);

// The mailbox of microsoft and google; an empty host for custom.
ServerPreset PresetServer(OAuth2Provider provider);

}  // namespace quillet::app
