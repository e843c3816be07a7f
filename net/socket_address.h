// A socket address of either family, made from and shown as numeric text.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

#include "net/host_addresses.h"

namespace quillet::net {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  sockaddr* Get() { return reinterpret_cast<sockaddr*>(&storage); }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  IpVersion Version() const;
  uint16_t Port() const;
  // "127.0.0.1", "::1", "fe80::1%eth0"; empty for a family other than IPv4 and IPv6.
  std::u16string Text() const;
};

// The address of numeric text (dotted IPv4, or IPv6 with an optional %scope), limited to a
// family when one is given; nullopt when the text is no such literal. An empty text is the
// family's any-address.
std::optional<SocketAddress> NumericAddress(const std::u16string& ip, uint16_t port,
                                            std::optional<IpVersion> family = std::nullopt);

// The local address a socket is bound to; nullopt when the system cannot tell.
std::optional<SocketAddress> LocalAddress(int handle);

}  // namespace quillet::net
