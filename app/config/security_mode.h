// How the connection to the mail server is protected, and how the settings file names it.
#pragma once

#include <string>
#include <string_view>

namespace quillet::app {

enum class Security {
  kNone,      // in the clear: the password travels unencrypted
  kStartTls,  // in the clear until STLS, logged in only over TLS; never falls back
  kTls,       // TLS from the first byte (implicit TLS)
};

// The mode a SECURITY value names: "none", "starttls" or "tls", case and surrounding blanks
// ignored. Any other value means tls, which never sends the password in the clear.
Security SecurityFor(std::u16string_view text);
// The SECURITY value for the mode.
std::u16string SecurityText(Security security);
// The mode an old SSL value gives, for files without SECURITY: tls unless the value is
// empty (blanks ignored) or one of 0, false, no, off (any case).
Security SecurityForSsl(std::u16string_view text);

}  // namespace quillet::app
