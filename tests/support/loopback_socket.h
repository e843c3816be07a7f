// Loopback sockets for test peers, proxies and relays: bound at a port the system picks,
// listening, or connected to a port of 127.0.0.1.
#pragma once

#include <cstdint>

namespace quillet::test {

// The loopback address a test listener binds to.
enum class Loopback { kIpV4, kIpV6 };

// A socket bound to the loopback address at a port the system picks, which port receives.
// Raises std::runtime_error when it cannot be bound.
int OpenLoopbackSocket(uint16_t& port, Loopback loopback = Loopback::kIpV4);
// OpenLoopbackSocket, listening. Raises std::runtime_error when it cannot listen.
int OpenLoopbackListener(uint16_t& port, int backlog, Loopback loopback = Loopback::kIpV4);
// A socket connected to 127.0.0.1:port, or -1 when the connection is refused.
int ConnectToLoopback(uint16_t port);
// Closes fd when it is open and marks it closed.
void CloseFd(int& fd);

}  // namespace quillet::test
