/*
 * Turns a host and port into the list of addresses to try, and formats such pairs for display.
 * ResolveHost strips brackets, then tries a numeric literal, then localhost, and only then calls
 * the process-wide resolver, so the first two never reach a lookup. That resolver is
 * SystemNameResolver until SetNameResolver replaces it.
 */
#include "net/host_addresses.h"

#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "net/socket_address.h"
#include "net/socket_errors.h"
#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet::net {

namespace {

// Returned by reference, so that SetNameResolver can assign to the one static instance, which is
// created on first use.
NameResolver& CurrentResolver() {
  static NameResolver resolver = SystemNameResolver;
  return resolver;
}

HostAddress ToHostAddress(const SocketAddress& address) {
  return {address.Version(), address.Text(), address.Port()};
}

}  // namespace

std::u16string BareHost(const std::u16string& host) {
  if (host.size() >= 2 && host.front() == u'[' && host.back() == u']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::u16string HostAndPort(const std::u16string& host, uint16_t port) {
  // Brackets are stripped first so they are not doubled: "::1" and "[::1]" with port 995 both give
  // "[::1]:995".
  const std::u16string bare = BareHost(host);
  const std::u16string shown = bare.find(u':') == std::u16string::npos ? bare : u"[" + bare + u"]";
  return shown + u":" + IntToText(port);
}

std::vector<HostAddress> ResolveHost(const std::u16string& host, uint16_t port) {
  const std::u16string bare = BareHost(host);
  // An empty host is not taken as a literal; it goes on to the resolver.
  if (std::optional<SocketAddress> literal = NumericAddress(bare, port); literal && !bare.empty()) {
    return {ToHostAddress(*literal)};
  }
  if (UpperAscii(bare) == u"LOCALHOST") {
    return {{IpVersion::kIpV6, u"::1", port}, {IpVersion::kIpV4, u"127.0.0.1", port}};
  }
  std::vector<HostAddress> found = CurrentResolver()(bare, port);
  if (found.empty()) RaiseSocketError(kHostNotFound);
  return found;
}

std::vector<HostAddress> SystemNameResolver(const std::u16string& name, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list each address once per type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(ToUtf8(name).c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // Saved before freeaddrinfo can change it, since some resolver failures leave their cause in
    // errno.
    int saved = errno;
    if (found != nullptr) ::freeaddrinfo(found);
    RaiseSocketError(SocketErrorFromResolver(rc, saved));
  }
  std::vector<HostAddress> addresses;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (at->ai_family != AF_INET && at->ai_family != AF_INET6) continue;
    SocketAddress address;
    address.length = std::min<socklen_t>(at->ai_addrlen, sizeof(address.storage));
    std::memcpy(&address.storage, at->ai_addr, address.length);
    HostAddress entry = ToHostAddress(address);
    // A hosts file may list an address twice; one attempt each is enough.
    if (std::find(addresses.begin(), addresses.end(), entry) == addresses.end()) {
      addresses.push_back(std::move(entry));
    }
  }
  ::freeaddrinfo(found);
  return addresses;
}

void SetNameResolver(NameResolver resolver) {
  // Calling an empty std::function would throw, so one is never stored.
  CurrentResolver() = resolver ? std::move(resolver) : NameResolver(SystemNameResolver);
}

}  // namespace quillet::net
