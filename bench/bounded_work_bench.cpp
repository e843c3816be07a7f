// Work done on hostile input: each input is fed through the real POP3 client (RETR into the
// message reader, or CAPA) from an in-memory transport that makes the bytes up as it goes,
// so that nothing but the client holds memory. Every run is a forked child; the parent
// prints the child's peak resident size (ru_maxrss) and CPU time, at half and at full size,
// so that growth shows. The child also reports how the read ended and whether the line
// after the reply is the server's next one (the stream stayed in step).
//
//   build-bench/bench/bounded_work_bench [--only NAME]

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/producer_transport.h"
#include "mime/message.h"
#include "mime/startup.h"
#include "pop3/pop3_client.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// head, then unit(0) ... unit(count - 1), then tail, handed out in the reads the transport
// asks for. Only the unit being handed out is held.
bench::ProducerTransport::Producer Generate(std::string head,
                                            std::function<std::string(size_t)> unit, size_t count,
                                            std::string tail) {
  struct State {
    std::string pending;
    size_t at = 0;
    size_t next_unit = 0;
    bool tail_given = false;
  };
  auto state = std::make_shared<State>();
  state->pending = std::move(head);
  return [=](uint8_t* out, size_t length) -> size_t {
    size_t written = 0;
    while (written < length) {
      if (state->at == state->pending.size()) {
        state->at = 0;
        if (state->next_unit < count) {
          state->pending = unit(state->next_unit++);
        } else if (!state->tail_given) {
          state->pending = tail;
          state->tail_given = true;
        } else {
          break;
        }
      }
      const size_t n = std::min(length - written, state->pending.size() - state->at);
      std::memcpy(out + written, state->pending.data() + state->at, n);
      state->at += n;
      written += n;
    }
    return written;
  };
}

constexpr char kNextReply[] = "+OK next\r\n";

// What the client reads the input as.
enum class Read {
  kRetrieve,        // a retrieved message
  kListedRetrieve,  // LIST (message 1 of 1000 octets), then the retrieved message
  kCapa,            // a CAPA listing
  kGreeting,        // a greeting
  kDelete,          // the reply to DELE
};

struct Input {
  const char* name;
  const char* unit_name;
  size_t full;  // units at full size
  Read read;
  std::function<bench::ProducerTransport::Producer(size_t count)> make;
};

std::string Boundary(size_t i) {
  std::string boundary = "b";
  boundary += std::to_string(i);
  return boundary;
}

std::vector<Input> Inputs() {
  const std::string end = std::string(".\r\n") + kNextReply;
  return {
      {"text body of one-character lines", "MB", 20, Read::kRetrieve,
       [end](size_t mb) {
         return Generate(
             "+OK\r\nSubject: lines\r\n\r\n", [](size_t) { return std::string("a\r\n"); },
             mb * 1000 * 1000 / 3, end);
       }},
      {"header continuation lines", "k lines", 400, Read::kRetrieve,
       [end](size_t k) {
         return Generate(
             "+OK\r\nSubject: folded\r\n", [](size_t) { return std::string(" x\r\n"); }, k * 1000,
             "\r\nbody\r\n" + end);
       }},
      {"MIME nesting depth", "k levels", 40, Read::kRetrieve,
       [end](size_t k) {
         return Generate(
             "+OK\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n",
             [](size_t i) {
               return "--" + Boundary(i) +
                      "\r\nContent-Type: multipart/mixed; boundary=" + Boundary(i + 1) + "\r\n\r\n";
             },
             k * 1000, "text\r\n" + end);
       }},
      {"parts", "k parts", 20, Read::kRetrieve,
       [end](size_t k) {
         return Generate(
             "+OK\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n",
             [](size_t i) {
               return "--b\r\nContent-Type: application/octet-stream; name=p" + std::to_string(i) +
                      ".bin\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n";
             },
             k * 1000, "--b--\r\n" + end);
       }},
      // The largest inputs the limits let through: an IGC file sent inline as text, and
      // as many parts as a message may have.
      {"inline text flight, within limits", "MB", 4, Read::kRetrieve,
       [end](size_t mb) {
         return Generate(
             "+OK\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
             "--b\r\nContent-Type: text/plain; name=inline.igc\r\n\r\n",
             [](size_t) { return std::string("B1604114807123N01234567EA0123401234\r\n"); },
             mb * 1000 * 1000 / 37, "--b--\r\n" + end);
       }},
      {"parts, within limits", "parts", 1000, Read::kRetrieve,
       [end](size_t count) {
         return Generate(
             "+OK\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n",
             [](size_t i) {
               return "--b\r\nContent-Type: application/octet-stream; name=p" + std::to_string(i) +
                      ".bin\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n";
             },
             count, "--b--\r\n" + end);
       }},
      {"CAPA listing", "MB", 200, Read::kCapa,
       [end](size_t mb) {
         return Generate(
             "+OK\r\n", [](size_t) { return std::string("X-CAPABILITY-LINE-OF-32-BYTES\r\n"); },
             mb * 1000 * 1000 / 32, end);
       }},
      // Messages that go on long past what the listing said, at full speed.
      {"header line without end, listed 1000", "MB", 200, Read::kListedRetrieve,
       [end](size_t mb) {
         return Generate(
             "+OK\r\nSubject: ", [](size_t) { return std::string(1000, 'A'); }, mb * 1000,
             "\r\n\r\n" + end);
       }},
      {"attachment without end, listed 1000", "MB", 200, Read::kListedRetrieve,
       [end](size_t mb) {
         return Generate(
             "+OK\r\nMIME-Version: 1.0\r\n"
             "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
             "Content-Type: application/octet-stream; name=x.igc\r\n"
             "Content-Transfer-Encoding: base64\r\n\r\n",
             [](size_t) { return std::string(76, 'Q') + "\r\n"; }, mb * 1000 * 1000 / 78,
             "--b--\r\n" + end);
       }},
      // Replies of continuation lines ("+OK-", then "x-" lines) that go on.
      {"greeting continuation lines", "MB", 40, Read::kGreeting,
       [](size_t mb) {
         return Generate(
             "+OK-hello\r\n", [](size_t) { return "x-" + std::string(62, 'a') + "\r\n"; },
             mb * 1000 * 1000 / 66, std::string("+OK ready\r\n") + kNextReply);
       }},
      {"DELE reply continuation lines", "MB", 40, Read::kDelete,
       [](size_t mb) {
         return Generate(
             "+OK-marked\r\n", [](size_t) { return "x-" + std::string(62, 'a') + "\r\n"; },
             mb * 1000 * 1000 / 66, std::string("+OK done\r\n") + kNextReply);
       }},
  };
}

// A client that takes the listed size of a message as given, as if LIST had said so.
class ListedClient : public pop3::Pop3Client {
 public:
  void SetListedSize(int msg_num, int64_t size) { listed_sizes_[msg_num] = size; }
};

// In the child: one read, then a report line on standard output.
int RunChild(const Input& input, size_t units, const fs::path& temp, int report_fd) {
  mime::InitializeQuillet();
  bench::ProducerTransport io(input.make(units), input.read != Read::kGreeting);
  io.Open();
  ListedClient pop;
  pop.SetIOHandler(&io);
  mime::Message msg;
  msg.SetAttachmentTempDirectory(net::FromUtf8(temp.string()));
  std::string outcome = "read";
  try {
    switch (input.read) {
      case Read::kCapa:
        pop.CAPA();
        outcome = "read, " + std::to_string(pop.Capabilities().size()) + " lines";
        break;
      case Read::kGreeting:
        pop.GetResponse(pop3::kStatusOk);
        outcome = "read, " + std::to_string(pop.LastCmdResult().Text().size()) + " lines";
        break;
      case Read::kDelete:
        pop.Delete(1);
        outcome = "read, " + std::to_string(pop.LastCmdResult().Text().size()) + " lines";
        break;
      case Read::kListedRetrieve:
        pop.SetListedSize(1, 1000);
        [[fallthrough]];
      case Read::kRetrieve:
        pop.Retrieve(1, msg);
        outcome = "read, " + std::to_string(msg.Body().size()) + " body lines, " +
                  std::to_string(msg.MessageParts().Count()) + " parts";
        break;
    }
  } catch (const net::Error& error) {
    outcome = std::string("error: ") + error.what();
    // Where the stream stands is unknown: the session ends without reading on.
    if (error.Kind() == net::ErrorKind::kTransport) io.Close();
  }
  std::string next = "(session ends)";
  try {
    if (io.Opened()) next = net::ToUtf8(io.ReadLn().value_or(u"(time-out)"));
  } catch (const net::Error& error) {
    next = std::string("(") + error.what() + ")";
  }
  const std::string report = outcome + " | next line: " + next + " | taken in: " +
                             std::to_string(io.Delivered() / 1000) + " kB";
  pop.SetIOHandler(nullptr);
  return ::write(report_fd, report.data(), report.size()) < 0;
}

void Measure(const Input& input, size_t units, const fs::path& temp) {
  int report[2];
  if (::pipe(report) != 0) std::abort();
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(report[0]);
    ::_exit(RunChild(input, units, temp, report[1]));
  }
  ::close(report[1]);
  std::string text;
  char chunk[512];
  for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, size_t(n));
  ::close(report[0]);
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("%-38s %4zu %-9s peak %7.1f MB  cpu %7.2f s  %s%s\n", input.name, units,
              input.unit_name, double(usage.ru_maxrss) / 1024.0, cpu, text.c_str(),
              WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  (child failed)");
}

}  // namespace
}  // namespace quillet

int main(int argc, char** argv) {
  using namespace quillet;
  const char* only = argc == 3 && std::strcmp(argv[1], "--only") == 0 ? argv[2] : nullptr;
  std::string pattern = (fs::temp_directory_path() / "quillet-bounded-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path temp = pattern;
  for (const Input& input : Inputs()) {
    if (only != nullptr && std::strstr(input.name, only) == nullptr) continue;
    Measure(input, input.full / 2, temp);
    Measure(input, input.full, temp);
  }
  fs::remove_all(temp);
  return 0;
}
