// The window's poll timer: a period of up to 2^32-1 ms (QTimer stops at 2^31-1), no ticks
// while the period is 0, and no pile-up of ticks behind a long-running handler.
#pragma once

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>

namespace quillet::app {

class PollTimer {
 public:
  static constexpr uint32_t kDefaultInterval = 10000;

  explicit PollTimer(QObject* parent = nullptr);

  uint32_t Interval() const { return interval_; }
  bool Enabled() const { return enabled_; }
  // Setting a value that the timer already has changes nothing; any other change restarts
  // the count with the full period.
  void SetInterval(uint32_t milliseconds);
  void SetEnabled(bool enabled);
  void SetOnTimer(std::function<void()> handler);
  // Whether ticks will come: enabled, with a handler and a period other than 0.
  bool Running() const;
  // Until the next tick; 0 when none will come.
  std::chrono::milliseconds Remaining() const;
  // The next tick comes no sooner than at_least from now; the ticks after it keep the
  // period from there. Only while Running(); a later tick stays as it is.
  void Postpone(std::chrono::milliseconds at_least);

 private:
  using Clock = std::chrono::steady_clock;

  void Restart();
  void Arm();
  void Fire();

  QTimer timer_;
  uint32_t interval_ = kDefaultInterval;
  bool enabled_ = false;
  bool in_handler_ = false;
  std::function<void()> on_timer_;
  Clock::time_point deadline_;
};

}  // namespace quillet::app
