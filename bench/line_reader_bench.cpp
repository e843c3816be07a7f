// Line reading throughput: 100 MB of 76-character CRLF lines read with IoHandler::ReadLn
// (text) and IoHandler::ReadLnRFCBytes (bytes, what the message body's hot path uses) from an
// in-memory transport, against a plain memchr line splitter over the same bytes and against
// that splitter when it also makes a string of every line (the floor for any reader that
// returns new strings). Prints MB/s of both readers and the splitter (median of the
// repetitions) and each reader's ratio to the splitter.
//
//   build-bench/bench/line_reader_bench [--benchmark_repetitions=N]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bench/median_reporter.h"
#include "bench/producer_transport.h"
#include "net/io_handler.h"

namespace quillet {
namespace {

constexpr size_t kTotalBytes = 100 * 1000 * 1000;
constexpr size_t kLineLength = 76;

const net::Bytes& SharedCorpus() {
  static const net::Bytes corpus = [] {
    net::Bytes bytes;
    bytes.reserve(kTotalBytes + kLineLength + 2);
    size_t line = 0;
    while (bytes.size() + kLineLength + 2 <= kTotalBytes) {
      for (size_t i = 0; i < kLineLength; ++i) {
        bytes.push_back(uint8_t('A' + (line + i) % 64));  // base64-like text
      }
      bytes.push_back('\r');
      bytes.push_back('\n');
      ++line;
    }
    return bytes;
  }();
  return corpus;
}

size_t CorpusLines() {
  return SharedCorpus().size() / (kLineLength + 2);
}

void BM_ReadLn(benchmark::State& state) {
  const net::Bytes& corpus = SharedCorpus();
  const size_t lines = CorpusLines();
  for (auto _ : state) {
    bench::ProducerTransport io(bench::FromMemory(corpus.data(), corpus.size()));
    io.Open();
    size_t chars = 0;
    for (size_t i = 0; i < lines; ++i)
      chars += io.ReadLn().value().size();
    if (chars != lines * kLineLength) state.SkipWithError("ReadLn returned wrong lines");
    benchmark::DoNotOptimize(chars);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.size()));
}

void BM_ReadLnBytes(benchmark::State& state) {
  const net::Bytes& corpus = SharedCorpus();
  const size_t lines = CorpusLines();
  for (auto _ : state) {
    bench::ProducerTransport io(bench::FromMemory(corpus.data(), corpus.size()));
    io.Open();
    size_t chars = 0;
    bool msg_end = false;
    for (size_t i = 0; i < lines; ++i)
      chars += io.ReadLnRFCBytes(msg_end).size();
    if (chars != lines * kLineLength) state.SkipWithError("ReadLnRFCBytes returned wrong lines");
    benchmark::DoNotOptimize(chars);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.size()));
}

void BM_MemchrSplit(benchmark::State& state) {
  const net::Bytes& corpus = SharedCorpus();
  for (auto _ : state) {
    const uint8_t* p = corpus.data();
    const uint8_t* end = p + corpus.size();
    size_t chars = 0;
    while (p < end) {
      auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', size_t(end - p)));
      if (lf == nullptr) break;
      const uint8_t* line_end = lf > p && lf[-1] == '\r' ? lf - 1 : lf;
      chars += size_t(line_end - p);
      benchmark::DoNotOptimize(p);
      p = lf + 1;
    }
    if (chars != CorpusLines() * kLineLength) state.SkipWithError("splitter lost lines");
    benchmark::DoNotOptimize(chars);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.size()));
}

// The splitter plus what every ReadLn must also do: turn each line into a new string. The
// gap between this and BM_ReadLn is the handler's own cost.
void BM_MemchrSplitToStrings(benchmark::State& state) {
  const net::Bytes& corpus = SharedCorpus();
  const net::TextEncoding& ascii = *net::AsciiEncoding();
  for (auto _ : state) {
    const uint8_t* p = corpus.data();
    const uint8_t* end = p + corpus.size();
    size_t chars = 0;
    while (p < end) {
      auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', size_t(end - p)));
      if (lf == nullptr) break;
      const uint8_t* line_end = lf > p && lf[-1] == '\r' ? lf - 1 : lf;
      std::u16string line;
      ascii.Decode(p, size_t(line_end - p), line);
      chars += line.size();
      p = lf + 1;
    }
    if (chars != CorpusLines() * kLineLength) state.SkipWithError("splitter lost lines");
    benchmark::DoNotOptimize(chars);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.size()));
}

BENCHMARK(BM_ReadLn)->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadLnBytes)
    ->Iterations(1)
    ->Repetitions(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MemchrSplit)
    ->Iterations(1)
    ->Repetitions(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MemchrSplitToStrings)
    ->Iterations(1)
    ->Repetitions(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Prints throughput and the ratio from the medians at the end, by wall-clock time and by CPU
// time (on a loaded machine the CPU figures are the steadier).
class RatioReporter : public bench::MedianReporter {
 public:
  void Finalize() override {
    MedianReporter::Finalize();
    const double mb = double(SharedCorpus().size()) / 1e6;
    const bench::MedianTimes split = Median("BM_MemchrSplit");
    auto rate = [mb](double seconds) { return bench::Rate(mb, seconds); };
    std::printf("\n");
    for (const char* name : {"BM_ReadLn", "BM_ReadLnBytes"}) {
      const bench::MedianTimes reader = Median(name);
      std::printf("%-15s median wall: %5.0f MB/s, memchr splitter %5.0f MB/s, ratio %.3f\n",
                  name + 3, rate(reader.real), rate(split.real),
                  reader.real > 0 ? split.real / reader.real : 0.0);
      std::printf("%-15s median CPU:  %5.0f MB/s, memchr splitter %5.0f MB/s, ratio %.3f\n",
                  name + 3, rate(reader.cpu), rate(split.cpu),
                  reader.cpu > 0 ? split.cpu / reader.cpu : 0.0);
    }
  }
};

}  // namespace
}  // namespace quillet

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quillet::SharedCorpus();  // built once, outside the timings
  quillet::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
