/*
 * Converts between numeric address text and the system's socket address structures, using the
 * resolver functions in numeric mode so that no name lookup takes place. Storage and length belong
 * together: Text passes both to getnameinfo, so whatever fills the storage must set the length
 * too.
 */
#include "net/socket_address.h"

#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

#include "net/text_encoding.h"

namespace quillet::net {

namespace {

int FamilyOf(IpVersion version) {
  return version == IpVersion::kIpV6 ? AF_INET6 : AF_INET;
}

}  // namespace

IpVersion SocketAddress::Version() const {
  // A family other than IPv6, including the zero of a fresh object, counts as IPv4.
  return storage.ss_family == AF_INET6 ? IpVersion::kIpV6 : IpVersion::kIpV4;
}

uint16_t SocketAddress::Port() const {
  if (storage.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
}

std::u16string SocketAddress::Text() const {
  char text[NI_MAXHOST] = {};
  if (::getnameinfo(Get(), length, text, sizeof(text), nullptr, 0, NI_NUMERICHOST) != 0) return {};
  return FromUtf8(text);
}

std::optional<SocketAddress> NumericAddress(const std::u16string& ip, uint16_t port,
                                            std::optional<IpVersion> family) {
  addrinfo hints{};
  hints.ai_family = family ? FamilyOf(*family) : AF_UNSPEC;
  // Fixing the socket type keeps getaddrinfo from listing the same address once per type; only the
  // first result is used below.
  hints.ai_socktype = SOCK_STREAM;
  // An empty text asks for the any-address that bind() takes.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | (ip.empty() ? AI_PASSIVE : 0);
  const std::string service = std::to_string(port);
  const std::string node = ToUtf8(ip);
  addrinfo* found = nullptr;
  if (::getaddrinfo(ip.empty() ? nullptr : node.c_str(), service.c_str(), &hints, &found) != 0) {
    return std::nullopt;
  }
  std::optional<SocketAddress> result;
  if (found != nullptr && found->ai_addrlen <= sizeof(sockaddr_storage)) {
    result.emplace();
    std::memcpy(&result->storage, found->ai_addr, found->ai_addrlen);
    result->length = found->ai_addrlen;
  }
  ::freeaddrinfo(found);
  return result;
}

std::optional<SocketAddress> LocalAddress(int handle) {
  SocketAddress local;
  // getsockname reads length as the room available and overwrites it with the size of the address.
  local.length = sizeof(local.storage);
  if (::getsockname(handle, local.Get(), &local.length) != 0) return std::nullopt;
  return local;
}

}  // namespace quillet::net
