#include "app/config/oauth2_settings.h"

#include "app/config/receipt_settings.h"
#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet::app {

namespace {

constexpr char16_t kSection[] = u"OAUTH2";

std::string Read(const IniFile& ini, std::u16string_view key) {
  return net::ToUtf8(ini.ReadString(kSection, key, u""));
}

OAuth2Provider ProviderNamed(std::u16string_view name) {
  if (net::SameTextIgnoringCase(name, u"microsoft")) return OAuth2Provider::kMicrosoft;
  if (net::SameTextIgnoringCase(name, u"google")) return OAuth2Provider::kGoogle;
  return OAuth2Provider::kCustom;
}

BearerMechanism MechanismNamed(std::u16string_view name) {
  if (net::SameTextIgnoringCase(name, u"xoauth2")) return BearerMechanism::kXOAuth2;
  if (net::SameTextIgnoringCase(name, u"oauthbearer")) return BearerMechanism::kOAuthBearer;
  return BearerMechanism::kAuto;
}

// Microsoft identity platform v2.0 endpoints and the Exchange Online POP scope, with the
// SMTP one when receipts are sent (asked for only then: a wider grant needs new consent).
void MicrosoftPreset(OAuth2Settings& s, bool sends_receipts) {
  if (s.tenant.empty()) s.tenant = "common";
  const std::string base = "https://login.microsoftonline.com/" + s.tenant + "/oauth2/v2.0/";
  s.authorize_url = base + "authorize";
  s.token_url = base + "token";
  s.device_url = base + "devicecode";
  s.scope = "https://outlook.office.com/POP.AccessAsUser.All offline_access";
  if (sends_receipts) s.scope += " https://outlook.office.com/SMTP.Send";
}

// Google's OAuth 2.0 endpoints and the full mail scope, the one POP3 takes (and SMTP too).
void GooglePreset(OAuth2Settings& s) {
  s.authorize_url = "https://accounts.google.com/o/oauth2/v2/auth";
  s.token_url = "https://oauth2.googleapis.com/token";
  s.device_url = "https://oauth2.googleapis.com/device/code";
  s.scope = "https://mail.google.com/";
  s.ask_offline_access = true;
  s.prompt = "consent";
}

// Any other provider may be an OpenID provider, which drops offline_access unless the user
// was asked for consent; one that is not ignores the parameter (RFC 6749 3.1).
void CustomPreset(OAuth2Settings& s) { s.prompt = "consent"; }

// PROMPT= (set, but empty) asks for no prompt; only a missing key keeps the preset's. A
// value never holds a line break, so one stands for the missing key.
void ReadPrompt(const IniFile& ini, OAuth2Settings& s) {
  constexpr char16_t kMissing[] = u"\n";
  const std::u16string value = ini.ReadString(kSection, u"PROMPT", kMissing);
  if (value != kMissing) s.prompt = net::ToUtf8(value);
}

}  // namespace

AuthMethod ReadAuthMethod(const IniFile& ini) {
  return net::SameTextIgnoringCase(net::TrimBlanks(ini.ReadString(u"SERVER", u"AUTH", u"")),
                                   u"oauth2")
             ? AuthMethod::kOAuth2
             : AuthMethod::kPassword;
}

OAuth2Settings ReadOAuth2Settings(const IniFile& ini) {
  OAuth2Settings s;
  s.provider = ProviderNamed(ini.ReadString(kSection, u"PROVIDER", u""));
  s.tenant = Read(ini, u"TENANT");
  if (s.provider == OAuth2Provider::kMicrosoft)
    MicrosoftPreset(s, IsOnValue(ini.ReadString(kReceiptSection, u"SEND", u"")));
  if (s.provider == OAuth2Provider::kGoogle) GooglePreset(s);
  if (s.provider == OAuth2Provider::kCustom) CustomPreset(s);
  s.client_id = Read(ini, u"CLIENT_ID");
  s.client_secret = ini.ReadSecret(kSection, u"CLIENT_SECRET");
  for (auto [key, field] : {std::pair{u"AUTHORIZE_URL", &s.authorize_url},
                            std::pair{u"TOKEN_URL", &s.token_url},
                            std::pair{u"DEVICE_URL", &s.device_url},
                            std::pair{u"SCOPE", &s.scope}}) {
    std::string value = Read(ini, key);
    if (!value.empty()) *field = std::move(value);
  }
  ReadPrompt(ini, s);
  s.mechanism = MechanismNamed(ini.ReadString(kSection, u"MECHANISM", u""));
  return s;
}

ServerPreset PresetServer(OAuth2Provider provider) {
  switch (provider) {
    case OAuth2Provider::kMicrosoft:
      return {u"outlook.office365.com", 995, Security::kTls};
    case OAuth2Provider::kGoogle:
      return {u"pop.gmail.com", 995, Security::kTls};
    case OAuth2Provider::kCustom:
      break;
  }
  return {};
}

}  // namespace quillet::app
