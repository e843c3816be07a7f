// When the next poll may start: never sooner than the server's login delay, and, without a
// window, later and later while the server refuses the login.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "net/string_helpers.h"

namespace quillet::app {

// The most a server's login delay is taken for: a larger figure is a broken server, and
// polling would all but stop.
inline constexpr std::chrono::seconds kMaxLoginDelay = std::chrono::hours(24);

// The LOGIN-DELAY of a CAPA listing (RFC 2449: "LOGIN-DELAY 900", after a login also
// "LOGIN-DELAY 60 USER"): the seconds the server wants between two logins, at most
// kMaxLoginDelay; nothing when the listing names none, or 0.
std::optional<std::chrono::seconds> LoginDelay(const net::StringList& capabilities);

// The longest the pause after refused logins grows to, unless the period is longer still.
inline constexpr std::chrono::milliseconds kMaxBackOff = std::chrono::hours(1);

// The time from the start of one cycle to the start of the next after refused_logins
// refused logins in a row: the period, doubled for each, at most kMaxBackOff and never
// less than the period.
std::chrono::milliseconds BackedOffPeriod(std::chrono::milliseconds period, int refused_logins);

// How long to wait after a cycle that started elapsed ago: until BackedOffPeriod has passed
// since its start, and at least not_before from now. Zero: the next cycle is due at once.
std::chrono::milliseconds NextPollWait(std::chrono::milliseconds period, int refused_logins,
                                       std::chrono::milliseconds elapsed,
                                       std::optional<std::chrono::seconds> not_before);

// "40 seconds", "4 minutes", "1 hour": a wait as the log says it, rounded up to whole
// seconds, in minutes once it is whole minutes of at least two.
std::u16string WaitText(std::chrono::milliseconds wait);

}  // namespace quillet::app
