// The short texts of the window's status line, apart from the window so that they can be
// checked without one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/cycle/cycle_observer.h"

namespace quillet::app {

// The error that ended a cycle, in one line a user understands at a glance: the cause
// rather than a socket or library error number. The log keeps the full text. certificate
// is what the handshake found wrong with the server's certificate, when it refused one.
std::u16string ErrorSummary(std::u16string_view error, std::u16string_view host,
                            std::optional<CertificateProblem> certificate = std::nullopt);

// "1 flight file saved", "3 flight files saved".
std::u16string FlightsSavedText(int count);
// What a cycle saved: FlightsSavedText, then ", 1 message kept unread" (", 2 messages kept
// unread") when it kept any whole in unread/.
std::u16string CycleSavedText(int flights, int kept_unread);

}  // namespace quillet::app
