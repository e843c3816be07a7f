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
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillet::test {

namespace {

// Poll slice: how quickly a stopping peer notices the stop flag.
constexpr int kSliceMs = 20;

int OpenLoopbackSocket(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("test peer: socket() failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("test peer: bind() failed");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

int OpenListener(uint16_t& port, int backlog) {
  int fd = OpenLoopbackSocket(port);
  if (::listen(fd, backlog) != 0) {
    ::close(fd);
    throw std::runtime_error("test peer: listen() failed");
  }
  return fd;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(TestDataPath(path), std::ios::binary);
  if (!in) throw std::runtime_error("test peer: cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string AsRetrData(const std::string& file) {
  std::string out;
  size_t pos = 0;
  while (pos < file.size()) {
    size_t end = file.find('\n', pos);
    std::string line = file.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? file.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '.') out += '.';
    out += line;
    out += "\r\n";
  }
  out += ".\r\n";
  return out;
}

}  // namespace

struct ScriptedPeer::Step {
  enum Kind { kSend, kExpect, kWait, kClose, kReset, kAccept, kReadToEnd } kind;
  std::string bytes;
  std::optional<std::string> expected;
  int milliseconds = 0;
  size_t chunkSize = 0;
};

std::string TestDataPath(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  const char* root = std::getenv("QUILLET_TEST_DATA");
#ifdef QUILLET_TEST_DATA
  if (root == nullptr) root = QUILLET_TEST_DATA;
#endif
  return root == nullptr ? path : std::string(root) + "/" + path;
}

ScriptedPeer::ScriptedPeer() {
  FListener = OpenListener(FPort, 16);
}

ScriptedPeer::~ScriptedPeer() {
  FStop = true;
  if (FThread.joinable()) FThread.join();
  CloseFd(FCurrent);
  for (int& fd : FParked)
    CloseFd(fd);
  CloseFd(FListener);
}

ScriptedPeer& ScriptedPeer::Send(std::string_view bytes) {
  FSteps.push_back({Step::kSend, std::string(bytes), std::nullopt, 0, 0});
  return *this;
}

ScriptedPeer& ScriptedPeer::SendLine(std::string_view line) {
  return Send(std::string(line) + "\r\n");
}

ScriptedPeer& ScriptedPeer::SendInChunks(std::string_view bytes, size_t chunkSize, int pauseMs) {
  if (chunkSize == 0) chunkSize = 1;
  FSteps.push_back({Step::kSend, std::string(bytes), std::nullopt, pauseMs, chunkSize});
  return *this;
}

ScriptedPeer& ScriptedPeer::SendFile(const std::string& path) {
  return Send(ReadWholeFile(path));
}

ScriptedPeer& ScriptedPeer::SendFileAsRetr(const std::string& path) {
  return Send(AsRetrData(ReadWholeFile(path)));
}

ScriptedPeer& ScriptedPeer::ExpectLine(std::optional<std::string> expected) {
  FSteps.push_back({Step::kExpect, {}, std::move(expected), 0, 0});
  return *this;
}

ScriptedPeer& ScriptedPeer::Transcript(std::string_view script) {
  while (!script.empty()) {
    size_t end = script.find('\n');
    std::string_view line = script.substr(0, end);
    script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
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
  FSteps.push_back({Step::kWait, {}, std::nullopt, milliseconds, 0});
  return *this;
}

ScriptedPeer& ScriptedPeer::Close() {
  FSteps.push_back({Step::kClose, {}, std::nullopt, 0, 0});
  return *this;
}

ScriptedPeer& ScriptedPeer::Reset() {
  FSteps.push_back({Step::kReset, {}, std::nullopt, 0, 0});
  return *this;
}

ScriptedPeer& ScriptedPeer::Accept() {
  FSteps.push_back({Step::kAccept, {}, std::nullopt, 0, 0});
  return *this;
}

ScriptedPeer& ScriptedPeer::ReadToEnd() {
  FSteps.push_back({Step::kReadToEnd, {}, std::nullopt, 0, 0});
  return *this;
}

void ScriptedPeer::Start() {
  if (FThread.joinable()) throw std::logic_error("test peer: Start() called twice");
  FThread = std::thread([this] { Run(); });
}

::testing::AssertionResult ScriptedPeer::Finished(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!FDone && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!FDone) return ::testing::AssertionFailure() << "peer script did not finish in time";
  std::lock_guard<std::mutex> lock(FLock);
  if (FFailures.empty()) return ::testing::AssertionSuccess();
  auto result = ::testing::AssertionFailure();
  for (const auto& failure : FFailures)
    result << failure << "\n";
  return result;
}

std::string ScriptedPeer::Received() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FReceived;
}

std::vector<std::string> ScriptedPeer::Lines() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FLines;
}

std::vector<std::string> ScriptedPeer::Failures() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FFailures;
}

void ScriptedPeer::Run() {
  for (const Step& step : FSteps) {
    if (FStop) break;
    RunStep(step);
  }
  FDone = true;
}

void ScriptedPeer::RunStep(const Step& step) {
  switch (step.kind) {
    case Step::kSend: {
      if (!EnsureConnection()) return;
      if (step.chunkSize == 0) {
        SendAll(step.bytes);
        return;
      }
      for (size_t pos = 0; pos < step.bytes.size() && !FStop; pos += step.chunkSize) {
        if (pos > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.milliseconds));
        if (!SendAll(std::string_view(step.bytes).substr(pos, step.chunkSize))) return;
      }
      return;
    }
    case Step::kExpect: {
      if (!EnsureConnection()) return;
      size_t lf;
      while ((lf = FPending.find('\n')) == std::string::npos) {
        int n = ReceiveSome(FStepTimeoutMs);
        if (n <= 0) {
          Fail(n == 0 ? "client closed before a line; pending: \"" + FPending + "\""
                      : "no line from the client in time; pending: \"" + FPending + "\"");
          if (n == 0 && !FPending.empty()) {
            std::lock_guard<std::mutex> lock(FLock);
            FLines.push_back(FPending);
          }
          FPending.clear();
          return;
        }
      }
      std::string line = FPending.substr(0, lf + 1);
      FPending.erase(0, lf + 1);
      bool crlf = line.size() >= 2 && line[line.size() - 2] == '\r';
      std::string recorded = crlf ? line.substr(0, line.size() - 2) : line;
      {
        std::lock_guard<std::mutex> lock(FLock);
        FLines.push_back(recorded);
      }
      if (step.expected && (!crlf || recorded != *step.expected)) {
        Fail("expected line \"" + *step.expected + "\\r\\n\", got \"" + line + "\"");
      }
      return;
    }
    case Step::kWait: {
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.milliseconds);
      while (!FStop && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return;
    }
    case Step::kClose:
      if (!EnsureConnection()) return;
      ::shutdown(FCurrent, SHUT_WR);
      ParkCurrent();
      return;
    case Step::kReset: {
      if (!EnsureConnection()) return;
      linger abort{1, 0};
      ::setsockopt(FCurrent, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
      CloseFd(FCurrent);
      FPending.clear();
      return;
    }
    case Step::kAccept:
      ParkCurrent();
      AcceptNext();
      return;
    case Step::kReadToEnd: {
      if (!EnsureConnection()) return;
      int n;
      while ((n = ReceiveSome(FStepTimeoutMs)) > 0) {
      }
      if (n < 0) Fail("client did not close the connection in time");
      FPending.clear();
      return;
    }
  }
}

bool ScriptedPeer::EnsureConnection() {
  return FCurrent >= 0 || AcceptNext();
}

bool ScriptedPeer::AcceptNext() {
  if (!WaitReadable(FListener, FStepTimeoutMs)) {
    Fail("no client connected in time");
    return false;
  }
  FCurrent = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
  if (FCurrent < 0) {
    Fail(std::string("accept failed: ") + std::strerror(errno));
    return false;
  }
  FPending.clear();
  ++FConnections;
  return true;
}

void ScriptedPeer::ParkCurrent() {
  if (FCurrent >= 0) FParked.push_back(FCurrent);
  FCurrent = -1;
  FPending.clear();
}

bool ScriptedPeer::SendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(FCurrent, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail(std::string("send failed: ") + std::strerror(errno));
      return false;
    }
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

bool ScriptedPeer::WaitReadable(int fd, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!FStop) {
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, kSliceMs);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return false;
}

int ScriptedPeer::ReceiveSome(int timeoutMs) {
  if (!WaitReadable(FCurrent, timeoutMs)) return -1;
  char chunk[4096];
  ssize_t n = ::recv(FCurrent, chunk, sizeof(chunk), 0);
  if (n < 0) return -1;
  Record(chunk, size_t(n));
  FPending.append(chunk, size_t(n));
  return int(n);
}

void ScriptedPeer::Fail(std::string message) {
  std::lock_guard<std::mutex> lock(FLock);
  FFailures.push_back(std::move(message));
}

void ScriptedPeer::Record(const char* data, size_t count) {
  std::lock_guard<std::mutex> lock(FLock);
  FReceived.append(data, count);
}

uint16_t RefusedPort() {
  uint16_t port = 0;
  int fd = OpenLoopbackSocket(port);
  ::close(fd);
  return port;
}

SilentListener::SilentListener() {
  FListener = OpenListener(FPort, 16);
  FThread = std::thread([this] {
    while (!FStop) {
      pollfd p{FListener, POLLIN, 0};
      if (::poll(&p, 1, kSliceMs) <= 0) continue;
      int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(FLock);
      FAccepted.push_back(fd);
    }
  });
}

SilentListener::~SilentListener() {
  FStop = true;
  FThread.join();
  for (int& fd : FAccepted)
    CloseFd(fd);
  CloseFd(FListener);
}

UnansweredListener::UnansweredListener() {
  // With a backlog of 0 the kernel queues one connection; the filler takes that place, and
  // the SYN of any later connect is dropped without an answer.
  FListener = OpenListener(FPort, 0);
  FFiller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(FPort);
  if (FFiller < 0 || ::connect(FFiller, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    CloseFd(FFiller);
    CloseFd(FListener);
    throw std::runtime_error("test peer: cannot fill the accept queue");
  }
}

UnansweredListener::~UnansweredListener() {
  CloseFd(FFiller);
  CloseFd(FListener);
}

}  // namespace quillet::test
