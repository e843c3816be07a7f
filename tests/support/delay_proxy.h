// A relay on 127.0.0.1 that puts a fixed delay between a client and a server on the same
// machine: every piece of data is passed on one_way_delay_ms after it arrived, in both
// directions and in order, so that a round trip costs twice the delay as it would with a
// server across town. Used by tests and benchmarks alike; it needs no test framework.
//
//   DelayProxy proxy(server_port, 10);          // a 20 ms round trip
//   proxy.DropServerLine("PIPELINING");         // optional, plain connections only
//   ... connect the client to 127.0.0.1:proxy.Port() ...
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillet::test {

class DelayProxy {
 public:
  DelayProxy(uint16_t target_port, int one_way_delay_ms);
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  uint16_t Port() const { return port_; }
  // The first server line equal to line (without its CR LF) on each connection never
  // reaches the client: a capability taken out of a CAPA listing. Only bytes in the clear
  // can be seen; set before the client connects.
  void DropServerLine(std::string line);
  // Connections accepted so far.
  int Connections() const { return connections_.load(); }
  // Round trips so far, as the client's flights: each time the client sends after the server
  // has sent (its first bytes included). The TCP handshake with the proxy is not delayed and
  // not counted.
  int RoundTrips() const { return round_trips_.load(); }

 private:
  void Serve();
  void Relay(int client, int server);

  int listener_ = -1;
  uint16_t port_ = 0;
  uint16_t target_port_ = 0;
  int delay_ms_ = 0;
  std::string drop_line_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> round_trips_{0};
  std::mutex lock_;
  std::vector<std::thread> relays_;
  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace quillet::test
