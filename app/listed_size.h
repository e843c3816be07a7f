// Whether a retrieved message is the one the listing announced, by its size: a server or a
// proxy that answers RETR with another message must not have that message deleted.
#pragma once

#include <cstdint>

namespace quillet::app {

// Servers count the octets of a message as RETR delivers them (CR LF line breaks, before
// dot-stuffing); some count the stored message instead, which differs by a byte a line or
// by what the server adds on delivery. Beyond these bounds the message is another one.
inline constexpr int64_t kListedSizeSlackOctets = 4096;
inline constexpr int64_t kListedSizeSlackPercent = 10;

// Whether received octets agree with listed ones (negative: the listing gave no size, and
// there is nothing to compare).
bool AgreesWithListing(int64_t received, int64_t listed);

}  // namespace quillet::app
