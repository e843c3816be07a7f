// Message reading throughput: a multipart message with a 20 MB base64 attachment (random
// bytes, 76-character lines, in the dot-stuffed form a POP3 server sends after RETR) read
// through the whole reader, ReadMessageHeader and ReadMessageBody, from an in-memory
// transport into the attachment's temporary file. Beside it, OpenSSL's EVP_DecodeBlock over
// the same base64 lines as the yardstick. Prints MB/s of message text for both (medians)
// and the ratio reader / EVP_DecodeBlock. A third figure reads a 5 MB IGC file sent inline
// in quoted-printable. The decoded file is compared with the original
// bytes once.
//
//   build-bench/bench/message_reader_bench [--benchmark_repetitions=N]
//   build-bench/bench/message_reader_bench --peak-memory [MB]
//
// The second form reads one message with an attachment of MB megabytes (default 100) that
// the transport makes up as it goes, so that nothing but the reader holds memory, and
// prints the peak resident size (VmHWM) before and after; it fails when reading raised the
// peak by more than 16 MB.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "bench/median_reporter.h"
#include "bench/producer_transport.h"
#include "mime/attachment.h"
#include "mime/message.h"
#include "mime/message_reader.h"
#include "mime/startup.h"
#include "net/io_handler.h"
#include "tests/support/file_contents.h"
#include "tests/support/transfer_encoders.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

constexpr size_t kAttachmentBytes = 20 * 1000 * 1000;
constexpr size_t kBytesPerLine = 57;  // 76 base64 characters
constexpr size_t kPeakLimitKiB = 16 * 1024;

const std::string kHeader =
    "From: Anna Pilot <anna@gliding.example>\r\n"
    "To: logs@club.example\r\n"
    "Subject: Flight of the day\r\n"
    "Date: Sat, 1 Aug 2026 18:04:11 +0200\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"==bench==\"\r\n"
    "\r\n"
    "This is a multi-part message in MIME format.\r\n"
    "--==bench==\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "\r\n"
    "The log of today's flight is attached.\r\n"
    "..A line that the server dot-stuffed.\r\n"
    "\r\n"
    "--==bench==\r\n"
    "Content-Type: application/octet-stream; name=\"flight.igc\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename=\"flight.igc\"\r\n"
    "\r\n";
const std::string kTrailer = "--==bench==--\r\n.\r\n";

// Random attachment bytes and their base64 lines, made once outside the timings.
struct Corpus {
  net::Bytes attachment;
  std::string base64;  // the attachment's lines, CR LF after each
  std::string message;
};

const Corpus& SharedCorpus() {
  static const Corpus corpus = [] {
    Corpus c;
    std::mt19937_64 random(20260801);
    c.attachment.resize(kAttachmentBytes);
    for (uint8_t& b : c.attachment)
      b = uint8_t(random());
    c.base64 = test::Base64Lines(c.attachment);
    c.message = kHeader + c.base64 + kTrailer;
    return c;
  }();
  return corpus;
}

// A private folder for the attachment's temporary file, removed at the end.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "quillet-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Reads one message as the POP3 client does after "+OK" to RETR.
void ReadMessage(net::IoHandler& io, mime::Message& msg) {
  io.Open();
  mime::MessageReader reader(io);
  if (reader.ReadMessageHeader(msg, u"").empty()) reader.ReadMessageBody(msg);
}

const mime::AttachmentFile* TheAttachment(const mime::Message& msg) {
  for (int i = 0; i < msg.MessageParts().Count(); ++i) {
    if (auto* file = dynamic_cast<const mime::AttachmentFile*>(msg.MessageParts()[i])) return file;
  }
  return nullptr;
}

// Reads message over and over, as the reader meets it after "+OK" to RETR; the first
// read's attachment must pass whole (given the attachment's name and stored bytes).
void ReadRepeatedly(
    benchmark::State& state, const std::string& message,
    const std::function<bool(const mime::AttachmentFile&, const std::string&)>& whole) {
  TempFolder folder;
  bool checked = false;
  for (auto _ : state) {
    mime::Message msg;
    msg.SetAttachmentTempDirectory(net::FromUtf8(folder.Path().string()));
    bench::ProducerTransport io(bench::FromMemory(message));
    ReadMessage(io, msg);
    state.PauseTiming();
    if (!checked) {
      const mime::AttachmentFile* file = TheAttachment(msg);
      if (file == nullptr || !whole(*file, test::ReadFile(net::ToUtf8(file->StoredPathName())))) {
        state.SkipWithError("the attachment's decoded bytes differ from the original");
        break;
      }
      checked = true;
    }
    msg.Clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(message.size()));
}

void BM_MessageReader(benchmark::State& state) {
  const Corpus& corpus = SharedCorpus();
  ReadRepeatedly(
      state, corpus.message, [&](const mime::AttachmentFile& file, const std::string& bytes) {
        return file.FileName() == u"flight.igc" && bytes.size() == corpus.attachment.size() &&
               std::memcmp(bytes.data(), corpus.attachment.data(), bytes.size()) == 0;
      });
}

// An IGC file sent inline in quoted-printable, as phones send one: fix lines of text, an
// 8-bit pilot's name escaped, every line break a hard one.
struct QuotedPrintableCorpus {
  std::string flight;   // the file's bytes
  std::string message;  // the whole message, dot-stuffed, with its end line
};

const QuotedPrintableCorpus& SharedQuotedPrintableCorpus() {
  static const QuotedPrintableCorpus corpus = [] {
    QuotedPrintableCorpus c;
    std::string encoded = "AXCS001\r\nHFPLTPILOT:M=C3=BCller\r\n";
    c.flight = "AXCS001\r\nHFPLTPILOT:M\xC3\xBCller\r\n";
    for (int i = 0; c.flight.size() < kAttachmentBytes / 4; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "B%06d5206343N00006198WA0058700558\r\n", i % 240000);
      c.flight += line;
      encoded += line;
    }
    c.message = kHeader.substr(0, kHeader.find("--==bench==\r\nContent-Type: application")) +
                "--==bench==\r\nContent-Type: text/plain; charset=utf-8; name=\"phone.igc\"\r\n"
                "Content-Transfer-Encoding: quoted-printable\r\n"
                "Content-Disposition: attachment; filename=\"phone.igc\"\r\n\r\n" +
                encoded + "\r\n" + kTrailer;
    return c;
  }();
  return corpus;
}

// The reader over the quoted-printable message; the file's bytes are checked once (the line
// break that belongs to the closing boundary may or may not be there: the figure is what
// counts here).
void BM_MessageReaderQuotedPrintable(benchmark::State& state) {
  const QuotedPrintableCorpus& corpus = SharedQuotedPrintableCorpus();
  ReadRepeatedly(state, corpus.message, [&](const mime::AttachmentFile&, const std::string& bytes) {
    return bytes.starts_with(corpus.flight);
  });
}

void BM_EVPDecodeBlock(benchmark::State& state) {
  const Corpus& corpus = SharedCorpus();
  net::Bytes out(corpus.attachment.size() + 64);
  for (auto _ : state) {
    const char* p = corpus.base64.data();
    const char* end = p + corpus.base64.size();
    size_t written = 0;
    while (p < end) {
      const char* lf = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
      size_t length = size_t(lf - p) - 1;  // without CR LF
      int n = EVP_DecodeBlock(out.data() + written, reinterpret_cast<const unsigned char*>(p),
                              int(length));
      if (n < 0) break;
      written += size_t(n) - (p[length - 1] == '=') - (p[length - 2] == '=');
      p = lf + 1;
    }
    if (written != corpus.attachment.size() ||
        std::memcmp(out.data(), corpus.attachment.data(), written) != 0) {
      state.SkipWithError("EVP_DecodeBlock gave other bytes");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(corpus.base64.size()));
}

BENCHMARK(BM_MessageReader)
    ->Iterations(1)
    ->Repetitions(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MessageReaderQuotedPrintable)
    ->Iterations(1)
    ->Repetitions(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EVPDecodeBlock)
    ->Iterations(1)
    ->Repetitions(7)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Prints throughput and the ratio from the medians at the end, by wall-clock and by CPU time
// (on a loaded machine the CPU figures are the steadier).
class RatioReporter : public bench::MedianReporter {
 public:
  void Finalize() override {
    MedianReporter::Finalize();
    const double message_mb = double(SharedCorpus().message.size()) / 1e6;
    const double base64_mb = double(SharedCorpus().base64.size()) / 1e6;
    const bench::MedianTimes reader = Median("BM_MessageReader"), evp = Median("BM_EVPDecodeBlock");
    auto print = [&](const char* what, double reader_time, double evp_time) {
      double r = bench::Rate(message_mb, reader_time), e = bench::Rate(base64_mb, evp_time);
      std::printf("median %s: reader %.0f MB/s, EVP_DecodeBlock %.0f MB/s, ratio %.3f\n", what, r,
                  e, e > 0 ? r / e : 0.0);
    };
    std::printf("\n");
    print("wall time", reader.real, evp.real);
    print("CPU time ", reader.cpu, evp.cpu);
  }
};

// Peak resident size of this process so far, in KiB.
long PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The whole message made up line by line as the transport is read, so that only the
// reader's own memory counts.
class MessageGenerator {
 public:
  explicit MessageGenerator(size_t attachment_bytes) : left_(attachment_bytes) {
    pending_ = kHeader;
  }
  size_t Fill(uint8_t* out, size_t length) {
    size_t n = 0;
    while (n < length) {
      if (at_ == pending_.size() && !Refill()) break;
      size_t take = std::min(length - n, pending_.size() - at_);
      std::memcpy(out + n, pending_.data() + at_, take);
      at_ += take;
      n += take;
    }
    return n;
  }
  uint64_t Digest() const { return digest_; }

 private:
  bool Refill() {
    pending_.clear();
    at_ = 0;
    if (left_ == 0) {
      if (done_) return false;
      done_ = true;
      pending_ = kTrailer;
      return true;
    }
    uint8_t bytes[kBytesPerLine];
    size_t n = std::min(kBytesPerLine, left_);
    for (size_t i = 0; i < n; ++i) {
      bytes[i] = uint8_t(random_());
      digest_ = (digest_ ^ bytes[i]) * 1099511628211ull;  // FNV-1a
    }
    left_ -= n;
    pending_ = test::Base64Lines(std::string_view(reinterpret_cast<const char*>(bytes), n));
    return true;
  }

  std::mt19937_64 random_{7};
  std::string pending_;
  size_t at_ = 0;
  size_t left_;
  bool done_ = false;
  uint64_t digest_ = 14695981039346656037ull;
};

uint64_t FileDigest(const std::u16string& path, size_t& size) {
  std::ifstream in(fs::path(net::ToUtf8(path)), std::ios::binary);
  uint64_t digest = 14695981039346656037ull;
  char buffer[1 << 16];
  size = 0;
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i)
      digest = (digest ^ uint8_t(buffer[i])) * 1099511628211ull;
    size += size_t(in.gcount());
  }
  return digest;
}

int PeakMemory(size_t megabytes) {
  mime::InitializeQuillet();
  TempFolder folder;
  mime::Message msg;
  msg.SetAttachmentTempDirectory(net::FromUtf8(folder.Path().string()));
  MessageGenerator generator(megabytes * 1000 * 1000);
  bench::ProducerTransport io(
      [&](uint8_t* out, size_t length) { return generator.Fill(out, length); });
  const long before = PeakRssKiB();
  ReadMessage(io, msg);
  const long after = PeakRssKiB();

  const mime::AttachmentFile* file = TheAttachment(msg);
  size_t size = 0;
  const bool same = file != nullptr &&
                    FileDigest(file->StoredPathName(), size) == generator.Digest() &&
                    size == megabytes * 1000 * 1000;
  std::printf("attachment %zu MB: peak RSS %ld KiB before reading, %ld KiB after (+%ld KiB)%s\n",
              megabytes, before, after, after - before, same ? "" : "; decoded bytes DIFFER");
  if (!same) return 1;
  if (after - before > long(kPeakLimitKiB)) {
    std::printf("reading raised the peak by more than %zu KiB\n", kPeakLimitKiB);
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace quillet

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--peak-memory") == 0) {
    size_t mb = argc >= 3 ? size_t(std::strtoul(argv[2], nullptr, 10)) : 100;
    return quillet::PeakMemory(mb);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quillet::mime::InitializeQuillet();
  quillet::SharedCorpus();  // built once, outside the timings
  quillet::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
