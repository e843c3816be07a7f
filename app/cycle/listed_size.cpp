/*
 * Compares two octet counts within a margin.
 */
#include "app/cycle/listed_size.h"

namespace quillet::app {

bool AgreesWithListing(int64_t received, int64_t listed) {
  if (listed < 0) return true;
  const int64_t difference = received > listed ? received - listed : listed - received;
  // For 10000 listed, the margin is 1024 + 1000 = 2024 either way.
  return difference <= kListedSizeSlackOctets + listed * kListedSizeSlackPercent / 100;
}

}  // namespace quillet::app
