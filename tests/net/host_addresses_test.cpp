// Host texts to the addresses a connect tries: literals, localhost and name lookups.
#include "net/host_addresses.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "net/socket_errors.h"
#include "net/text_encoding.h"
#include "tests/support/scoped_name_resolver.h"

namespace quillet::net {
namespace {

using test::ScopedNameResolver;

// The shared addresses compare equal only if family, text and port all match, so each expected
// entry carries one of these two tags.
constexpr IpVersion kV4 = IpVersion::kIpV4;
constexpr IpVersion kV6 = IpVersion::kIpV6;

// Turns a failed lookup into the number its SocketError carries. A lookup that succeeds records a
// test failure and returns 0, so the caller's comparison with kHostNotFound fails as well.
int LookupError(const std::u16string& host) {
  try {
    ResolveHost(host, 110);
  } catch (const SocketError& e) {
    return e.LastError();
  }
  ADD_FAILURE() << "no error for " << ToUtf8(host);
  return 0;
}

TEST(ResolveHost, LiteralsAndLocalhostNeedNoLookup) {
  // Scripted with no names, so a literal that wrongly went to the resolver would show up in
  // Asked() at the end.
  ScopedNameResolver resolver({});
  const struct {
    std::u16string host;
    std::vector<HostAddress> addresses;
  } cases[] = {
      {u"127.0.0.1", {{kV4, u"127.0.0.1", 110}}},
      {u"192.0.2.7", {{kV4, u"192.0.2.7", 110}}},
      {u"::1", {{kV6, u"::1", 110}}},
      {u"[::1]", {{kV6, u"::1", 110}}},
      {u"[2001:DB8::0:1]", {{kV6, u"2001:db8::1", 110}}},
      {u"[127.0.0.1]", {{kV4, u"127.0.0.1", 110}}},
      // IPv6 first: where both refuse, the IPv4 error is the one reported, as before.
      {u"localhost", {{kV6, u"::1", 110}, {kV4, u"127.0.0.1", 110}}},
      {u"LocalHost", {{kV6, u"::1", 110}, {kV4, u"127.0.0.1", 110}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolveHost(c.host, 110), c.addresses) << ToUtf8(c.host);
  }
  EXPECT_TRUE(resolver.Asked().empty());
}

TEST(ResolveHost, NamesKeepTheResolversOrderAndAnEmptyAnswerIsNotFound) {
  // Both families are listed, IPv6 first, and the result is compared as a whole vector, so sorting
  // or filtering the answer would fail the test.
  const std::vector<HostAddress> dual = {{kV6, u"2001:db8::25", 995}, {kV4, u"192.0.2.25", 995}};
  ScopedNameResolver resolver({{u"pop.example", dual}, {u"empty.example", {}}});
  EXPECT_EQ(ResolveHost(u"pop.example", 995), dual);
  EXPECT_EQ(LookupError(u"empty.example"), kHostNotFound);
  EXPECT_EQ(LookupError(u"[pop.example"), kHostNotFound) << "only a whole bracket pair goes";
  // Failed lookups are recorded too, and the half-bracketed name is passed on with its bracket.
  EXPECT_EQ(resolver.Asked(),
            (std::vector<std::u16string>{u"pop.example", u"empty.example", u"[pop.example"}));
}

TEST(SystemNameResolver, AsksForBothFamiliesAndMapsAnUnknownName) {
  // In every build environment "localhost" has 127.0.0.1 among its addresses; an IPv6 one
  // may come with it.
  std::vector<HostAddress> found = SystemNameResolver(u"localhost", 110);
  // Searches instead of comparing the whole list, because the count and order of addresses depend
  // on the machine.
  EXPECT_NE(std::find(found.begin(), found.end(), HostAddress{kV4, u"127.0.0.1", 110}),
            found.end());
  for (const HostAddress& address : found) {
    EXPECT_EQ(address.port, 110);
    if (address.version == kV6) {
      EXPECT_EQ(address.ip, u"::1");
    }
  }
  try {
    // The .invalid top-level domain is reserved, so no public name server should resolve this
    // name.
    SystemNameResolver(u"no-such-host.invalid", 110);
    ADD_FAILURE() << "an unknown name resolved";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.Message(), u"Socket Error # 11001\r\nHost not found.");
  }
}

}  // namespace
}  // namespace quillet::net
