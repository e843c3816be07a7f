#include "app/form_main_timer.h"

#include <algorithm>
#include <climits>

namespace quillet {

TPollTimer::TPollTimer(QObject* parent) : FTimer(parent) {
  FTimer.setSingleShot(true);
  FTimer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&FTimer, &QTimer::timeout, [this] { Fire(); });
}

void TPollTimer::SetInterval(uint32_t milliseconds) {
  if (milliseconds == FInterval) return;
  FInterval = milliseconds;
  Restart();
}

void TPollTimer::SetEnabled(bool enabled) {
  if (enabled == FEnabled) return;
  FEnabled = enabled;
  Restart();
}

void TPollTimer::SetOnTimer(std::function<void()> handler) {
  FOnTimer = std::move(handler);
  Restart();
}

bool TPollTimer::Running() const {
  return FEnabled && FOnTimer && FInterval != 0;
}

void TPollTimer::Restart() {
  FTimer.stop();
  if (!Running()) return;
  FDeadline = Clock::now() + std::chrono::milliseconds(FInterval);
  Arm();
}

// Waits for the deadline in steps that QTimer can take.
void TPollTimer::Arm() {
  auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - Clock::now()).count();
  FTimer.start(int(std::clamp<long long>(remaining, 0, INT_MAX)));
}

void TPollTimer::Fire() {
  if (!Running()) return;
  Clock::time_point now = Clock::now();
  if (now < FDeadline) {
    Arm();
    return;
  }
  // Ticks keep their rhythm from the start; those missed while a handler ran collapse
  // into a single one that comes at once.
  FDeadline += std::chrono::milliseconds(FInterval);
  if (FDeadline <= now) FDeadline = now + std::chrono::milliseconds(FInterval);
  Arm();
  // A tick that arrives from a nested event loop inside the handler (a modal box) must not
  // start a second run of it.
  if (FInHandler) return;
  FInHandler = true;
  std::function<void()> handler = FOnTimer;
  try {
    handler();
  } catch (...) {
    FInHandler = false;
    throw;
  }
  FInHandler = false;
}

}  // namespace quillet
