// Saving the flight files of a 2000-message session (files of 2 to 20 KB) three ways:
//   - through the flight folder: every file written to a temporary name, flushed, closed
//     and renamed; the folder flushed once at the end (what the poll cycle does);
//   - the same writes, times and renames with no per-file flush, then one syncfs() of the
//     folder's file system before QUIT;
//   - the same writes and renames with no flush at all (what durability is measured against).
// Run it from a folder on the file system that the flights would go to:
//   build/bench/flight_folder_bench --benchmark_repetitions=5
// syncfs() also writes back every other process's dirty data on that file system, so its
// figure depends on what else runs there.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/storage/file_time.h"
#include "app/storage/flight_folder.h"
#include "bench/median_reporter.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr size_t kMaxFileBytes = 20 * 1024;  // a typical IGC file of a short flight

// 2 to 20 KB, spread evenly over the session.
size_t FileBytes(int index) {
  return 2 * 1024 + size_t(index) * 7919 % (kMaxFileBytes - 2 * 1024 + 1);
}

const std::string& Bytes() {
  static const std::string bytes(kMaxFileBytes, 'B');
  return bytes;
}

std::string FileName(int index) {
  return "f" + std::to_string(index) + ".igc";
}

// Removes the folder and writes everything back outside the timing, so that no variant
// pays for what the one before left dirty.
void CleanUp(const fs::path& dir) {
  fs::remove_all(dir);
  ::sync();
}

fs::path FreshFolder() {
  const fs::path dir = fs::current_path() / ("flight_folder_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void BM_FlightFolder(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path dir = FreshFolder();
    FlightFolder folder(dir.string());
    for (int i = 0; i < kFiles; ++i) {
      folder.Save(
          FileName(i), [i](net::Stream& file) { file.WriteBuffer(Bytes().data(), FileBytes(i)); },
          FileTimeFor(46218.5));
    }
    folder.Sync();
    state.PauseTiming();
    CleanUp(dir);
    state.ResumeTiming();
  }
}

// The flight folder's steps but the flush: exclusive temporary file, write, file time,
// close, rename. False when a step failed.
bool SaveUnflushed(int dir_fd, int index) {
  const int fd = ::openat(dir_fd, ".quillet-bench.part",
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, Bytes().data(), FileBytes(index)) == ssize_t(FileBytes(index));
  struct timespec times[2] = {{0, UTIME_OMIT}, {*FileTimeFor(46218.5), 0}};
  ok = ::futimens(fd, times) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  return ::renameat(dir_fd, ".quillet-bench.part", dir_fd, FileName(index).c_str()) == 0 && ok;
}

void BM_SyncFsOnce(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path dir = FreshFolder();
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < kFiles; ++i) {
      if (!SaveUnflushed(dir_fd, i)) state.SkipWithError("save failed");
    }
    if (::syncfs(dir_fd) != 0) state.SkipWithError("syncfs failed");
    ::close(dir_fd);
    state.PauseTiming();
    CleanUp(dir);
    state.ResumeTiming();
  }
}

void BM_NoFlush(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path dir = FreshFolder();
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < kFiles; ++i) {
      if (!SaveUnflushed(dir_fd, i)) state.SkipWithError("save failed");
    }
    ::close(dir_fd);
    state.PauseTiming();
    ::sync();  // what the run left dirty, outside the timing
    CleanUp(dir);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_FlightFolder)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SyncFsOnce)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoFlush)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillet::app

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quillet::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto per_file = reporter.Median("BM_FlightFolder");
  const auto syncfs = reporter.Median("BM_SyncFsOnce");
  const auto plain = reporter.Median("BM_NoFlush");
  if (plain.real > 0 && syncfs.real > 0) {
    std::printf(
        "2000 files of 2-20 KB (median real time): per-file fsync %.0f ms, one syncfs %.0f ms, "
        "no flush %.0f ms; per-file / syncfs %.1f, per-file / no flush %.1f\n",
        per_file.real * 1e3, syncfs.real * 1e3, plain.real * 1e3, per_file.real / syncfs.real,
        per_file.real / plain.real);
  }
  return 0;
}
