#include "tests/support/delay_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <stdexcept>

#include "tests/support/loopback_socket.h"

namespace quillet::test {

namespace {

using Clock = std::chrono::steady_clock;

// How often the threads look at the stop flag.
constexpr int kSliceMs = 50;

void NoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// One direction of a connection: what arrived, each piece with the time it may go on.
struct Lane {
  int from = -1;
  int to = -1;
  std::deque<std::pair<Clock::time_point, std::string>> queue;
  bool ended = false;     // the sender closed; pass that on once the queue is empty
  bool shut = false;      // passed on
  std::string held;       // an incomplete line while a line is being looked for
  std::string drop_line;  // empty: nothing to look for (any more)

  // Takes what arrived; with a line to drop, whole lines are looked at until it has gone.
  void Arrive(const char* data, size_t length, Clock::time_point due) {
    if (drop_line.empty()) {
      queue.emplace_back(due, std::string(data, length));
      return;
    }
    held.append(data, length);
    std::string out;
    size_t start = 0;
    for (size_t lf; !drop_line.empty() && (lf = held.find('\n', start)) != std::string::npos;
         start = lf + 1) {
      std::string_view line(held.data() + start, lf + 1 - start);
      if (line == drop_line + "\r\n" || line == drop_line + "\n") {
        drop_line.clear();
      } else {
        out.append(line);
      }
    }
    if (drop_line.empty()) {
      out.append(held, start);
      held.clear();
    } else {
      held.erase(0, start);
    }
    if (!out.empty()) queue.emplace_back(due, std::move(out));
  }

  // Sends what is due; false when the receiver has gone.
  bool SendDue(Clock::time_point now) {
    while (!queue.empty() && queue.front().first <= now) {
      const std::string& bytes = queue.front().second;
      for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(to, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += size_t(n);
      }
      queue.pop_front();
    }
    if (ended && queue.empty() && !shut) {
      ::shutdown(to, SHUT_WR);
      shut = true;
    }
    return true;
  }
};

}  // namespace

DelayProxy::DelayProxy(uint16_t target_port, int one_way_delay_ms)
    : target_port_(target_port), delay_ms_(one_way_delay_ms) {
  listener_ = OpenLoopbackListener(port_, 16);
  thread_ = std::thread([this] { Serve(); });
}

DelayProxy::~DelayProxy() {
  stop_ = true;
  thread_.join();
  for (std::thread& relay : relays_)
    relay.join();
  CloseFd(listener_);
}

void DelayProxy::DropServerLine(std::string line) {
  std::lock_guard<std::mutex> lock(lock_);
  drop_line_ = std::move(line);
}

void DelayProxy::Serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) <= 0) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    const int server = ConnectToLoopback(target_port_);
    if (server < 0) {
      CloseFd(client);
      continue;
    }
    std::lock_guard<std::mutex> lock(lock_);
    relays_.emplace_back([this, client, server] { Relay(client, server); });
  }
}

void DelayProxy::Relay(int client, int server) {
  NoDelay(client);
  NoDelay(server);
  Lane lanes[2];
  lanes[0].from = client;
  lanes[0].to = server;
  lanes[1].from = server;
  lanes[1].to = client;
  {
    std::lock_guard<std::mutex> lock(lock_);
    lanes[1].drop_line = drop_line_;
  }
  const auto delay = std::chrono::milliseconds(delay_ms_);
  std::vector<char> buffer(256 * 1024);
  bool broken = false;
  bool server_spoke = true;  // since the client last sent
  while (!stop_ && !broken && !(lanes[0].shut && lanes[1].shut)) {
    // Wait until data arrives or the first piece held back is due.
    int timeout = kSliceMs;
    const Clock::time_point now = Clock::now();
    for (const Lane& lane : lanes) {
      if (lane.queue.empty()) continue;
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(lane.queue.front().first - now);
      timeout = std::min(timeout, std::max(0, int(wait.count())));
    }
    pollfd p[2] = {{lanes[0].ended ? -1 : client, POLLIN, 0},
                   {lanes[1].ended ? -1 : server, POLLIN, 0}};
    if (::poll(p, 2, timeout) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (p[i].revents == 0) continue;
      const ssize_t n = ::recv(p[i].fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) {
        lanes[i].ended = true;
        if (n < 0) broken = true;
        continue;
      }
      if (i == 0 && server_spoke) ++round_trips_;
      server_spoke = i == 1;
      lanes[i].Arrive(buffer.data(), size_t(n), Clock::now() + delay);
    }
    for (Lane& lane : lanes) {
      if (!lane.SendDue(Clock::now())) broken = true;
    }
  }
  ::close(client);
  ::close(server);
}

}  // namespace quillet::test
