// Base64 decoding throughput: a 20 MB attachment as 76-character lines, decoded line by
// line with Base64LineDecoder into memory, fed the bytes the MIME part decoder hands it,
// against OpenSSL's EVP_DecodeBlock over the same lines.
// Figures are bytes of encoded text per second.
//
//   build-bench/bench/base64_decoder_bench

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "mime/base64_decoder.h"

namespace quillet {
namespace {

constexpr size_t kDecodedBytes = 20 * 1000 * 1000;
constexpr size_t kLineChars = 76;

const std::vector<std::string>& Lines() {
  static const std::vector<std::string> lines = [] {
    std::mt19937 random(42);
    std::vector<unsigned char> data(kDecodedBytes);
    for (auto& b : data)
      b = static_cast<unsigned char>(random());
    std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                            int(data.size()));
    text.resize(size_t(n));
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size(); i += kLineChars)
      out.push_back(text.substr(i, kLineChars));
    return out;
  }();
  return lines;
}

size_t EncodedBytes() {
  size_t total = 0;
  for (const auto& l : Lines())
    total += l.size();
  return total;
}

void BM_EvpDecodeBlock(benchmark::State& state) {
  const auto& lines = Lines();
  std::vector<unsigned char> out(kLineChars);
  for (auto _ : state) {
    for (const auto& l : lines) {
      int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(l.data()),
                              int(l.size()));
      benchmark::DoNotOptimize(n);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(EncodedBytes()));
}

// Decodes every line with Base64LineDecoder into memory, feed giving it one line.
template <class Line, class Feed>
void DecodeLines(benchmark::State& state, const std::vector<Line>& lines, Feed feed) {
  for (auto _ : state) {
    net::MemoryStream out;
    out.SetSize(int64_t(kDecodedBytes));
    out.SetPosition(0);
    mime::Base64LineDecoder decoder;
    decoder.DecodeBegin(out);
    for (const auto& l : lines)
      feed(decoder, l);
    decoder.DecodeEnd();
    benchmark::DoNotOptimize(out.Bytes().data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(EncodedBytes()));
}

void BM_ByteLines(benchmark::State& state) {
  DecodeLines(state, Lines(), [](mime::Decoder& d, const std::string& line) { d.Decode(line); });
}

BENCHMARK(BM_EvpDecodeBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ByteLines)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillet

BENCHMARK_MAIN();
