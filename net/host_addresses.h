// Host names to the addresses a client tries in turn: address literals (IPv4, IPv6 with or
// without brackets), "localhost" without a lookup, and every A and AAAA record of any other
// name through the system resolver. The name lookup can be replaced for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillet::net {

enum class IpVersion { kIpV4, kIpV6 };

// One address to connect to, in the numeric text form of its family.
struct HostAddress {
  IpVersion version = IpVersion::kIpV4;
  std::u16string ip;
  uint16_t port = 0;

  bool operator==(const HostAddress&) const = default;
};

// Looks a name up: its addresses in order of preference. Raises the socket error of a failed
// lookup (11001 for a name that does not resolve).
using NameResolver =
    std::function<std::vector<HostAddress>(const std::u16string& name, uint16_t port)>;

// The host without the brackets of an IPv6 literal ("[::1]" gives "::1").
std::u16string BareHost(const std::u16string& host);

// "host:port" as a person writes it, an IPv6 literal in brackets ("[::1]:995").
std::u16string HostAndPort(const std::u16string& host, uint16_t port);

// The addresses of host:port, in the order to try them: a literal as itself, "LOCALHOST" in
// any letter case as ::1 then 127.0.0.1 (so that the last failure is the IPv4 one, as with
// a host that has no IPv6), any other name through the name resolver. Raises the socket
// error of a failed lookup, 11001 "Host not found." when it yields no IPv4 or IPv6 address.
std::vector<HostAddress> ResolveHost(const std::u16string& host, uint16_t port);

// getaddrinfo() for both families. Raises the socket error of a failed lookup.
std::vector<HostAddress> SystemNameResolver(const std::u16string& name, uint16_t port);

// Replaces the name lookup of ResolveHost for the whole process (tests); an empty function
// restores SystemNameResolver. Set it before connecting, never while a connect runs.
void SetNameResolver(NameResolver resolver);

}  // namespace quillet::net
