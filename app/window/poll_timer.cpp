#include "app/window/poll_timer.h"

#include <algorithm>
#include <climits>

namespace quillet::app {

PollTimer::PollTimer(QObject* parent) : timer_(parent) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Fire(); });
}

void PollTimer::SetInterval(uint32_t milliseconds) {
  if (milliseconds == interval_) return;
  interval_ = milliseconds;
  Restart();
}

void PollTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Restart();
}

void PollTimer::SetOnTimer(std::function<void()> handler) {
  on_timer_ = std::move(handler);
  Restart();
}

bool PollTimer::Running() const {
  return enabled_ && on_timer_ && interval_ != 0;
}

std::chrono::milliseconds PollTimer::Remaining() const {
  if (!Running()) return std::chrono::milliseconds(0);
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()),
                  std::chrono::milliseconds(0));
}

void PollTimer::Postpone(std::chrono::milliseconds at_least) {
  if (!Running()) return;
  const Clock::time_point earliest = Clock::now() + at_least;
  if (deadline_ >= earliest) return;
  deadline_ = earliest;
  Arm();
}

void PollTimer::Restart() {
  timer_.stop();
  if (!Running()) return;
  deadline_ = Clock::now() + std::chrono::milliseconds(interval_);
  Arm();
}

// Waits for the deadline in steps that QTimer can take.
void PollTimer::Arm() {
  auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  timer_.start(int(std::clamp<long long>(remaining, 0, INT_MAX)));
}

void PollTimer::Fire() {
  if (!Running()) return;
  Clock::time_point now = Clock::now();
  if (now < deadline_) {
    Arm();
    return;
  }
  // Ticks keep their rhythm from the start; those missed while a handler ran collapse
  // into a single one that comes at once.
  deadline_ += std::chrono::milliseconds(interval_);
  if (deadline_ <= now) deadline_ = now + std::chrono::milliseconds(interval_);
  Arm();
  // A tick that arrives from a nested event loop inside the handler (a modal box) must not
  // start a second run of it.
  if (in_handler_) return;
  in_handler_ = true;
  std::function<void()> handler = on_timer_;
  try {
    handler();
  } catch (...) {
    in_handler_ = false;
    throw;
  }
  in_handler_ = false;
}

}  // namespace quillet::app
