// End-to-end poll cycle: fills the private Dovecot's Maildir with N messages that each carry
// one base64 flight file of S bytes, then times `quillet --once` over implicit TLS against a
// minimal client that only logs in and RETRs every message over TLS, throwing the bytes away
// (the floor: what any POP3 client spends on the server and the TLS channel alone). The two run
// alternately, a few rounds, each on a freshly loaded mailbox (loading is not timed). Prints the
// time of every round, the medians, the ratio quillet / floor and quillet's peak resident memory
// (from wait4, so the whole child process counts).
//
//   cmake -S . -B build-cyclebench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_BENCH=ON
//   cmake --build build-cyclebench --target poll_cycle_bench   # builds quillet as well
//   eval "$(QUILLET_SERVERS_DIR=/tmp/quillet-dovecot-bench bash scripts/test-servers.sh start)"
//   build-cyclebench/bench/poll_cycle_bench [--messages N] [--size BYTES[K|M]] [--rounds R]
//                                           [--quillet PATH]
//
// Google Benchmark's loop does not fit here: one round takes seconds, the two programs must
// alternate on the same server and the figure of interest is their ratio, so this program
// keeps its own rounds and medians.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  int messages = 200;
  size_t size = 1024 * 1024;
  int rounds = 5;
  std::string quillet;
};

struct Server {
  std::string host;
  int tlsPort = 0;
  std::string user;
  std::string password;
  std::string maildir;
  std::string caFile;
};

[[noreturn]] void Fail(const std::string& AWhat) {
  throw std::runtime_error(AWhat);
}

std::string Env(const char* AName) {
  const char* value = std::getenv(AName);
  if (!value || !*value)
    Fail(std::string(AName) +
         " is not set; start the servers with\n  eval \"$(QUILLET_SERVERS_DIR="
         "/tmp/quillet-dovecot-bench bash scripts/test-servers.sh start)\"");
  return value;
}

Server ServerFromEnvironment() {
  Server s;
  s.host = Env("QUILLET_POP3_HOST");
  s.tlsPort = std::stoi(Env("QUILLET_POP3S_PORT"));
  s.user = Env("QUILLET_POP3_USER");
  s.password = Env("QUILLET_POP3_PASSWORD");
  s.maildir = Env("QUILLET_POP3_MAILDIR");
  s.caFile = Env("QUILLET_TEST_CA_FILE");
  return s;
}

size_t ParseSize(const std::string& AText) {
  size_t used = 0;
  unsigned long long value = std::stoull(AText, &used);
  std::string unit = AText.substr(used);
  if (unit == "K" || unit == "k")
    value *= 1024;
  else if (unit == "M" || unit == "m")
    value *= 1024 * 1024;
  else if (!unit.empty())
    Fail("size unit must be K or M: " + AText);
  if (value == 0) Fail("size must be positive");
  return static_cast<size_t>(value);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
#ifdef QUILLET_BINARY
  o.quillet = QUILLET_BINARY;
#endif
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--messages")
      o.messages = std::stoi(value());
    else if (arg == "--size")
      o.size = ParseSize(value());
    else if (arg == "--rounds")
      o.rounds = std::stoi(value());
    else if (arg == "--quillet")
      o.quillet = value();
    else
      Fail("unknown option " + arg +
           "\nusage: poll_cycle_bench [--messages N] [--size BYTES[K|M]] [--rounds R] "
           "[--quillet PATH]");
  }
  if (o.messages < 1 || o.rounds < 1) Fail("--messages and --rounds must be at least 1");
  if (o.quillet.empty()) Fail("no quillet program: pass --quillet PATH");
  return o;
}

// ---------------------------------------------------------------------------------------
// The mailbox

// Deterministic bytes of every value, so that the base64 lines look like a real binary file.
std::vector<uint8_t> MakePayload(size_t ASize) {
  std::vector<uint8_t> bytes(ASize);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

std::string Base64Lines(const std::vector<uint8_t>& AData) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(AData.size() / 57 * 78 + 80);
  for (size_t i = 0; i < AData.size(); i += 57) {
    size_t end = std::min(AData.size(), i + 57);
    for (size_t j = i; j < end; j += 3) {
      uint32_t n = AData[j] << 16;
      if (j + 1 < end) n |= AData[j + 1] << 8;
      if (j + 2 < end) n |= AData[j + 2];
      out += kAlphabet[(n >> 18) & 63];
      out += kAlphabet[(n >> 12) & 63];
      out += j + 1 < end ? kAlphabet[(n >> 6) & 63] : '=';
      out += j + 2 < end ? kAlphabet[n & 63] : '=';
    }
    out += "\r\n";
  }
  return out;
}

std::string FlightFileName(int ANumber) {
  return "bench" + std::to_string(ANumber) + ".igc";
}

std::string MessageHead(int ANumber) {
  std::string name = FlightFileName(ANumber);
  return "From: \"Bench Pilot\" <pilot@example.org>\r\n"
         "To: flights@example.org\r\n"
         "Subject: flight " +
         std::to_string(ANumber) +
         "\r\n"
         "Date: Tue, 15 Dec 2026 10:00:00 +0100\r\n"
         "Message-ID: <bench-" +
         std::to_string(ANumber) +
         "@example.org>\r\n"
         "MIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"=_bench_boundary\"\r\n"
         "\r\n"
         "--=_bench_boundary\r\n"
         "Content-Type: text/plain; charset=us-ascii\r\n"
         "\r\n"
         "Flight log attached.\r\n"
         "--=_bench_boundary\r\n"
         "Content-Type: application/octet-stream; name=\"" +
         name +
         "\"\r\n"
         "Content-Transfer-Encoding: base64\r\n"
         "Content-Disposition: attachment; filename=\"" +
         name + "\"\r\n\r\n";
}

const char kMessageTail[] = "--=_bench_boundary--\r\n";

void WriteAll(int AFd, const char* AData, size_t ALength, const std::string& APath) {
  while (ALength > 0) {
    ssize_t n = ::write(AFd, AData, ALength);
    if (n < 0) Fail("cannot write " + APath + ": " + std::strerror(errno));
    AData += n;
    ALength -= static_cast<size_t>(n);
  }
}

void EmptyMailbox(const Server& AServer) {
  for (const char* sub : {"new", "cur", "tmp"})
    for (const auto& entry : fs::directory_iterator(fs::path(AServer.maildir) / sub))
      fs::remove(entry.path());
}

// Delivers the messages the Maildir way (written under tmp/, renamed into new/), owned by the
// Maildir's owner so that the server may delete them. The names carry the size as Dovecot's
// own delivery writes it (S= and, for CRLF files, the same W=); without it the server reads
// every file in full at STAT just to count it, which real mailboxes do not make it do.
void LoadMailbox(const Server& AServer, const Options& AOptions, const std::string& ABody,
                 int ARound) {
  EmptyMailbox(AServer);
  struct stat owner {};
  if (::stat(AServer.maildir.c_str(), &owner) != 0) Fail("no Maildir " + AServer.maildir);
  for (int i = 1; i <= AOptions.messages; ++i) {
    std::string unique = std::to_string(::time(nullptr)) + ".R" + std::to_string(ARound) + "M" +
                         std::to_string(i) + "P" + std::to_string(::getpid()) + ".bench";
    std::string head = MessageHead(i);
    std::string size = std::to_string(head.size() + ABody.size() + sizeof kMessageTail - 1);
    unique += ",S=" + size + ",W=" + size;
    std::string temp = AServer.maildir + "/tmp/" + unique;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) Fail("cannot create " + temp);
    WriteAll(fd, head.data(), head.size(), temp);
    WriteAll(fd, ABody.data(), ABody.size(), temp);
    WriteAll(fd, kMessageTail, sizeof kMessageTail - 1, temp);
    if (::fchown(fd, owner.st_uid, owner.st_gid) != 0 || ::close(fd) != 0)
      Fail("cannot finish " + temp);
    if (::rename(temp.c_str(), (AServer.maildir + "/new/" + unique).c_str()) != 0)
      Fail("cannot deliver " + temp);
  }
}

// ---------------------------------------------------------------------------------------
// The floor: a POP3 client that does nothing but fetch

class FloorClient {
 public:
  FloorClient(const Server& AServer) : FServer(AServer) {}
  ~FloorClient() {
    if (FSsl) SSL_free(FSsl);
    if (FCtx) SSL_CTX_free(FCtx);
    if (FFd >= 0) ::close(FFd);
  }
  FloorClient(const FloorClient&) = delete;
  FloorClient& operator=(const FloorClient&) = delete;

  // Returns the number of message bytes read (everything after each RETR's status line).
  uint64_t FetchAll(int AExpectedCount) {
    Connect();
    Expect("greeting", ReadLine());
    Command("USER " + FServer.user);
    Command("PASS " + FServer.password);
    std::string stat = Command("STAT");
    int count = std::atoi(stat.c_str() + 4);
    if (count != AExpectedCount)
      Fail("floor: mailbox holds " + std::to_string(count) + " messages, expected " +
           std::to_string(AExpectedCount));
    uint64_t bytes = 0;
    for (int i = 1; i <= count; ++i) {
      Command("RETR " + std::to_string(i));
      bytes += DiscardMultiline();
    }
    Command("QUIT");
    return bytes;
  }

 private:
  void Connect() {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(FServer.tlsPort));
    if (FFd < 0 || ::inet_pton(AF_INET, FServer.host.c_str(), &addr.sin_addr) != 1 ||
        ::connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      Fail("floor: cannot connect to " + FServer.host);
    int one = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    FCtx = SSL_CTX_new(TLS_client_method());
    if (!FCtx || SSL_CTX_set_min_proto_version(FCtx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_load_verify_locations(FCtx, FServer.caFile.c_str(), nullptr) != 1)
      Fail("floor: cannot set up TLS with " + FServer.caFile);
    SSL_CTX_set_verify(FCtx, SSL_VERIFY_PEER, nullptr);
    FSsl = SSL_new(FCtx);
    if (!FSsl || X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(FSsl), FServer.host.c_str()) != 1 ||
        SSL_set_fd(FSsl, FFd) != 1 || SSL_connect(FSsl) != 1)
      Fail("floor: TLS handshake failed (" +
           std::string(ERR_error_string(ERR_get_error(), nullptr)) + ")");
  }

  void Fill() {
    int n = SSL_read(FSsl, FBuffer.data(), static_cast<int>(FBuffer.size()));
    if (n <= 0) Fail("floor: connection closed while reading");
    FPos = 0;
    FLength = static_cast<size_t>(n);
  }

  std::string ReadLine() {
    std::string line;
    for (;;) {
      if (FPos == FLength) Fill();
      const char* start = FBuffer.data() + FPos;
      const void* nl = std::memchr(start, '\n', FLength - FPos);
      size_t end =
          nl ? static_cast<size_t>(static_cast<const char*>(nl) - FBuffer.data()) + 1 : FLength;
      line.append(start, end - FPos);
      FPos = end;
      if (nl) return line;
    }
  }

  // Reads up to the lone "." line; only lines that start with a dot are looked at closely.
  uint64_t DiscardMultiline() {
    uint64_t bytes = 0;
    bool lineStart = true;
    bool dotLine = false;
    std::string dotText;
    for (;;) {
      if (FPos == FLength) Fill();
      if (lineStart) {
        dotLine = FBuffer[FPos] == '.';
        dotText.clear();
        lineStart = false;
      }
      const char* start = FBuffer.data() + FPos;
      const void* nl = std::memchr(start, '\n', FLength - FPos);
      size_t end =
          nl ? static_cast<size_t>(static_cast<const char*>(nl) - FBuffer.data()) + 1 : FLength;
      if (dotLine) dotText.append(start, end - FPos);
      bytes += end - FPos;
      FPos = end;
      if (nl) {
        if (dotLine && dotText == ".\r\n") return bytes;
        lineStart = true;
      }
    }
  }

  static void Expect(const std::string& AWhat, const std::string& AReply) {
    if (AReply.rfind("+OK", 0) != 0) Fail("floor: " + AWhat + " refused: " + AReply);
  }

  std::string Command(const std::string& ALine) {
    std::string out = ALine + "\r\n";
    if (SSL_write(FSsl, out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size()))
      Fail("floor: cannot send " + ALine.substr(0, 4));
    std::string reply = ReadLine();
    Expect(ALine.substr(0, 4), reply);
    return reply;
  }

  const Server& FServer;
  int FFd = -1;
  SSL_CTX* FCtx = nullptr;
  SSL* FSsl = nullptr;
  std::vector<char> FBuffer = std::vector<char>(64 * 1024);
  size_t FPos = 0;
  size_t FLength = 0;
};

// ---------------------------------------------------------------------------------------
// Quillet as a child process

struct ChildRun {
  int exitCode = -1;
  long maxRssKiB = 0;
  double cpuSeconds = 0;
};

ChildRun RunQuillet(const std::string& AProgram, const std::string& ASettings,
                    const std::string& AOutput) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, AOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> args = {AProgram, "--once", "--settings", ASettings};
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, AProgram.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) Fail("cannot start " + AProgram + ": " + std::strerror(rc));
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) Fail("wait4 failed");
  ChildRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.maxRssKiB = usage.ru_maxrss;
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return run;
}

// Starts quillet from a small process forked before the bench fills its own memory with the
// mail and the expected files. The kernel hands a process's high-water RSS on through fork and
// exec into the child's ru_maxrss, so quillet spawned straight from the bench would report the
// bench's memory (several times the flight file size) instead of its own.
class QuilletLauncher {
 public:
  QuilletLauncher(const std::string& AProgram, const std::string& ASettings,
                  const std::string& AOutput)
      : FProgram(AProgram) {
    int request[2], reply[2];
    if (::pipe2(request, O_CLOEXEC) != 0 || ::pipe2(reply, O_CLOEXEC) != 0)
      Fail("cannot make pipes");
    FPid = ::fork();
    if (FPid < 0) Fail("cannot fork");
    if (FPid == 0) {
      ::close(request[1]);
      ::close(reply[0]);
      Serve(request[0], reply[1], AProgram, ASettings, AOutput);
    }
    ::close(request[0]);
    ::close(reply[1]);
    FRequest = request[1];
    FReply = reply[0];
  }
  ~QuilletLauncher() {
    ::close(FRequest);  // the launcher ends when it reads the end of its requests
    ::close(FReply);
    int status = 0;
    ::waitpid(FPid, &status, 0);
  }
  QuilletLauncher(const QuilletLauncher&) = delete;
  QuilletLauncher& operator=(const QuilletLauncher&) = delete;

  ChildRun Run() {
    char go = 'r';
    ChildRun run;
    if (::write(FRequest, &go, 1) != 1 ||
        ::read(FReply, &run, sizeof run) != static_cast<ssize_t>(sizeof run))
      Fail("the quillet launcher is gone");
    if (run.exitCode == kNotStarted) Fail("cannot start " + FProgram);
    return run;
  }

 private:
  static constexpr int kNotStarted = -2;

  [[noreturn]] static void Serve(int ARequest, int AReply, const std::string& AProgram,
                                 const std::string& ASettings, const std::string& AOutput) {
    char go = 0;
    while (::read(ARequest, &go, 1) == 1) {
      ChildRun run;
      try {
        run = RunQuillet(AProgram, ASettings, AOutput);
      } catch (const std::exception&) {
        run.exitCode = kNotStarted;
      }
      if (::write(AReply, &run, sizeof run) != static_cast<ssize_t>(sizeof run)) break;
    }
    ::_exit(0);
  }

  std::string FProgram;
  pid_t FPid = -1;
  int FRequest = -1;
  int FReply = -1;
};

void WriteSettings(const std::string& APath, const Server& AServer, const std::string& AFolder) {
  int fd = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot write " + APath);
  std::string text = "[SERVER]\r\nHOST=" + AServer.host + "\r\nUSER=" + AServer.user +
                     "\r\nPWD=" + AServer.password + "\r\nPORT=" + std::to_string(AServer.tlsPort) +
                     "\r\nSSL=1\r\n[OPTIONS]\r\nATTACHMENTS=" + AFolder +
                     "/\r\nPOLLINTERVAL=300\r\n";
  WriteAll(fd, text.data(), text.size(), APath);
  ::close(fd);
}

// Every flight file must have arrived whole, or the time says nothing.
void CheckSavedFiles(const std::string& AFolder, const Options& AOptions,
                     const std::vector<uint8_t>& APayload) {
  for (int i = 1; i <= AOptions.messages; ++i) {
    fs::path path = fs::path(AFolder) / FlightFileName(i);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> saved((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (saved != APayload) Fail("quillet: " + path.string() + " is missing or differs");
  }
}

void ClearFolder(const std::string& AFolder) {
  for (const auto& entry : fs::directory_iterator(AFolder))
    if (entry.path().extension() != ".LOG") fs::remove(entry.path());
}

// ---------------------------------------------------------------------------------------

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  size_t n = AValues.size();
  return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

double Seconds(Clock::time_point AStart) {
  return std::chrono::duration<double>(Clock::now() - AStart).count();
}

int Run(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  Server server = ServerFromEnvironment();
  // quillet checks the server against the system roots; the test CA stands in for them.
  ::setenv("SSL_CERT_FILE", server.caFile.c_str(), 0);

  char workTemplate[] = "/tmp/quillet-cyclebench-XXXXXX";
  if (!::mkdtemp(workTemplate)) Fail("cannot make a work folder");
  const std::string work = workTemplate;
  const std::string folder = work + "/Files";
  const std::string settings = work + "/quillet.INI";
  fs::create_directory(folder);
  WriteSettings(settings, server, folder);
  QuilletLauncher launcher(options.quillet, settings, work + "/quillet.out");

  const std::vector<uint8_t> payload = MakePayload(options.size);
  const std::string body = Base64Lines(payload);
  const double megabytes =
      static_cast<double>(options.messages) * static_cast<double>(body.size()) / 1e6;

  std::printf(
      "poll cycle over TLS: %d messages, flight file %zu bytes (%.1f MB of base64 mail), "
      "%d rounds\n",
      options.messages, options.size, megabytes, options.rounds);
  std::printf("%-6s %12s %12s %8s %14s %12s\n", "round", "floor [s]", "quillet [s]", "ratio",
              "quillet RSS", "quillet CPU");
  std::vector<double> floorTimes, quilletTimes, quilletCpu;
  long peakKiB = 0;
  int round = 0;
  auto timeFloor = [&]() {
    LoadMailbox(server, options, body, round * 2);
    FloorClient client(server);
    auto start = Clock::now();
    uint64_t bytes = client.FetchAll(options.messages);
    floorTimes.push_back(Seconds(start));
    if (bytes < static_cast<uint64_t>(options.messages) * body.size())
      Fail("floor: read fewer bytes than the mailbox holds");
  };
  long lastKiB = 0;
  auto timeQuillet = [&]() {
    LoadMailbox(server, options, body, round * 2 + 1);
    ClearFolder(folder);
    auto start = Clock::now();
    ChildRun run = launcher.Run();
    quilletTimes.push_back(Seconds(start));
    if (run.exitCode != 0)
      Fail("quillet --once exited with " + std::to_string(run.exitCode) + "; see " + folder +
           "/quillet.LOG and " + work + "/quillet.out");
    CheckSavedFiles(folder, options, payload);
    lastKiB = run.maxRssKiB;
    quilletCpu.push_back(run.cpuSeconds);
    peakKiB = std::max(peakKiB, run.maxRssKiB);
  };
  for (round = 0; round < options.rounds; ++round) {
    // Alternate which one goes first, so that neither always meets a warmer server.
    if (round % 2 == 0) {
      timeFloor();
      timeQuillet();
    } else {
      timeQuillet();
      timeFloor();
    }
    std::printf("%-6d %12.3f %12.3f %8.2f %11.1f MB %10.3f s\n", round + 1, floorTimes.back(),
                quilletTimes.back(), quilletTimes.back() / floorTimes.back(), lastKiB / 1024.0,
                quilletCpu.back());
    std::fflush(stdout);
  }
  EmptyMailbox(server);
  fs::remove_all(work);

  double floorMedian = Median(floorTimes), quilletMedian = Median(quilletTimes);
  std::printf("median floor   %.3f s (%.0f MB/s)\n", floorMedian, megabytes / floorMedian);
  std::printf("median quillet %.3f s (%.0f MB/s), of which %.3f s its own CPU time\n",
              quilletMedian, megabytes / quilletMedian, Median(quilletCpu));
  std::printf("ratio quillet / floor %.2f (goal 1.5 or better)\n", quilletMedian / floorMedian);
  std::printf("quillet peak memory %.1f MB (goal under 64 MB)\n", peakKiB / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "poll_cycle_bench: %s\n", e.what());
    return 1;
  }
}
