// [RECEIPT]: whether each pilot gets a receipt by mail, and the SMTP server that sends it.
// What is not set comes from the mailbox's settings: the user, the password, and with
// AUTH=oauth2 the sign-in and (Microsoft 365, Google) the server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/config/ini_file.h"
#include "app/config/oauth2_settings.h"
#include "app/config/security_mode.h"
#include "net/secret_text.h"

namespace quillet::app {

struct ReceiptSettings {
  bool send = false;  // SEND=1 (or true, yes, on)
  std::u16string host;
  uint16_t port = 0;  // SMTP_PORT, else 465 for tls, 587 for starttls, 25 for none
  Security security = Security::kTls;
  std::u16string user;
  net::SecretText password;
  std::u16string from;  // FROM, else the user name when it is an address
};

inline constexpr char16_t kReceiptSection[] = u"RECEIPT";

// Whether SEND switches receipts on: 1, true, yes or on (any case, blanks ignored).
bool IsOnValue(std::u16string_view text);

// [RECEIPT] over its defaults (only SEND when it is off): the mailbox's user, and its password unless the credential
// store holds one of its own (stored_password) or the file has SMTP_PWD; the provider's
// SMTP server when SMTP_HOST is empty and auth is oauth2.
ReceiptSettings ReadReceiptSettings(const IniFile& ini, std::u16string_view mailbox_user,
                                    const net::SecretText& mailbox_password, AuthMethod auth,
                                    const std::optional<std::u16string>& stored_password);

// Whether address is a bare mail address (local@domain) a receipt may go to or come from:
// printable ASCII with one "@", a local part and a domain, and none of the characters that would end or split a header
// or an SMTP command (blanks, control characters, < > ( ) , ; : \ " [ ]).
bool IsUsableAddress(std::u16string_view address);

// The port a security mode sends on when SMTP_PORT is not set.
uint16_t DefaultSmtpPort(Security security);

// The credential store's key for the SMTP password of a settings file, beside its
// mailbox password's.
std::string SmtpPasswordKey(const std::string& settings_path);

}  // namespace quillet::app
