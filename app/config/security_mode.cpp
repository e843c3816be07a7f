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

Security SecurityForSsl(std::u16string_view text) {
  return net::TrimBlanks(text).empty() || IsOffValue(text) ? Security::kNone : Security::kTls;
}

}  // namespace quillet::app
