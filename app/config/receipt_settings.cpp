/*
 * Turns the [RECEIPT] section into SMTP settings, filling gaps from the mailbox login or the OAuth
 * 2.0 provider. The order in ReadReceiptSettings matters: security is settled before the port,
 * whose default hangs on it, and the user before the sender address, which may be taken from it.
 * Helpers judge a switch value or an address and name the password's entry in the credential
 * store.
 */
#include "app/config/receipt_settings.h"

#include "app/config/credential_store.h"
#include "net/string_helpers.h"

namespace quillet::app {

namespace {

struct SmtpPreset {
  std::u16string host;
  uint16_t port = 0;
  Security security = Security::kTls;
};

// Where Microsoft 365 and Google take mail from programs that sign in with OAuth 2.0.
SmtpPreset PresetSmtp(OAuth2Provider provider) {
  switch (provider) {
    case OAuth2Provider::kMicrosoft:
      return {u"smtp.office365.com", 587, Security::kStartTls};
    case OAuth2Provider::kGoogle:
      return {u"smtp.gmail.com", 465, Security::kTls};
    case OAuth2Provider::kCustom:
      break;
  }
  // The empty host tells the caller that there is no preset.
  return {};
}

std::u16string Read(const IniFile& ini, std::u16string_view key) {
  return ini.ReadString(kReceiptSection, key, u"");
}

}  // namespace

bool IsOnValue(std::u16string_view text) {
  const std::u16string value = net::TrimBlanks(text);
  for (const char16_t* on : {u"1", u"true", u"yes", u"on"}) {
    if (net::SameTextIgnoringCase(value, on)) return true;
  }
  return false;
}

uint16_t DefaultSmtpPort(Security security) {
  switch (security) {
    case Security::kTls:
      return 465;
    case Security::kStartTls:
      return 587;
    case Security::kNone:
      break;
  }
  return 25;
}

ReceiptSettings ReadReceiptSettings(const IniFile& ini, std::u16string_view mailbox_user,
                                    const net::SecretText& mailbox_password, AuthMethod auth,
                                    const std::optional<std::u16string>& stored_password) {
  ReceiptSettings s;
  s.send = IsOnValue(Read(ini, u"SEND"));
  // Without receipts nothing of it is needed, and no further copy of a password is made.
  if (!s.send) return s;
  s.host = net::TrimBlanks(Read(ini, u"SMTP_HOST"));
  const std::u16string security = Read(ini, u"SMTP_SECURITY");
  s.security = net::TrimBlanks(security).empty() ? Security::kTls : SecurityFor(security);
  std::optional<uint16_t> preset_port;
  if (s.host.empty() && auth == AuthMethod::kOAuth2) {
    const SmtpPreset preset = PresetSmtp(ReadOAuth2Settings(ini).provider);
    s.host = preset.host;
    // The preset's security and port go together, and only when SMTP_SECURITY is blank. For
    // Microsoft with SMTP_SECURITY=tls the host is still the preset's, but the port becomes 465,
    // not 587.
    if (!preset.host.empty() && net::TrimBlanks(security).empty()) {
      s.security = preset.security;
      preset_port = preset.port;
    }
  }
  const std::optional<int32_t> port = net::ParseInteger(net::TrimBlanks(Read(ini, u"SMTP_PORT")));
  // A port that is no number or lies outside 1 to 65535 counts as not set, so 70000 gives the
  // preset's port or the mode's default.
  s.port = port && *port >= 1 && *port <= 65535 ? uint16_t(*port)
                                                : preset_port.value_or(DefaultSmtpPort(s.security));
  s.user = Read(ini, u"SMTP_USER");
  if (s.user.empty()) s.user = mailbox_user;
  // A stored password wins here even when it is empty, so a caller that wants the fallbacks must
  // pass none.
  if (stored_password) {
    s.password = *stored_password;
  } else if (net::SecretText file = ini.ReadSecret(kReceiptSection, u"SMTP_PWD"); !file.Empty()) {
    s.password = std::move(file);
  } else {
    s.password = mailbox_password;
  }
  s.from = net::TrimBlanks(Read(ini, u"FROM"));
  if (s.from.empty() && s.user.find(u'@') != std::u16string::npos) s.from = net::TrimBlanks(s.user);
  return s;
}

bool IsUsableAddress(std::u16string_view address) {
  const size_t at = address.find(u'@');
  // The second search starts behind the first "@", so "a@b@c" fails, as do "@club" and "pilot@".
  if (at == std::u16string_view::npos || at == 0 || at + 1 == address.size() ||
      address.find(u'@', at + 1) != std::u16string_view::npos) {
    return false;
  }
  for (char16_t c : address) {
    if (c <= 0x20 || c >= 0x7F) return false;
    if (std::u16string_view(u"<>(),;:\\\"[]").find(c) != std::u16string_view::npos) return false;
  }
  return true;
}

std::string SmtpPasswordKey(const std::string& settings_path) {
  return CredentialKeyFor(settings_path) + "#smtp-password";
}

}  // namespace quillet::app
