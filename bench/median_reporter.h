// A console reporter that also keeps the median wall-clock and CPU time of every benchmark,
// so that a program can print throughputs and ratios measured side by side in one run.
// Benchmarks must run with repetitions and millisecond units for the medians to exist.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace quillet::bench {

struct MedianTimes {
  double real = 0;  // seconds
  double cpu = 0;   // seconds
};

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        // Adjusted times are in the benchmark's unit, milliseconds here.
        medians_[run.run_name.function_name] = {run.GetAdjustedRealTime() / 1e3,
                                                run.GetAdjustedCPUTime() / 1e3};
      }
    }
  }

  // Zero times when the benchmark did not run (filtered out or failed).
  MedianTimes Median(const std::string& function_name) const {
    auto it = medians_.find(function_name);
    return it == medians_.end() ? MedianTimes{} : it->second;
  }

 private:
  std::map<std::string, MedianTimes> medians_;
};

// Megabytes per second, 0 for a time that was not measured.
inline double Rate(double megabytes, double seconds) {
  return seconds > 0 ? megabytes / seconds : 0.0;
}

}  // namespace quillet::bench
