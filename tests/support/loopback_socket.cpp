/*
 * Makes the loopback sockets that test servers and relays run on. OpenLoopbackSocket binds and
 * reports the port, OpenLoopbackListener builds on it, and ConnectToLoopback is the client side,
 * for IPv4 alone. Descriptors are plain ints that the caller owns and has to close.
 */
#include "tests/support/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace quillet::test {

int OpenLoopbackSocket(uint16_t& port, Loopback loopback) {
  const bool v6 = loopback == Loopback::kIpV6;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("loopback socket: socket() failed");
  // The zeroed storage leaves the port at 0, which asks the kernel for a free one.
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (v6) {
    auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
    addr->sin6_family = AF_INET6;
    addr->sin6_addr = in6addr_loopback;
    len = sizeof(*addr);
  } else {
    auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof(*addr);
  }
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  // getsockname overwrites the 0 in storage with the port that bind was given.
  if (::bind(fd, addr, len) != 0 || ::getsockname(fd, addr, &len) != 0) {
    ::close(fd);
    throw std::runtime_error("loopback socket: bind() failed");
  }
  // Both families keep the port at the same offset.
  port = ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return fd;
}

int OpenLoopbackListener(uint16_t& port, int backlog, Loopback loopback) {
  int fd = OpenLoopbackSocket(port, loopback);
  if (::listen(fd, backlog) != 0) {
    ::close(fd);
    throw std::runtime_error("loopback socket: listen() failed");
  }
  return fd;
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int ConnectToLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // A failed socket() skips connect, and CloseFd sets fd to -1 after a failed one, so both return
  // -1.
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) CloseFd(fd);
  return fd;
}

}  // namespace quillet::test
