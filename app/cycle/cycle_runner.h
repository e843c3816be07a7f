// One poll cycle, as whoever runs cycles sees it (the window's worker, a test's stand-in).
#pragma once

#include "app/cycle/cycle_config.h"
#include "app/cycle/cycle_observer.h"

namespace quillet::app {

class CycleRunner {
 public:
  virtual ~CycleRunner() = default;
  // Runs one cycle to its end. Errors of the mail exchange are the cycle's own business;
  // nothing is raised to the caller, and what happens is told to observer.
  virtual void Execute(const CycleConfig& config, CycleObserver& observer) = 0;
};

}  // namespace quillet::app
