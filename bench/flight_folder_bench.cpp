// Saving the flight files of a 2000-message session: through the flight folder (every file
// written to a temporary name, flushed, closed and renamed; the folder flushed once at the
// end) against the same writes and renames with no flush at all. The gap is what durability
// costs. Run it from a folder on the file system that the flights would go to:
//   build/bench/flight_folder_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/file_time.h"
#include "app/flight_folder.h"
#include "bench/median_reporter.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr size_t kFileBytes = 20 * 1024;  // a typical IGC file of a short flight

fs::path FreshFolder() {
  const fs::path dir = fs::current_path() / ("flight_folder_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

net::MemoryStream Flight() {
  net::MemoryStream flight;
  const std::string bytes(kFileBytes, 'B');
  flight.WriteBuffer(bytes.data(), bytes.size());
  return flight;
}

void BM_FlightFolder(benchmark::State& state) {
  net::MemoryStream flight = Flight();
  for (auto _ : state) {
    const fs::path dir = FreshFolder();
    FlightFolder folder(dir.string());
    for (int i = 0; i < kFiles; ++i)
      folder.Save("f" + std::to_string(i) + ".igc", flight, FileTimeFor(46218.5));
    folder.Sync();
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}

void BM_NoFlush(benchmark::State& state) {
  const std::string bytes(kFileBytes, 'B');
  for (auto _ : state) {
    const fs::path dir = FreshFolder();
    for (int i = 0; i < kFiles; ++i) {
      const std::string temp = (dir / ".part").string();
      const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
        state.SkipWithError("write failed");
      }
      ::close(fd);
      ::rename(temp.c_str(), (dir / ("f" + std::to_string(i) + ".igc")).c_str());
    }
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_FlightFolder)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoFlush)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillet::app

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quillet::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto flushed = reporter.Median("BM_FlightFolder");
  const auto plain = reporter.Median("BM_NoFlush");
  if (plain.real > 0) {
    std::printf(
        "2000 files of 20 KB: flushed %.0f ms, unflushed %.0f ms (median real time), ratio %.1f\n",
        flushed.real * 1e3, plain.real * 1e3, flushed.real / plain.real);
  }
  return 0;
}
