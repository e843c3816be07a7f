#include "net/socket_handle.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/socket_address.h"
#include "net/stop_request.h"
#include "net/tick_count.h"

namespace quillet::net {

namespace {

[[noreturn]] void RaiseErrno(int error_number) {
  RaiseSocketError(SocketErrorFromErrno(error_number));
}

// ip:port for a socket of the family; an IP of the other family, or text that is no
// address, raises 10022.
SocketAddress MakeAddress(IpVersion version, const std::u16string& ip, int port) {
  std::optional<SocketAddress> address = NumericAddress(ip, uint16_t(port), version);
  if (!address) RaiseSocketError(kInvalidArgument);
  return *address;
}

// Waits for the events on the handle, restarting after signals with the time left. A stop
// request ends the wait with StoppedError.
int PollHandle(int handle, short events, int m_sec) {
  uint32_t start = Ticks();
  for (;;) {
    int wait = m_sec;
    if (m_sec >= 0) {
      uint32_t elapsed = TicksSince(start);
      wait = elapsed >= uint32_t(m_sec) ? 0 : m_sec - int(elapsed);
    }
    pollfd p[2] = {{handle, events, 0}, {StopDescriptor(), POLLIN, 0}};
    int rc = ::poll(p, p[1].fd >= 0 ? 2 : 1, wait);
    if (rc > 0 && (p[1].revents & POLLIN) != 0) throw StoppedError(kStopped);
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

}  // namespace

SocketHandle::~SocketHandle() {
  Reset();
}

void SocketHandle::AllocateSocket() {
  CloseSocket();
  const int family = ip_version_ == IpVersion::kIpV6 ? AF_INET6 : AF_INET;
  handle_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (handle_ < 0) RaiseErrno(errno);
}

void SocketHandle::CloseSocket() {
  if (handle_ < 0) return;
  ::shutdown(handle_, SHUT_WR);
  ::close(handle_);
  handle_ = -1;
}

void SocketHandle::AbortConnect() {
  // shutdown() of a socket that is still connecting ends the attempt, and wakes the
  // thread blocked in connect(); the handle stays valid until that thread is done.
  if (handle_ >= 0) ::shutdown(handle_, SHUT_RDWR);
}

void SocketHandle::Reset() {
  CloseSocket();
  ip_.clear();
  port_ = 0;
  peer_ip_.clear();
  peer_port_ = 0;
  last_error_ = 0;
}

void SocketHandle::Connect() {
  SocketAddress addr = MakeAddress(ip_version_, peer_ip_, peer_port_);
  if (::connect(handle_, addr.Get(), addr.length) != 0) {
    if (errno != EINTR) RaiseErrno(errno);
    // An interrupted connect goes on in the background; wait for its outcome.
    if (PollHandle(handle_, POLLOUT, -1) < 0) RaiseErrno(errno);
    int error = 0;
    socklen_t len = sizeof(error);
    if (::getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &len) != 0) RaiseErrno(errno);
    if (error != 0) RaiseErrno(error);
  }
  if (std::optional<SocketAddress> local = LocalAddress(handle_)) {
    ip_ = local->Text();
    port_ = local->Port();
  }
}

int SocketHandle::Receive(uint8_t* buffer, int count) {
  for (;;) {
    ssize_t n = ::recv(handle_, buffer, size_t(count), 0);
    if (n >= 0) return int(n);
    if (errno == EINTR) continue;
    last_error_ = SocketErrorFromErrno(errno);
    return -1;
  }
}

int SocketHandle::Send(const uint8_t* buffer, int count) {
  for (;;) {
    // MSG_NOSIGNAL: a peer that has gone must give an error, not kill the process.
    ssize_t n = ::send(handle_, buffer, size_t(count), MSG_NOSIGNAL);
    if (n >= 0) return int(n);
    if (errno == EINTR) continue;
    last_error_ = SocketErrorFromErrno(errno);
    return -1;
  }
}

bool SocketHandle::Select(int m_sec) {
  int rc = PollHandle(handle_, POLLIN, m_sec < 0 ? -1 : m_sec);
  if (rc < 0) RaiseErrno(errno);
  return rc > 0;
}

bool SocketHandle::WaitWritable(int m_sec) {
  int rc = PollHandle(handle_, POLLOUT, m_sec < 0 ? -1 : m_sec);
  if (rc < 0) RaiseErrno(errno);
  return rc > 0;
}

}  // namespace quillet::net
