// A console reporter that also keeps the median wall-clock and CPU time of every benchmark,
// so that a program can print throughputs and ratios measured side by side in one run.
// Benchmarks must run with repetitions and millisecond units for the medians to exist.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace quillet::bench {

struct TMedianTimes {
  double real = 0;  // seconds
  double cpu = 0;   // seconds
};

class TMedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& AReports) override {
    ConsoleReporter::ReportRuns(AReports);
    for (const Run& run : AReports) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        // Adjusted times are in the benchmark's unit, milliseconds here.
        FMedians[run.run_name.function_name] = {run.GetAdjustedRealTime() / 1e3,
                                                run.GetAdjustedCPUTime() / 1e3};
      }
    }
  }

  // Zero times when the benchmark did not run (filtered out or failed).
  TMedianTimes Median(const std::string& AFunctionName) const {
    auto it = FMedians.find(AFunctionName);
    return it == FMedians.end() ? TMedianTimes{} : it->second;
  }

 private:
  std::map<std::string, TMedianTimes> FMedians;
};

// Megabytes per second, 0 for a time that was not measured.
inline double Rate(double AMegabytes, double ASeconds) {
  return ASeconds > 0 ? AMegabytes / ASeconds : 0.0;
}

}  // namespace quillet::bench
