#include "net/socket_handle.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "net/string_helpers.h"
#include "net/text_encoding.h"
#include "net/tick_count.h"

namespace quillet {

namespace {

[[noreturn]] void RaiseErrno(int AErrno) {
  RaiseSocketError(SocketErrorFromErrno(AErrno));
}

sockaddr_in MakeAddress(const std::u16string& AIP, int APort) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(APort));
  if (AIP.empty()) {
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, ToUtf8(AIP).c_str(), &addr.sin_addr) != 1) {
    RaiseSocketError(Id_WSAEINVAL);
  }
  return addr;
}

std::u16string AddressText(const in_addr& AAddr) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &AAddr, text, sizeof(text));
  return FromUtf8(text);
}

// Waits for the events on the handle, restarting after signals with the time left.
int PollHandle(int AHandle, short AEvents, int AMSec) {
  uint32_t start = Ticks();
  for (;;) {
    int wait = AMSec;
    if (AMSec >= 0) {
      uint32_t elapsed = TicksSince(start);
      wait = elapsed >= uint32_t(AMSec) ? 0 : AMSec - int(elapsed);
    }
    pollfd p{AHandle, AEvents, 0};
    int rc = ::poll(&p, 1, wait);
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

}  // namespace

TIdSocketHandle::~TIdSocketHandle() {
  Reset();
}

void TIdSocketHandle::AllocateSocket() {
  CloseSocket();
  if (FIPVersion != Id_IPv4) RaiseSocketError(Id_WSAEAFNOSUPPORT);
  FHandle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (FHandle < 0) RaiseErrno(errno);
}

void TIdSocketHandle::CloseSocket() {
  if (FHandle < 0) return;
  ::shutdown(FHandle, SHUT_WR);
  ::close(FHandle);
  FHandle = -1;
}

void TIdSocketHandle::AbortConnect() {
  // shutdown() of a socket that is still connecting ends the attempt, and wakes the
  // thread blocked in connect(); the handle stays valid until that thread is done.
  if (FHandle >= 0) ::shutdown(FHandle, SHUT_RDWR);
}

void TIdSocketHandle::Reset() {
  CloseSocket();
  FIP.clear();
  FPort = 0;
  FPeerIP.clear();
  FPeerPort = 0;
  FLastError = 0;
}

void TIdSocketHandle::SetReuseAddress(bool AValue) {
  int on = AValue ? 1 : 0;
  if (::setsockopt(FHandle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) RaiseErrno(errno);
}

void TIdSocketHandle::SetNoDelay(bool AValue) {
  int on = AValue ? 1 : 0;
  if (::setsockopt(FHandle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0) RaiseErrno(errno);
}

void TIdSocketHandle::Bind() {
  bool range = FPort == 0 && FClientPortMin > 0 && FClientPortMax >= FClientPortMin;
  if (FIP.empty() && FPort == 0 && !range) return;
  if (!range) {
    sockaddr_in addr = MakeAddress(FIP, FPort);
    if (::bind(FHandle, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) RaiseErrno(errno);
    return;
  }
  for (int port = FClientPortMin; port <= FClientPortMax; ++port) {
    sockaddr_in addr = MakeAddress(FIP, port);
    if (::bind(FHandle, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      FPort = port;
      return;
    }
    if (errno != EADDRINUSE) RaiseErrno(errno);
  }
  RaiseSocketError(Id_WSAEADDRINUSE);
}

void TIdSocketHandle::Connect() {
  sockaddr_in addr = MakeAddress(FPeerIP, FPeerPort);
  if (::connect(FHandle, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    if (errno != EINTR) RaiseErrno(errno);
    // An interrupted connect goes on in the background; wait for its outcome.
    if (PollHandle(FHandle, POLLOUT, -1) < 0) RaiseErrno(errno);
    int error = 0;
    socklen_t len = sizeof(error);
    if (::getsockopt(FHandle, SOL_SOCKET, SO_ERROR, &error, &len) != 0) RaiseErrno(errno);
    if (error != 0) RaiseErrno(error);
  }
  sockaddr_in local{};
  socklen_t len = sizeof(local);
  if (::getsockname(FHandle, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
    FIP = AddressText(local.sin_addr);
    FPort = ntohs(local.sin_port);
  }
}

int TIdSocketHandle::Receive(uint8_t* ABuffer, int ACount) {
  for (;;) {
    ssize_t n = ::recv(FHandle, ABuffer, size_t(ACount), 0);
    if (n >= 0) return int(n);
    if (errno == EINTR) continue;
    FLastError = SocketErrorFromErrno(errno);
    return -1;
  }
}

int TIdSocketHandle::Send(const uint8_t* ABuffer, int ACount) {
  for (;;) {
    // MSG_NOSIGNAL: a peer that has gone must give an error, not kill the process.
    ssize_t n = ::send(FHandle, ABuffer, size_t(ACount), MSG_NOSIGNAL);
    if (n >= 0) return int(n);
    if (errno == EINTR) continue;
    FLastError = SocketErrorFromErrno(errno);
    return -1;
  }
}

bool TIdSocketHandle::Select(int AMSec) {
  int rc = PollHandle(FHandle, POLLIN, AMSec < 0 ? -1 : AMSec);
  if (rc < 0) RaiseErrno(errno);
  return rc > 0;
}

std::u16string TIdSocketHandle::ResolveHost(const std::u16string& AHost) {
  in_addr addr{};
  if (::inet_pton(AF_INET, ToUtf8(AHost).c_str(), &addr) == 1) return AHost;
  if (UpperAscii(AHost) == u"LOCALHOST") return u"127.0.0.1";

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(ToUtf8(AHost).c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    int saved = errno;
    if (found != nullptr) ::freeaddrinfo(found);
    RaiseSocketError(SocketErrorFromResolver(rc == 0 ? EAI_NONAME : rc, saved));
  }
  std::u16string result = AddressText(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
  ::freeaddrinfo(found);
  return result;
}

}  // namespace quillet
