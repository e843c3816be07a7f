// Whether a retrieved message is the one the listing announced, by its size: a server or a
// proxy that answers RETR with another message must not have that message deleted.
#pragma once

#include <cstdint>

namespace quillet::app {

// Dovecot, Courier, Cyrus, popa3d and solid-pop3d list the octets RETR delivers exactly, or
// 2 fewer for a message stored without a final line break. GNU Mailutils lists a new
// message without the X-UIDL header line it adds once UIDL is asked (55 to 57 octets
// fewer), and up to 122 octets off for a message with quoted "From " lines; Microsoft's and
// Google's servers are close but not always exact. A kilobyte and a tenth of the size
// leaves room for all of these, and still tells a message from one twice its size
// (beyond a kilobyte) or from one cut short by more than a tenth.
inline constexpr int64_t kListedSizeSlackOctets = 1024;
inline constexpr int64_t kListedSizeSlackPercent = 10;

// Whether received octets agree with listed ones (negative: the listing gave no size, and
// there is nothing to compare).
bool AgreesWithListing(int64_t received, int64_t listed);

}  // namespace quillet::app
