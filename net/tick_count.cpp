#include "net/tick_count.h"

#include <atomic>
#include <chrono>

namespace quillet {

static std::atomic<TickSource> gTickSource{nullptr};

uint32_t Ticks() {
  if (TickSource fn = gTickSource.load(std::memory_order_relaxed)) return fn();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return uint32_t(uint64_t(ms.count()));
}

uint32_t TicksBetween(uint32_t oldTicks, uint32_t newTicks) {
  if (newTicks >= oldTicks) return newTicks - oldTicks;
  return (0xFFFFFFFFu - oldTicks) + newTicks;
}

void SetTickSourceForTesting(TickSource fn) { gTickSource.store(fn, std::memory_order_relaxed); }

}  // namespace quillet
