// How the connection to the mail server is protected, and how the settings file names it.
#pragma once

#include <cstdint>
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
// The mode a settings file asks for, from its SECURITY, SSL and PORT values as written
// (empty when missing). SECURITY decides when it is not empty; else SSL when it is: 0, false,
// no, off (any case) mean none, anything else tls. A file with neither never sends the
// password in the clear: tls, or starttls when PORT is the plain port 110.
Security ResolveSecurity(std::u16string_view security, std::u16string_view ssl,
                         std::u16string_view port);
// The port a connection takes when the settings name none: 995 for tls, else 110.
int32_t DefaultPortFor(Security security);

}  // namespace quillet::app
