/*
 * Plays a prepared script of network steps against a client under test, over real loopback
 * sockets. The builder methods append steps, Start hands them to one background thread that runs
 * them in order, and what goes wrong is collected until Finished or the destructor reports it on
 * the test's thread. The script has to be complete before Start, because the thread walks the
 * steps without a lock. Received bytes, lines and failures are shared under lock_, while stop_
 * cuts the waits short. Smaller helpers add a recording relay, a refused port and listeners that
 * give no reply.
 */
#include "tests/support/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "tests/support/file_contents.h"
#include "tests/support/retr_data.h"

namespace quillet::test {

namespace {

// Poll slice: how quickly a stopping peer notices the stop flag.
constexpr int kSliceMs = 20;

// SendFile and SendFileAsRetr call this while the script is being built, so an unreadable file
// raises in the test itself and not on the peer's thread, where an exception would end the
// process.
std::string ReadWholeFile(const std::string& path) {
  std::optional<std::string> bytes = ReadFileIfAny(TestDataPath(path));
  if (!bytes) throw std::runtime_error("test peer: cannot read " + path);
  return *std::move(bytes);
}

}  // namespace

// The fields change meaning with the kind. milliseconds is a pause between pieces for kSend and
// kDrip, but a duration for kWait and kQuiet. chunk_size 0 makes kSend send everything in one go,
// and for kFlood the field holds the byte limit. An expected without a value accepts whatever line
// comes.
struct ScriptedPeer::Step {
  enum Kind {
    kSend,
    kDrip,
    kFlood,
    kExpect,
    kWait,
    kQuiet,
    kClose,
    kReset,
    kAccept,
    kReadToEnd
  } kind;
  std::string bytes;
  std::optional<std::string> expected;
  int milliseconds = 0;
  size_t chunk_size = 0;
};

// An absolute path is taken as it is. Otherwise the environment variable wins over the macro set
// at build time, and with neither the path stays relative to the working directory. With the root
// "/data", "a/b.eml" becomes "/data/a/b.eml".
std::string TestDataPath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  const char* root = std::getenv("QUILLET_TEST_DATA");
#ifdef QUILLET_TEST_DATA
  if (root == nullptr) root = QUILLET_TEST_DATA;
#endif
  return root == nullptr ? path : std::string(root) + "/" + path;
}

// Listening starts here and not in Start, so the port is known at once and an early client waits
// in the accept queue.
ScriptedPeer::ScriptedPeer(Loopback loopback) {
  listener_ = OpenLoopbackListener(port_, 16, loopback);
}

// The thread must be joined before the descriptors are closed, since until then it may still be
// using current_ and parked_.
ScriptedPeer::~ScriptedPeer() {
  stop_ = true;
  if (thread_.joinable()) {
    thread_.join();
    ReportUnchecked();
  }
  CloseFd(current_);
  for (int& fd : parked_)
    CloseFd(fd);
  CloseFd(listener_);
}

ScriptedPeer& ScriptedPeer::Send(std::string_view bytes) {
  steps_.push_back({Step::kSend, std::string(bytes), std::nullopt, 0, 0});
  return *this;
}

ScriptedPeer& ScriptedPeer::SendLine(std::string_view line) {
  return Send(std::string(line) + "\r\n");
}

ScriptedPeer& ScriptedPeer::Drip(std::string_view bytes, int pause_ms) {
  steps_.push_back({Step::kDrip, std::string(bytes), std::nullopt, pause_ms, 1});
  return *this;
}

ScriptedPeer& ScriptedPeer::Flood(std::string_view bytes, int64_t limit) {
  steps_.push_back({Step::kFlood, std::string(bytes), std::nullopt, 0, size_t(limit)});
  return *this;
}

// A chunk size of 0 is raised to 1, because 0 in a step means one undivided send. Ten bytes in
// chunks of 4 go out as 4, 4 and 2, with two pauses between them.
ScriptedPeer& ScriptedPeer::SendInChunks(std::string_view bytes, size_t chunk_size, int pause_ms) {
  if (chunk_size == 0) chunk_size = 1;
  steps_.push_back({Step::kSend, std::string(bytes), std::nullopt, pause_ms, chunk_size});
  return *this;
}

ScriptedPeer& ScriptedPeer::SendFile(const std::string& path) {
  return Send(ReadWholeFile(path));
}

// WithCrLf has to come first, as RetrData splits at CR LF only and would take a file with bare
// line feeds for one long line. "a\n.b\n" is sent as "a\r\n..b\r\n.\r\n".
ScriptedPeer& ScriptedPeer::SendFileAsRetr(const std::string& path) {
  return Send(RetrData(WithCrLf(ReadWholeFile(path))));
}

ScriptedPeer& ScriptedPeer::ExpectLine(std::optional<std::string> expected) {
  steps_.push_back({Step::kExpect, {}, std::move(expected), 0, 0});
  return *this;
}

// "S: " lines become sends and "C: " lines become expectations; a bare "S:" or "C:" stands for an
// empty line. Lines with no such prefix add no step, so a script may hold blank lines and remarks.
ScriptedPeer& ScriptedPeer::Transcript(std::string_view script) {
  while (!script.empty()) {
    size_t end = script.find('\n');
    std::string_view line = script.substr(0, end);
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
    // A script with CR LF line ends would otherwise carry the CR into the text sent or expected.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("S: ")) {
      SendLine(line.substr(3));
    } else if (line.starts_with("C: ")) {
      ExpectLine(std::string(line.substr(3)));
    } else if (line == "S:") {
      SendLine("");
    } else if (line == "C:") {
      ExpectLine(std::string());
    }
  }
  return *this;
}

ScriptedPeer& ScriptedPeer::Wait(int milliseconds) {
  steps_.push_back({Step::kWait, {}, std::nullopt, milliseconds, 0});
  return *this;
}

ScriptedPeer& ScriptedPeer::ExpectQuiet(int milliseconds) {
  steps_.push_back({Step::kQuiet, {}, std::nullopt, milliseconds, 0});
  return *this;
}

ScriptedPeer& ScriptedPeer::Close() {
  steps_.push_back({Step::kClose, {}, std::nullopt, 0, 0});
  return *this;
}

ScriptedPeer& ScriptedPeer::Reset() {
  steps_.push_back({Step::kReset, {}, std::nullopt, 0, 0});
  return *this;
}

ScriptedPeer& ScriptedPeer::Accept() {
  steps_.push_back({Step::kAccept, {}, std::nullopt, 0, 0});
  return *this;
}

ScriptedPeer& ScriptedPeer::ReadToEnd() {
  steps_.push_back({Step::kReadToEnd, {}, std::nullopt, 0, 0});
  return *this;
}

void ScriptedPeer::Start() {
  // Assigning to a std::thread that is still joinable would terminate the process, so a second
  // call raises first.
  if (thread_.joinable()) throw std::logic_error("test peer: Start() called twice");
  thread_ = std::thread([this] { Run(); });
}

::testing::AssertionResult ScriptedPeer::Finished(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done_ && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Returning here leaves reported_ as it was, so failures recorded up to now are still reported
  // by the destructor.
  if (!done_) return ::testing::AssertionFailure() << "peer script did not finish in time";
  std::lock_guard<std::mutex> lock(lock_);
  // Marks these failures as handed to the caller; the destructor then reports only those recorded
  // later.
  reported_ = failures_.size();
  if (failures_.empty()) return ::testing::AssertionSuccess();
  auto result = ::testing::AssertionFailure();
  for (const auto& failure : failures_)
    result << failure << "\n";
  return result;
}

std::string ScriptedPeer::Received() const {
  std::lock_guard<std::mutex> lock(lock_);
  return received_;
}

std::vector<std::string> ScriptedPeer::Lines() const {
  std::lock_guard<std::mutex> lock(lock_);
  return lines_;
}

std::vector<std::string> ScriptedPeer::Failures() const {
  std::lock_guard<std::mutex> lock(lock_);
  return failures_;
}

// A step that fails does not end the script: the failure is recorded and the next step runs.
void ScriptedPeer::Run() {
  for (const Step& step : steps_) {
    if (stop_) break;
    RunStep(step);
  }
  const bool played = !stop_;
  // Set before the watch, so that Finished can return while the client still holds its connection
  // open. Stray bytes after that reach the test through the destructor.
  done_ = true;
  if (played) WatchAfterScript();
}

void ScriptedPeer::WatchAfterScript() {
  // A command the script did not expect (a stray DELE, say) must not pass unnoticed: every
  // byte that arrives once the script is over is a failure, until the client closes.
  if (!pending_.empty()) Fail("bytes after the end of the script: \"" + pending_ + "\"");
  pending_.clear();
  while (current_ >= 0 && !stop_) {
    // 0 means that the client closed. A slice without data gives -1, and the loop then looks at
    // stop_ again.
    const int n = ReceiveSome(kSliceMs);
    if (n == 0) return;
    if (n > 0) {
      Fail("bytes after the end of the script: \"" + pending_ + "\"");
      pending_.clear();
    }
  }
}

void ScriptedPeer::ReportUnchecked() {
  if (!done_) ADD_FAILURE() << "the peer script was not played to its end";
  std::lock_guard<std::mutex> lock(lock_);
  for (size_t i = reported_; i < failures_.size(); ++i)
    ADD_FAILURE() << "scripted peer: " << failures_[i];
}

void ScriptedPeer::RunStep(const Step& step) {
  switch (step.kind) {
    case Step::kSend: {
      if (!EnsureConnection()) return;
      if (step.chunk_size == 0) {
        SendAll(step.bytes);
        return;
      }
      for (size_t pos = 0; pos < step.bytes.size() && !stop_; pos += step.chunk_size) {
        if (pos > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.milliseconds));
        if (!SendAll(std::string_view(step.bytes).substr(pos, step.chunk_size))) return;
      }
      return;
    }
    case Step::kFlood:
      if (EnsureConnection()) RunFlood(step);
      return;
    case Step::kDrip: {
      if (!EnsureConnection()) return;
      for (size_t pos = 0; pos < step.bytes.size() && !stop_; ++pos) {
        if (pos > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.milliseconds));
        char probe;
        // Peeking leaves the client's bytes in place for a later expectation, and MSG_DONTWAIT
        // keeps a silent client from blocking the drip. A client that leaves midway is no failure.
        if (::recv(current_, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return;  // client gone
        if (::send(current_, &step.bytes[pos], 1, MSG_NOSIGNAL) != 1) return;
      }
      return;
    }
    case Step::kExpect: {
      if (!EnsureConnection()) return;
      size_t lf;
      // One receive may bring part of a line or several. After "A\r\nB" the line "A" is taken and
      // "B" stays in pending_ for the next expectation.
      while ((lf = pending_.find('\n')) == std::string::npos) {
        int n = ReceiveSome(step_timeout_ms_);
        if (n <= 0) {
          Fail(n == 0 ? "client closed before a line; pending: \"" + pending_ + "\""
                      : "no line from the client in time; pending: \"" + pending_ + "\"");
          // The unfinished line is kept for Lines, so a test can see what the client sent before
          // it closed.
          if (n == 0 && !pending_.empty()) {
            std::lock_guard<std::mutex> lock(lock_);
            lines_.push_back(pending_);
          }
          pending_.clear();
          return;
        }
      }
      std::string line = pending_.substr(0, lf + 1);
      pending_.erase(0, lf + 1);
      // A line that ends in a bare LF is recorded with that LF and fails a step that expects a
      // text, even if the words agree.
      bool crlf = line.size() >= 2 && line[line.size() - 2] == '\r';
      std::string recorded = crlf ? line.substr(0, line.size() - 2) : line;
      {
        std::lock_guard<std::mutex> lock(lock_);
        lines_.push_back(recorded);
      }
      if (step.expected && (!crlf || recorded != *step.expected)) {
        Fail("expected line \"" + *step.expected + "\\r\\n\", got \"" + line + "\"");
      }
      return;
    }
    case Step::kWait: {
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.milliseconds);
      while (!stop_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return;
    }
    case Step::kClose:
      if (!EnsureConnection()) return;
      ::shutdown(current_, SHUT_WR);
      // The socket is parked and not closed: closing it with unread input would send a reset,
      // which could cost the client data it has not read yet.
      ParkCurrent();
      ++closed_;
      return;
    case Step::kReset: {
      if (!EnsureConnection()) return;
      // Lingering for zero seconds makes close abort the connection with a reset instead of an
      // orderly end.
      linger abort{1, 0};
      ::setsockopt(current_, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
      CloseFd(current_);
      pending_.clear();
      ++closed_;
      return;
    }
    case Step::kAccept:
      ParkCurrent();
      AcceptNext();
      return;
    case Step::kQuiet: {
      if (!EnsureConnection()) return;
      // Bytes left over from an earlier receive count as talking too soon. Silence and a close by
      // the client both pass.
      if (pending_.empty() && ReceiveSome(step.milliseconds) <= 0) return;
      Fail("the client sent \"" + pending_ + "\" before it had the reply");
      return;
    }
    case Step::kReadToEnd: {
      if (!EnsureConnection()) return;
      int n;
      // The time-out starts anew with each receive, so a client that keeps sending is read for as
      // long as it goes on.
      while ((n = ReceiveSome(step_timeout_ms_)) > 0) {
      }
      if (n < 0) Fail("client did not close the connection in time");
      pending_.clear();
      return;
    }
  }
}

// Connections are accepted on first need, so after a Close or Reset step the next step that talks
// to the client waits for a new one.
bool ScriptedPeer::EnsureConnection() {
  return current_ >= 0 || AcceptNext();
}

bool ScriptedPeer::AcceptNext() {
  if (!WaitReadable(listener_, step_timeout_ms_)) {
    Fail("no client connected in time");
    return false;
  }
  current_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (current_ < 0) {
    Fail(std::string("accept failed: ") + std::strerror(errno));
    return false;
  }
  pending_.clear();
  ++connections_;
  return true;
}

// The old connection stays open until the destructor, while its unread input is dropped so that it
// cannot mix with the next client's.
void ScriptedPeer::ParkCurrent() {
  if (current_ >= 0) parked_.push_back(current_);
  current_ = -1;
  pending_.clear();
}

void ScriptedPeer::RunFlood(const Step& step) {
  const int64_t limit = int64_t(step.chunk_size);
  const std::string_view pattern = step.bytes;
  size_t offset = 0;  // into the pattern, so that what the client reads stays the pattern
  auto idle_since = std::chrono::steady_clock::now();
  while (!stop_) {
    // flooded_ counts what the kernel accepted, socket buffers included, so the limit needs room
    // for more than the client itself reads.
    if (flooded_ > limit) {
      Fail("the client read " + std::to_string(flooded_.load()) + " bytes of a flood and went on");
      return;
    }
    pollfd p{current_, POLLOUT, 0};
    if (::poll(&p, 1, 50) <= 0) {
      if (std::chrono::steady_clock::now() - idle_since >
          std::chrono::milliseconds(step_timeout_ms_)) {
        Fail("the client stopped reading a flood without closing the connection");
        return;
      }
      continue;
    }
    const ssize_t n =
        ::send(current_, pattern.data() + offset, pattern.size() - offset, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client has gone
    flooded_ += n;
    // Resumes where a partial send stopped. With a pattern of 6 bytes, a send that takes 4 leaves
    // the offset at 4, and sending the other 2 brings it back to 0.
    offset = (offset + size_t(n)) % pattern.size();
    idle_since = std::chrono::steady_clock::now();
  }
}

bool ScriptedPeer::SendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE and
    // kill the test process.
    ssize_t n = ::send(current_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(std::string("send failed: ") + std::strerror(errno));
      return false;
    }
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

// Waits in slices to notice stop_, and checks the deadline after each slice, so 50 ms ends after
// about 60. False covers a time-out, a poll error and a stop alike.
bool ScriptedPeer::WaitReadable(int fd, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, kSliceMs);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return false;
}

// Returns the byte count, 0 when the client has closed, or -1 for a time-out, an error or a stop.
// The bytes go both to received_, which the test may read under the lock, and to pending_, which
// the peer's thread uses up.
int ScriptedPeer::ReceiveSome(int timeout_ms) {
  if (!WaitReadable(current_, timeout_ms)) return -1;
  char chunk[4096];
  ssize_t n = ::recv(current_, chunk, sizeof(chunk), 0);
  if (n < 0) return -1;
  Record(chunk, size_t(n));
  pending_.append(chunk, size_t(n));
  return int(n);
}

void ScriptedPeer::Fail(std::string message) {
  std::lock_guard<std::mutex> lock(lock_);
  failures_.push_back(std::move(message));
}

void ScriptedPeer::Record(const char* data, size_t count) {
  std::lock_guard<std::mutex> lock(lock_);
  received_.append(data, count);
}

CapturingRelay::CapturingRelay(uint16_t target_port) : target_port_(target_port) {
  listener_ = OpenLoopbackListener(port_, 4);
  thread_ = std::thread([this] { Serve(); });
}

CapturingRelay::~CapturingRelay() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  CloseFd(listener_);
}

std::string CapturingRelay::ClientBytes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return client_bytes_;
}

// Serves one client at a time; others wait in the queue until Pump returns. When the target
// refuses, the client is just closed.
void CapturingRelay::Serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int server = ConnectToLoopback(target_port_);
    if (server >= 0) Pump(client, server);
    CloseFd(server);
    CloseFd(client);
  }
}

// Copies both ways but records the client's side only. The end of either side ends the relay for
// both.
void CapturingRelay::Pump(int client, int server) {
  char buffer[16384];
  while (!stop_) {
    pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    if (::poll(p, 2, kSliceMs) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (p[i].revents == 0) continue;
      const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      if (i == 0) {
        std::lock_guard<std::mutex> lock(lock_);
        client_bytes_.append(buffer, size_t(n));
      }
      // 1 - i picks the opposite socket: input from the client (0) goes to the server (1), and the
      // reverse.
      if (::send(p[1 - i].fd, buffer, size_t(n), MSG_NOSIGNAL) != n) return;
    }
  }
}

// The port was free a moment ago and has no listener once the socket is closed, so a connect is
// refused unless something else binds it meanwhile.
uint16_t RefusedPort() {
  uint16_t port = 0;
  int fd = OpenLoopbackSocket(port);
  ::close(fd);
  return port;
}

bool Ipv6LoopbackAvailable() {
  try {
    uint16_t port = 0;
    ::close(OpenLoopbackSocket(port, Loopback::kIpV6));
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

SilentListener::SilentListener() {
  listener_ = OpenLoopbackListener(port_, 16);
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, kSliceMs) <= 0) continue;
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(lock_);
      // Keeping the descriptor holds the connection open; closing it would show the client an end
      // of input instead of silence.
      accepted_.push_back(fd);
    }
  });
}

SilentListener::~SilentListener() {
  stop_ = true;
  thread_.join();
  for (int& fd : accepted_)
    CloseFd(fd);
  CloseFd(listener_);
}

UnansweredListener::UnansweredListener() {
  // With a backlog of 0 the kernel queues one connection; the filler takes that place, and
  // the SYN of any later connect is dropped without an answer.
  listener_ = OpenLoopbackListener(port_, 0);
  // The kernel completes this connect without an accept, and no accept follows, so the place stays
  // taken.
  filler_ = ConnectToLoopback(port_);
  if (filler_ < 0) {
    // A constructor that throws gets no destructor call, so the listener is closed by hand.
    CloseFd(listener_);
    throw std::runtime_error("test peer: cannot fill the accept queue");
  }
}

UnansweredListener::~UnansweredListener() {
  CloseFd(filler_);
  CloseFd(listener_);
}

}  // namespace quillet::test
