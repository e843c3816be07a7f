/*
 * Supplies millisecond readings from the steady clock, or from a hook while one is set, and the
 * difference between two readings.
 */
#include "net/tick_count.h"

#include <atomic>
#include <chrono>

namespace quillet::net {

static std::atomic<TickSource> g_tick_source{nullptr};

uint32_t Ticks() {
  if (TickSource fn = g_tick_source.load(std::memory_order_relaxed)) return fn();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  // Keeps the low 32 bits, so readings restart at 0 about every 49.7 days.
  return uint32_t(uint64_t(ms.count()));
}

uint32_t TicksBetween(uint32_t old_ticks, uint32_t new_ticks) {
  if (new_ticks >= old_ticks) return new_ticks - old_ticks;
  return (0xFFFFFFFFu - old_ticks) + new_ticks;
}

void SetTickSourceForTesting(TickSource fn) {
  g_tick_source.store(fn, std::memory_order_relaxed);
}

}  // namespace quillet::net
