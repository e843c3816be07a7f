// Runs the poll cycle on a thread of its own, so that whoever drives it (the window) stays
// responsive: never two cycles at once, at most one follow-up cycle for the ticks that came
// during a cycle, and a stop that ends the running cycle at its next wait on the server.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/cycle/cycle_runner.h"

namespace quillet::app {

class PollWorker {
 public:
  // Told on the worker thread after every cycle: the text of an error that escaped the
  // cycle, or nothing. Whoever is told calls EndSeen() once it has dealt with the end.
  using CycleEnd = std::function<void(const std::string& escaped_error)>;
  // While the worker lives, its stop descriptor is the process-wide one
  // (net/stop_request.h): one worker at a time, as the program has one window.
  PollWorker(CycleRunner& cycle, CycleEnd on_cycle_end);
  // Stops the running cycle and waits for it.
  ~PollWorker();
  PollWorker(const PollWorker&) = delete;
  PollWorker& operator=(const PollWorker&) = delete;

  // The configuration and the observer for the cycles from now on; withdraws an earlier
  // stop. Only while not Busy(). The observer is called on the worker's thread and must
  // outlive the worker.
  void Begin(CycleConfig config, CycleObserver& observer);
  // Starts a cycle, or, while one runs, asks for one more after it.
  void Tick();
  // No further cycle; the running one ends at its next wait on the server.
  void Stop();
  // No further cycle; the running one goes on to its end.
  void CancelFollowUp();
  // A cycle runs or is about to, or the end of one has not been seen yet: so that the
  // driver never sees the worker idle before it has handled the last cycle's end.
  bool Busy() const;
  void EndSeen();

 private:
  void Run();
  void DrainStop();

  CycleRunner& cycle_;
  CycleEnd on_cycle_end_;
  // Touched by the worker only while busy_.
  std::optional<CycleConfig> config_;
  CycleObserver* observer_ = nullptr;
  int stop_fd_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;   // a cycle is asked for
  bool busy_ = false;  // a cycle runs
  int unseen_ends_ = 0;
  bool quit_ = false;
  std::thread thread_;  // last: starts once the members above are ready
};

}  // namespace quillet::app
