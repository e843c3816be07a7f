// The system's 32-bit millisecond tick counter, which wraps, and elapsed time across a wrap.
#pragma once

#include <cstdint>

namespace quillet::net {

uint32_t Ticks();
// Milliseconds from an old reading to a new one, allowing for one wrap.
uint32_t TicksBetween(uint32_t old_ticks, uint32_t new_ticks);
inline uint32_t TicksSince(uint32_t old_ticks) {
  return TicksBetween(old_ticks, Ticks());
}

// Test hook: while set, Ticks() returns fn() instead of the clock.
using TickSource = uint32_t (*)();
void SetTickSourceForTesting(TickSource fn);

}  // namespace quillet::net
