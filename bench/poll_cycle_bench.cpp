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
// With --before PATH, a quillet built from an earlier commit runs in every round as well, so
// that before and after are measured side by side. The floor's CPU time (user + system) is
// measured around its fetch, next to quillet's. curl (--curl PATH, default curl from PATH;
// --curl '' leaves it out) fetches the same mailbox in one session as a program of its own,
// so that its CPU counts a program's start as quillet's does. Runs on a single message then tell
// the cost that comes with every run (quillet starts a program, the floor does not) from the cost
// per megabyte of mail.
//
// --drain prints drain times instead: the mailbox emptied through a delay proxy at each round
// trip of --rtts (default 0,20,60 ms), for 200 x 20 KB and 20 x 1 MB, over plain POP3 with
// the server's PIPELINING and with the proxy taking that capability out of the CAPA listing,
// and over TLS (which the proxy cannot look into: the server's PIPELINING only); with
// --before, that program in a column of its own. Medians of --rounds runs per cell.
//
//   build-cyclebench/bench/poll_cycle_bench --drain [--rtts 0,20,60] [--rounds 3]
//                                           [--before PATH]
//
// --empty prints the everyday poll instead: quillet --once on an empty mailbox over TLS
// through the delay proxy at each round trip of --rtts, its median time and the round trips
// the proxy counted (the client's flights; the proxy's own TCP handshake is not delayed), next
// to --before and to curl listing the same mailbox; and the start-up of --version of each.
//
//   build-cyclebench/bench/poll_cycle_bench --empty [--rtts 0,20,60] [--rounds 9]
//                                           [--before PATH]
//
// For many small mails, the default mode with --messages 2000 --size 20K: quillet writes
// and renames every flight as it comes and flushes the folder's file system once, before
// QUIT.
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
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/delay_proxy.h"
#include "tests/support/file_contents.h"
#include "tests/support/mime_message.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  int messages = 200;
  size_t size = 1024 * 1024;
  int rounds = 5;
  std::string quillet;
  std::string before;         // a quillet of an earlier commit, run side by side
  std::string curl = "curl";  // empty: no curl column
  bool drain = false;
  bool empty = false;
  std::vector<int> rtts = {0, 20, 60};
};

struct Server {
  std::string host;
  int tls_port = 0;
  int plain_port = 0;
  std::string user;
  std::string password;
  std::string maildir;
  std::string ca_file;
};

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what);
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value)
    Fail(std::string(name) +
         " is not set; start the servers with\n  eval \"$(QUILLET_SERVERS_DIR="
         "/tmp/quillet-dovecot-bench bash scripts/test-servers.sh start)\"");
  return value;
}

Server ServerFromEnvironment() {
  Server s;
  s.host = Env("QUILLET_POP3_HOST");
  s.tls_port = std::stoi(Env("QUILLET_POP3S_PORT"));
  s.plain_port = std::stoi(Env("QUILLET_POP3_PORT"));
  s.user = Env("QUILLET_POP3_USER");
  s.password = Env("QUILLET_POP3_PASSWORD");
  s.maildir = Env("QUILLET_POP3_MAILDIR");
  s.ca_file = Env("QUILLET_TEST_CA_FILE");
  return s;
}

size_t ParseSize(const std::string& text) {
  size_t used = 0;
  unsigned long long value = std::stoull(text, &used);
  std::string unit = text.substr(used);
  if (unit == "K" || unit == "k")
    value *= 1024;
  else if (unit == "M" || unit == "m")
    value *= 1024 * 1024;
  else if (!unit.empty())
    Fail("size unit must be K or M: " + text);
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
    else if (arg == "--before")
      o.before = value();
    else if (arg == "--curl")
      o.curl = value();
    else if (arg == "--drain")
      o.drain = true;
    else if (arg == "--empty")
      o.empty = true;
    else if (arg == "--rtts") {
      o.rtts.clear();
      std::string list = value();
      for (size_t start = 0, end; start < list.size(); start = end + 1) {
        end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        o.rtts.push_back(std::stoi(list.substr(start, end - start)));
      }
    } else
      Fail("unknown option " + arg +
           "\nusage: poll_cycle_bench [--messages N] [--size BYTES[K|M]] [--rounds R] "
           "[--quillet PATH] [--before PATH] [--curl PATH|''] [--drain | --empty] "
           "[--rtts MS,MS,...]");
  }
  if (o.messages < 1 || o.rounds < 1) Fail("--messages and --rounds must be at least 1");
  if (o.quillet.empty()) Fail("no quillet program: pass --quillet PATH");
  return o;
}

// ---------------------------------------------------------------------------------------
// The mailbox

// Deterministic bytes of every value, so that the base64 lines look like a real binary file.
std::string MakePayload(size_t size) {
  std::string bytes(size, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& b : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<char>(x >> 24);
  }
  return bytes;
}

// The payload of message `number`: its first bytes carry the number, as Quillet saves a flight
// it already holds only once and every message must give a file of its own.
std::string PayloadOf(const std::string& payload, int number) {
  std::string bytes = payload;
  const std::string stamp = std::to_string(number) + ";";
  bytes.replace(0, std::min(stamp.size(), bytes.size()), stamp.substr(0, bytes.size()));
  return bytes;
}

std::string FlightFileName(int number) {
  return "bench" + std::to_string(number) + ".igc";
}

std::string Message(int number, const std::string& payload) {
  const std::string n = std::to_string(number);
  return quillet::test::MimeMessage(
      "From: \"Bench Pilot\" <pilot@example.org>\r\n"
      "To: flights@example.org\r\n"
      "Subject: flight " +
          n +
          "\r\n"
          "Date: Tue, 15 Dec 2026 10:00:00 +0100\r\n"
          "Message-ID: <bench-" +
          n + "@example.org>\r\n",
      {"Flight log attached."}, {{FlightFileName(number), PayloadOf(payload, number)}},
      "=_bench_boundary");
}

void WriteAll(int fd, const char* data, size_t length, const std::string& path) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0) Fail("cannot write " + path + ": " + std::strerror(errno));
    data += n;
    length -= static_cast<size_t>(n);
  }
}

void EmptyMailbox(const Server& server) {
  for (const char* sub : {"new", "cur", "tmp"})
    for (const auto& entry : fs::directory_iterator(fs::path(server.maildir) / sub))
      fs::remove(entry.path());
}

// Delivers the messages the Maildir way (written under tmp/, renamed into new/), owned by the
// Maildir's owner so that the server may delete them. The names carry the size as Dovecot's
// own delivery writes it (S= and, for CRLF files, the same W=); without it the server reads
// every file in full at STAT just to count it, which real mailboxes do not make it do.
void LoadMailbox(const Server& server, int messages, const std::string& payload, int round) {
  EmptyMailbox(server);
  struct stat owner {};
  if (::stat(server.maildir.c_str(), &owner) != 0) Fail("no Maildir " + server.maildir);
  for (int i = 1; i <= messages; ++i) {
    std::string unique = std::to_string(::time(nullptr)) + ".R" + std::to_string(round) + "M" +
                         std::to_string(i) + "P" + std::to_string(::getpid()) + ".bench";
    const std::string message = Message(i, payload);
    const std::string size = std::to_string(message.size());
    unique += ",S=" + size + ",W=" + size;
    std::string temp = server.maildir + "/tmp/" + unique;
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) Fail("cannot create " + temp);
    WriteAll(fd, message.data(), message.size(), temp);
    if (::fchown(fd, owner.st_uid, owner.st_gid) != 0 || ::close(fd) != 0)
      Fail("cannot finish " + temp);
    if (::rename(temp.c_str(), (server.maildir + "/new/" + unique).c_str()) != 0)
      Fail("cannot deliver " + temp);
  }
}

// ---------------------------------------------------------------------------------------
// The floor: a POP3 client that does nothing but fetch

class FloorClient {
 public:
  FloorClient(const Server& server) : server_(server) {}
  ~FloorClient() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  FloorClient(const FloorClient&) = delete;
  FloorClient& operator=(const FloorClient&) = delete;

  // Returns the number of message bytes read (everything after each RETR's status line).
  uint64_t FetchAll(int expected_count) {
    Connect();
    Expect("greeting", ReadLine());
    Command("USER " + server_.user);
    Command("PASS " + server_.password);
    std::string stat = Command("STAT");
    int count = std::atoi(stat.c_str() + 4);
    if (count != expected_count)
      Fail("floor: mailbox holds " + std::to_string(count) + " messages, expected " +
           std::to_string(expected_count));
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
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server_.tls_port));
    if (fd_ < 0 || ::inet_pton(AF_INET, server_.host.c_str(), &addr.sin_addr) != 1 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      Fail("floor: cannot connect to " + server_.host);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_ || SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION) != 1 ||
        SSL_CTX_load_verify_locations(ctx_, server_.ca_file.c_str(), nullptr) != 1)
      Fail("floor: cannot set up TLS with " + server_.ca_file);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    if (!ssl_ || X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), server_.host.c_str()) != 1 ||
        SSL_set_fd(ssl_, fd_) != 1 || SSL_connect(ssl_) != 1)
      Fail("floor: TLS handshake failed (" +
           std::string(ERR_error_string(ERR_get_error(), nullptr)) + ")");
  }

  void Fill() {
    int n = SSL_read(ssl_, buffer_.data(), static_cast<int>(buffer_.size()));
    if (n <= 0) Fail("floor: connection closed while reading");
    pos_ = 0;
    length_ = static_cast<size_t>(n);
  }

  std::string ReadLine() {
    std::string line;
    for (;;) {
      if (pos_ == length_) Fill();
      const char* start = buffer_.data() + pos_;
      const void* nl = std::memchr(start, '\n', length_ - pos_);
      size_t end =
          nl ? static_cast<size_t>(static_cast<const char*>(nl) - buffer_.data()) + 1 : length_;
      line.append(start, end - pos_);
      pos_ = end;
      if (nl) return line;
    }
  }

  // Reads up to the lone "." line; only lines that start with a dot are looked at closely.
  uint64_t DiscardMultiline() {
    uint64_t bytes = 0;
    bool line_start = true;
    bool dot_line = false;
    std::string dot_text;
    for (;;) {
      if (pos_ == length_) Fill();
      if (line_start) {
        dot_line = buffer_[pos_] == '.';
        dot_text.clear();
        line_start = false;
      }
      const char* start = buffer_.data() + pos_;
      const void* nl = std::memchr(start, '\n', length_ - pos_);
      size_t end =
          nl ? static_cast<size_t>(static_cast<const char*>(nl) - buffer_.data()) + 1 : length_;
      if (dot_line) dot_text.append(start, end - pos_);
      bytes += end - pos_;
      pos_ = end;
      if (nl) {
        if (dot_line && dot_text == ".\r\n") return bytes;
        line_start = true;
      }
    }
  }

  static void Expect(const std::string& what, const std::string& reply) {
    if (reply.rfind("+OK", 0) != 0) Fail("floor: " + what + " refused: " + reply);
  }

  std::string Command(const std::string& line) {
    std::string out = line + "\r\n";
    if (SSL_write(ssl_, out.data(), static_cast<int>(out.size())) != static_cast<int>(out.size()))
      Fail("floor: cannot send " + line.substr(0, 4));
    std::string reply = ReadLine();
    Expect(line.substr(0, 4), reply);
    return reply;
  }

  const Server& server_;
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);
  size_t pos_ = 0;
  size_t length_ = 0;
};

// ---------------------------------------------------------------------------------------
// Quillet as a child process

struct ChildRun {
  int exit_code = -1;
  long max_rss_kib = 0;
  double cpu_seconds = 0;
};

// Whether name is a program that PATH leads to (or a path to one).
bool FoundInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t start = 0, end; start <= dirs.size(); start = end + 1) {
    end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (::access((dirs.substr(start, end - start) + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Runs args[0] (looked up in PATH) with its standard output and error going to output.
ChildRun RunProgram(std::vector<std::string> args, const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) Fail("cannot start " + args[0] + ": " + std::strerror(rc));
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) Fail("wait4 failed");
  ChildRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.max_rss_kib = usage.ru_maxrss;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return run;
}

ChildRun RunQuillet(const std::string& program, const std::string& settings,
                    const std::string& output) {
  return RunProgram({program, "--once", "--settings", settings}, output);
}

// curl's fetch of every message over the same TLS port in one session, the mail thrown away:
// the raw fetch of a program that starts, as quillet does. curl deletes nothing.
ChildRun RunCurl(const std::string& curl, const Server& server, int messages) {
  std::vector<std::string> args = {curl,
                                   "--silent",
                                   "--show-error",
                                   "--cacert",
                                   server.ca_file,
                                   "--user",
                                   server.user + ":" + server.password};
  for (int i = 1; i <= messages; ++i)
    args.push_back("pop3s://" + server.host + ":" + std::to_string(server.tls_port) + "/" +
                   std::to_string(i));
  ChildRun run = RunProgram(args, "/dev/null");
  if (run.exit_code != 0) Fail("curl exited with " + std::to_string(run.exit_code));
  return run;
}

// Starts quillet from a small process forked before the bench fills its own memory with the
// mail and the expected files. The kernel hands a process's high-water RSS on through fork and
// exec into the child's ru_maxrss, so quillet spawned straight from the bench would report the
// bench's memory (several times the flight file size) instead of its own.
class QuilletLauncher {
 public:
  QuilletLauncher(const std::string& program, const std::string& settings,
                  const std::string& output)
      : program_(program) {
    int request[2], reply[2];
    if (::pipe2(request, O_CLOEXEC) != 0 || ::pipe2(reply, O_CLOEXEC) != 0)
      Fail("cannot make pipes");
    pid_ = ::fork();
    if (pid_ < 0) Fail("cannot fork");
    if (pid_ == 0) {
      ::close(request[1]);
      ::close(reply[0]);
      Serve(request[0], reply[1], program, settings, output);
    }
    ::close(request[0]);
    ::close(reply[1]);
    request_ = request[1];
    reply_ = reply[0];
  }
  ~QuilletLauncher() {
    ::close(request_);  // the launcher ends when it reads the end of its requests
    ::close(reply_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  QuilletLauncher(const QuilletLauncher&) = delete;
  QuilletLauncher& operator=(const QuilletLauncher&) = delete;

  ChildRun Run() {
    char go = 'r';
    ChildRun run;
    if (::write(request_, &go, 1) != 1 ||
        ::read(reply_, &run, sizeof run) != static_cast<ssize_t>(sizeof run))
      Fail("the quillet launcher is gone");
    if (run.exit_code == kNotStarted) Fail("cannot start " + program_);
    return run;
  }

 private:
  static constexpr int kNotStarted = -2;

  [[noreturn]] static void Serve(int request, int reply, const std::string& program,
                                 const std::string& settings, const std::string& output) {
    char go = 0;
    while (::read(request, &go, 1) == 1) {
      ChildRun run;
      try {
        run = RunQuillet(program, settings, output);
      } catch (const std::exception&) {
        run.exit_code = kNotStarted;
      }
      if (::write(reply, &run, sizeof run) != static_cast<ssize_t>(sizeof run)) break;
    }
    ::_exit(0);
  }

  std::string program_;
  pid_t pid_ = -1;
  int request_ = -1;
  int reply_ = -1;
};

void WriteSettings(const std::string& path, const Server& server, const std::string& folder,
                   int port, bool tls) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot write " + path);
  std::string text = "[SERVER]\r\nHOST=" + server.host + "\r\nUSER=" + server.user +
                     "\r\nPWD=" + server.password + "\r\nPORT=" + std::to_string(port) +
                     "\r\nSSL=" + (tls ? "1" : "0") + "\r\n[OPTIONS]\r\nATTACHMENTS=" + folder +
                     "/\r\nPOLLINTERVAL=300\r\n";
  WriteAll(fd, text.data(), text.size(), path);
  ::close(fd);
}

// Every flight file must have arrived whole, or the time says nothing.
void CheckSavedFiles(const std::string& folder, int messages, const std::string& payload) {
  for (int i = 1; i <= messages; ++i) {
    fs::path path = fs::path(folder) / FlightFileName(i);
    if (quillet::test::ReadFileIfAny(path) != PayloadOf(payload, i))
      Fail("quillet: " + path.string() + " is missing or differs");
  }
}

void ClearFolder(const std::string& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() != ".LOG") fs::remove(entry.path());
}

// ---------------------------------------------------------------------------------------

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The CPU time (user + system) this process has used so far.
double OwnCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Where the bench keeps its settings, folder and output; removed at the end.
struct WorkFolder {
  WorkFolder() {
    char work_template[] = "/tmp/quillet-cyclebench-XXXXXX";
    if (!::mkdtemp(work_template)) Fail("cannot make a work folder");
    path = work_template;
    folder = path + "/Files";
    settings = path + "/quillet.INI";
    fs::create_directory(folder);
  }
  // Kept when the bench fails, for its log.
  ~WorkFolder() {
    std::error_code ec;
    if (std::uncaught_exceptions() == 0) fs::remove_all(path, ec);
  }
  std::string path, folder, settings;
};

// The program of --before, run with the same settings, or none without the option.
std::unique_ptr<QuilletLauncher> BeforeLauncher(const Options& options, const WorkFolder& work) {
  if (options.before.empty()) return nullptr;
  return std::make_unique<QuilletLauncher>(options.before, work.settings,
                                           work.path + "/before.out");
}

// One quillet --once run on a freshly loaded mailbox; checks that every flight arrived.
struct TimedRun {
  double seconds = 0;
  ChildRun child;
};

TimedRun RunOnce(QuilletLauncher& launcher, const Server& server, const WorkFolder& work,
                 int messages, const std::string& payload, int round) {
  LoadMailbox(server, messages, payload, round);
  ClearFolder(work.folder);
  auto start = Clock::now();
  TimedRun run{0, launcher.Run()};
  run.seconds = Seconds(start);
  if (run.child.exit_code != 0)
    Fail("quillet --once exited with " + std::to_string(run.child.exit_code) + "; see " +
         work.folder + "/quillet.LOG and " + work.path + "/quillet.out");
  CheckSavedFiles(work.folder, messages, payload);
  return run;
}

struct FloorRun {
  double seconds = 0;
  double cpu_seconds = 0;
};

FloorRun RunFloor(const Server& server, int messages, const std::string& payload, size_t body_size,
                  int round) {
  LoadMailbox(server, messages, payload, round);
  FloorClient client(server);
  const double cpu = OwnCpuSeconds();
  auto start = Clock::now();
  const uint64_t bytes = client.FetchAll(messages);
  FloorRun run{Seconds(start), OwnCpuSeconds() - cpu};
  if (bytes < static_cast<uint64_t>(messages) * body_size)
    Fail("floor: read fewer bytes than the mailbox holds");
  return run;
}

// What a run costs whatever the mailbox holds (process start, handshake, login, settings,
// log), from runs on one message, and the CPU per megabyte of mail beyond that, for quillet
// and the floor. The floor lives inside this process and starts no program.
void PrintCostPerMegabyte(const Options& options, const Server& server, const WorkFolder& work,
                          QuilletLauncher& launcher, const std::string& payload, size_t body_size,
                          double floor_cpu, double quillet_cpu, int& load) {
  if (options.messages < 2) return;
  std::vector<double> floor_one, quillet_one;
  for (int round = 0; round < options.rounds; ++round) {
    floor_one.push_back(RunFloor(server, 1, payload, body_size, load++).cpu_seconds);
    quillet_one.push_back(RunOnce(launcher, server, work, 1, payload, load++).child.cpu_seconds);
  }
  const double rest_mb =
      static_cast<double>(options.messages - 1) * static_cast<double>(body_size) / 1e6;
  const double floor_per_mb = (floor_cpu - Median(floor_one)) / rest_mb * 1e3;
  const double quillet_per_mb = (quillet_cpu - Median(quillet_one)) / rest_mb * 1e3;
  std::printf("one message: floor CPU %.3f s, quillet CPU %.3f s (medians)\n", Median(floor_one),
              Median(quillet_one));
  std::printf("CPU per MB of mail beyond it: floor %.2f ms, quillet %.2f ms, ratio %.2f\n",
              floor_per_mb, quillet_per_mb, quillet_per_mb / floor_per_mb);
}

int RunCpu(const Options& options, const Server& server) {
  WorkFolder work;
  WriteSettings(work.settings, server, work.folder, server.tls_port, true);
  QuilletLauncher launcher(options.quillet, work.settings, work.path + "/quillet.out");
  std::unique_ptr<QuilletLauncher> before = BeforeLauncher(options, work);

  const std::string payload = MakePayload(options.size);
  const size_t body_size = quillet::test::Base64Lines(payload).size();
  const double megabytes =
      static_cast<double>(options.messages) * static_cast<double>(body_size) / 1e6;

  std::printf(
      "poll cycle over TLS: %d messages, flight file %zu bytes (%.1f MB of base64 mail), "
      "%d rounds\n",
      options.messages, options.size, megabytes, options.rounds);
  std::printf("%-6s %10s %10s %10s %10s %10s %10s %10s %10s\n", "round", "floor [s]", "floor CPU",
              "after [s]", "after CPU", "after RSS", "before [s]", "before CPU", "curl CPU");
  std::vector<double> floor_times, floor_cpu, after_times, after_cpu, before_times, before_cpu;
  std::vector<double> curl_cpu, curl_times;
  const bool with_curl = !options.curl.empty() && FoundInPath(options.curl);
  if (!options.curl.empty() && !with_curl)
    std::printf("(%s not found: no curl column)\n", options.curl.c_str());
  long peak_kib = 0, before_peak_kib = 0;
  int load = 0;
  for (int round = 0; round < options.rounds; ++round) {
    // The order turns each round, so that none always meets a warmer server.
    std::vector<int> order = {0, 1, 2, 3};
    std::rotate(order.begin(), order.begin() + round % 4, order.end());
    for (int which : order) {
      if (which == 0) {
        const FloorRun run = RunFloor(server, options.messages, payload, body_size, load++);
        floor_times.push_back(run.seconds);
        floor_cpu.push_back(run.cpu_seconds);
      } else if (which == 1) {
        TimedRun run = RunOnce(launcher, server, work, options.messages, payload, load++);
        after_times.push_back(run.seconds);
        after_cpu.push_back(run.child.cpu_seconds);
        peak_kib = std::max(peak_kib, run.child.max_rss_kib);
      } else if (which == 2 && before) {
        TimedRun run = RunOnce(*before, server, work, options.messages, payload, load++);
        before_times.push_back(run.seconds);
        before_cpu.push_back(run.child.cpu_seconds);
        before_peak_kib = std::max(before_peak_kib, run.child.max_rss_kib);
      } else if (which == 3 && with_curl) {
        LoadMailbox(server, options.messages, payload, load++);
        const auto start = Clock::now();
        curl_cpu.push_back(RunCurl(options.curl, server, options.messages).cpu_seconds);
        curl_times.push_back(Seconds(start));
      }
    }
    std::printf("%-6d %10.3f %10.3f %10.3f %10.3f %7.1f MB", round + 1, floor_times.back(),
                floor_cpu.back(), after_times.back(), after_cpu.back(), peak_kib / 1024.0);
    if (before)
      std::printf(" %10.3f %10.3f", before_times.back(), before_cpu.back());
    else if (with_curl)
      std::printf(" %10s %10s", "-", "-");
    if (with_curl) std::printf(" %10.3f", curl_cpu.back());
    std::printf("\n");
    std::fflush(stdout);
  }
  EmptyMailbox(server);

  const double floor_median = Median(floor_times), after_median = Median(after_times);
  const double floor_cpu_median = Median(floor_cpu), after_cpu_median = Median(after_cpu);
  std::printf("median floor   %.3f s (%.0f MB/s), CPU %.3f s\n", floor_median,
              megabytes / floor_median, floor_cpu_median);
  std::printf("median quillet %.3f s (%.0f MB/s), CPU %.3f s\n", after_median,
              megabytes / after_median, after_cpu_median);
  if (before) {
    std::printf("median before  %.3f s (%.0f MB/s), CPU %.3f s, peak memory %.1f MB\n",
                Median(before_times), megabytes / Median(before_times), Median(before_cpu),
                before_peak_kib / 1024.0);
    std::printf("CPU ratio before / floor %.2f\n", Median(before_cpu) / floor_cpu_median);
  }
  if (with_curl) {
    std::printf("median curl CPU %.3f s; CPU ratio quillet / curl %.2f (goal 1.3 or better)\n",
                Median(curl_cpu), after_cpu_median / Median(curl_cpu));
    std::printf("median curl raw fetch %.3f s; time ratio quillet / curl %.2f\n",
                Median(curl_times), after_median / Median(curl_times));
  }
  std::printf("time ratio quillet / floor %.2f\n", after_median / floor_median);
  std::printf("CPU ratio quillet / floor %.2f (goal 1.3 or better)\n",
              after_cpu_median / floor_cpu_median);
  std::printf("quillet peak memory %.1f MB (goal under 64 MB)\n", peak_kib / 1024.0);
  PrintCostPerMegabyte(options, server, work, launcher, payload, body_size, floor_cpu_median,
                       after_cpu_median, load);
  EmptyMailbox(server);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Drain times through the delay proxy

struct Workload {
  int messages;
  size_t size;
  const char* name;
};

// One column of the drain table: a program, and whether the proxy hides PIPELINING.
struct Column {
  const char* name;
  QuilletLauncher* launcher;
  bool hide_pipelining;
  bool plain_only;
};

int RunDrain(const Options& options, const Server& server) {
  WorkFolder work;
  QuilletLauncher launcher(options.quillet, work.settings, work.path + "/quillet.out");
  std::unique_ptr<QuilletLauncher> before = BeforeLauncher(options, work);
  std::vector<Column> columns = {{"PIPELINING", &launcher, false, false},
                                 {"hidden", &launcher, true, true}};
  if (before) columns.push_back({"before", before.get(), false, false});

  const Workload workloads[] = {{200, 20 * 1024, "200 x 20 KB"}, {20, 1024 * 1024, "20 x 1 MB"}};
  std::printf(
      "drain time, median of %d rounds, through a delay proxy (round trip = twice the one-way "
      "delay)\ncolumns: quillet with the server's PIPELINING; quillet with the proxy hiding "
      "it (plain only)%s\n",
      options.rounds, before ? "; the earlier quillet" : "");
  int load = 0;
  long peak_kib = 0;
  for (const Workload& w : workloads) {
    const std::string payload = MakePayload(w.size);
    std::printf("\n%s\n%-6s %6s", w.name, "", "rtt");
    for (const Column& c : columns)
      std::printf(" %12s", c.name);
    std::printf("\n");
    for (bool tls : {false, true}) {
      std::map<int, double> with_pipelining;  // by round trip
      for (int rtt : options.rtts) {
        std::printf("%-6s %3d ms", tls ? "TLS" : "plain", rtt);
        std::fflush(stdout);
        for (const Column& c : columns) {
          if (tls && c.plain_only) {
            std::printf(" %12s", "-");
            continue;
          }
          std::vector<double> times;
          for (int round = 0; round < options.rounds; ++round) {
            quillet::test::DelayProxy proxy(
                static_cast<uint16_t>(tls ? server.tls_port : server.plain_port), rtt / 2);
            if (c.hide_pipelining) proxy.DropServerLine("PIPELINING");
            WriteSettings(work.settings, server, work.folder, proxy.Port(), tls);
            TimedRun run = RunOnce(*c.launcher, server, work, w.messages, payload, load++);
            times.push_back(run.seconds);
            if (c.launcher == &launcher) peak_kib = std::max(peak_kib, run.child.max_rss_kib);
          }
          const double median = Median(times);
          if (&c == &columns.front()) with_pipelining[rtt] = median;
          std::printf(" %10.3f s", median);
          std::fflush(stdout);
        }
        std::printf("\n");
      }
      for (int rtt : options.rtts) {
        if (rtt == 0 || with_pipelining.count(0) == 0) continue;
        std::printf("%-6s with PIPELINING, %d ms / 0 ms: %.2f times (goal 3 or less at 20 ms)\n",
                    tls ? "TLS" : "plain", rtt, with_pipelining[rtt] / with_pipelining[0]);
      }
    }
  }
  EmptyMailbox(server);
  std::printf("\nquillet peak memory %.1f MB (goal under 64 MB)\n", peak_kib / 1024.0);
  return 0;
}

// ---------------------------------------------------------------------------------------
// The empty mailbox and the start-up

// curl's LIST of the mailbox at port, the answer thrown away.
ChildRun RunCurlList(const std::string& curl, const Server& server, int port) {
  ChildRun run = RunProgram({curl, "--silent", "--show-error", "--cacert", server.ca_file, "--user",
                             server.user + ":" + server.password,
                             "pop3s://" + server.host + ":" + std::to_string(port) + "/"},
                            "/dev/null");
  if (run.exit_code != 0) Fail("curl exited with " + std::to_string(run.exit_code));
  return run;
}

// Median wall time of program --version.
double VersionStart(const std::string& program, int rounds) {
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    RunProgram({program, "--version"}, "/dev/null");
    times.push_back(Seconds(start));
  }
  return Median(times);
}

int RunEmpty(const Options& options, const Server& server) {
  WorkFolder work;
  QuilletLauncher launcher(options.quillet, work.settings, work.path + "/quillet.out");
  std::unique_ptr<QuilletLauncher> before = BeforeLauncher(options, work);
  const bool with_curl = !options.curl.empty() && FoundInPath(options.curl);
  const int version_rounds = std::max(options.rounds, 21);
  std::printf("start-up, --version, median of %d runs:\n", version_rounds);
  std::printf("  quillet %.1f ms\n", VersionStart(options.quillet, version_rounds) * 1e3);
  if (before)
    std::printf("  before  %.1f ms\n", VersionStart(options.before, version_rounds) * 1e3);
  if (with_curl)
    std::printf("  curl    %.1f ms\n", VersionStart(options.curl, version_rounds) * 1e3);

  EmptyMailbox(server);
  std::printf(
      "\nempty mailbox over TLS through the delay proxy, median of %d rounds "
      "(time, round trips counted at the proxy)\n%6s",
      options.rounds, "rtt");
  std::vector<std::pair<const char*, QuilletLauncher*>> programs = {{"quillet", &launcher}};
  if (before) programs.push_back({"before", before.get()});
  for (const auto& program : programs)
    std::printf(" %20s", program.first);
  if (with_curl) std::printf(" %20s", "curl LIST");
  std::printf("\n");
  for (int rtt : options.rtts) {
    std::printf("%3d ms", rtt);
    // The programs take turns within each round, so that none always meets a warmer server.
    std::vector<std::vector<double>> times(programs.size() + 1);
    std::vector<int> trips(programs.size() + 1);
    for (int round = 0; round < options.rounds; ++round) {
      for (size_t k = 0; k <= programs.size(); ++k) {
        if (k == programs.size() && !with_curl) continue;
        quillet::test::DelayProxy proxy(static_cast<uint16_t>(server.tls_port), rtt / 2);
        const auto start = Clock::now();
        if (k < programs.size()) {
          WriteSettings(work.settings, server, work.folder, proxy.Port(), true);
          const ChildRun run = programs[k].second->Run();
          if (run.exit_code != 0)
            Fail(std::string(programs[k].first) + " --once exited with " +
                 std::to_string(run.exit_code));
        } else {
          RunCurlList(options.curl, server, proxy.Port());
        }
        times[k].push_back(Seconds(start));
        trips[k] = proxy.RoundTrips();
      }
    }
    for (size_t k = 0; k <= programs.size(); ++k) {
      if (k == programs.size() && !with_curl) continue;
      std::printf(" %10.3f s %2d trips", Median(times[k]), trips[k]);
    }
    if (before) std::printf("   quillet / before %.2f", Median(times[0]) / Median(times[1]));
    if (with_curl)
      std::printf("   quillet / curl %.2f", Median(times[0]) / Median(times[programs.size()]));
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}

int Run(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  Server server = ServerFromEnvironment();
  // quillet checks the server against the system roots; the test CA stands in for them.
  ::setenv("SSL_CERT_FILE", server.ca_file.c_str(), 0);
  if (options.empty) return RunEmpty(options, server);
  return options.drain ? RunDrain(options, server) : RunCpu(options, server);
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
