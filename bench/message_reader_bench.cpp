// A 20 MB base64 attachment read through the whole message reader over a loopback
// connection (socket, line reader, MIME part decoder, base64 decoder, temporary file),
// against OpenSSL's EVP_DecodeBlock over the same base64 text held in memory. Prints MB/s
// of decoded bytes for both, and for the reader the growth of the peak resident memory while
// it read (peak_growth_MB): the attachment must stream to its file, not pile up in memory.
// QUILLET_BENCH_MB sets the attachment size in MB (default 20).
//
//   build-bench/bench/message_reader_bench [--benchmark_repetitions=N]

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "message/attachment.h"
#include "message/message.h"
#include "message/message_client.h"
#include "message/startup.h"

namespace quillet {
namespace {

size_t DataBytes() {
  static const size_t bytes = [] {
    const char* mb = std::getenv("QUILLET_BENCH_MB");
    return size_t(mb != nullptr ? std::atoi(mb) : 20) * 1000 * 1000;
  }();
  return bytes;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
int64_t StatusKB(const std::string& AField) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(AField + ":", 0) == 0) return std::atoll(line.c_str() + AField.size() + 1);
  }
  return 0;
}

// Starts a new peak: the kernel resets VmHWM to the current resident size.
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct TCorpus {
  std::string base64;  // the attachment's text without line breaks
  std::string wire;    // the whole message as RETR data
};

const TCorpus& Corpus() {
  static const TCorpus corpus = [] {
    TCorpus c;
    std::string data(DataBytes(), '\0');
    std::mt19937 random(7);
    for (char& b : data)
      b = char(random());
    c.wire =
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=big\r\n"
        "\r\n"
        "--big\r\n"
        "Content-Type: application/octet-stream; name=big.igc\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n";
    unsigned char line[80];
    for (size_t i = 0; i < data.size(); i += 57) {
      const int n = EVP_EncodeBlock(line, reinterpret_cast<const unsigned char*>(data.data() + i),
                                    int(std::min<size_t>(57, data.size() - i)));
      c.base64.append(reinterpret_cast<char*>(line), size_t(n));
      c.wire.append(reinterpret_cast<char*>(line), size_t(n));
      c.wire += "\r\n";
    }
    c.wire += "--big--\r\n.\r\n";
    return c;
  }();
  return corpus;
}

// Serves the corpus to every connection it accepts.
class TServer {
 public:
  TServer() {
    FListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(FListener, 4);
    socklen_t len = sizeof(addr);
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    FThread = std::thread([this] {
      for (;;) {
        const int fd = ::accept(FListener, nullptr, nullptr);
        if (fd < 0 || FStop) break;
        const std::string& wire = Corpus().wire;
        size_t sent = 0;
        while (sent < wire.size()) {
          const ssize_t n = ::send(fd, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += size_t(n);
        }
        ::close(fd);
      }
    });
  }
  ~TServer() {
    FStop = true;
    ::shutdown(FListener, SHUT_RDWR);
    ::close(FListener);
    FThread.join();
  }
  uint16_t Port() const { return FPort; }

 private:
  int FListener = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

void BM_EvpDecodeBlock(benchmark::State& state) {
  const std::string& text = Corpus().base64;
  std::string out(text.size() / 4 * 3, '\0');
  for (auto _ : state) {
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DataBytes()));
}

void BM_MessageReader(benchmark::State& state) {
  InitializeQuillet();
  Corpus();
  TServer server;
  TIdMessage msg;
  int64_t peakGrowthKB = 0;
  for (auto _ : state) {
    ResetPeak();
    const int64_t before = StatusKB("VmRSS");
    TIdMessageClient client;
    client.SetHost(u"127.0.0.1");
    client.SetPort(server.Port());
    client.Connect();
    msg.Clear();
    if (client.ReadMessageHeader(msg, u"").empty()) client.ReadMessageBody(msg, u".");
    peakGrowthKB = std::max(peakGrowthKB, StatusKB("VmHWM") - before);
    client.Disconnect(false);
    if (msg.MessageParts().Count() != 1) state.SkipWithError("attachment missing");
  }
  msg.Clear();
  state.counters["peak_growth_MB"] = double(peakGrowthKB) / 1024.0;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(DataBytes()));
}

BENCHMARK(BM_EvpDecodeBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageReader)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillet

BENCHMARK_MAIN();
