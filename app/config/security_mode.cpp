/*
 * Translates between the security modes and the words and ports of a settings file.
 * ResolveSecurity ranks the raw values and leaves a SECURITY value to SecurityFor; a misspelt word
 * ends in tls rather than in an open connection.
 */
#include "app/config/security_mode.h"

#include "app/config/deletion_mode.h"
#include "net/string_helpers.h"

namespace quillet::app {

Security SecurityFor(std::u16string_view text) {
  const std::u16string value = net::TrimBlanks(text);
  if (net::SameTextIgnoringCase(value, u"none")) return Security::kNone;
  if (net::SameTextIgnoringCase(value, u"starttls")) return Security::kStartTls;
  return Security::kTls;
}

std::u16string SecurityText(Security security) {
  switch (security) {
    case Security::kNone:
      return u"none";
    case Security::kStartTls:
      return u"starttls";
    case Security::kTls:
      break;
  }
  return u"tls";
}

Security ResolveSecurity(std::u16string_view security, std::u16string_view ssl,
                         std::u16string_view port) {
  // Any SECURITY value that is not blank decides, even an unknown one: SECURITY=abc with SSL=0
  // gives tls.
  if (!net::TrimBlanks(security).empty()) return SecurityFor(security);
  if (!net::TrimBlanks(ssl).empty()) return IsOffValue(ssl) ? Security::kNone : Security::kTls;
  // Port 110 is where a server that offers STLS listens; TLS from the first byte would
  // only fail there.
  return net::TextToIntDef(port, 0) == 110 ? Security::kStartTls : Security::kTls;
}

int32_t DefaultPortFor(Security security) {
  return security == Security::kTls ? 995 : 110;
}

}  // namespace quillet::app
