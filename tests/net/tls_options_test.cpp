/*
 * Checks that the chosen method and the set of allowed versions in TlsOptions stay in step
 * whichever of the two is set. Setting the method rewrites the version set, and setting the
 * versions picks the method, so the later call decides both. ApplyClientSecurity is tested as one
 * use of these rules.
 */
#include "net/tls_options.h"

#include <gtest/gtest.h>

namespace quillet::net {
namespace {

TEST(SSLOptions, DefaultsToTlsOneAlone) {
  TlsOptions options;
  EXPECT_EQ(options.Method(), TlsVersion::kTlsV1);
  EXPECT_EQ(options.SSLVersions(), TlsVersions{TlsVersion::kTlsV1});
  EXPECT_TRUE(options.VerifyMode().Empty());
  EXPECT_TRUE(options.CipherList().empty());
}

TEST(SSLOptions, SettingMethodNarrowsVersionsToIt) {
  struct Case {
    TlsVersion method;
    uint8_t version_bits;
  } cases[] = {
      {TlsVersion::kSslV2, 0x01},   {TlsVersion::kSslV3, 0x04},   {TlsVersion::kTlsV1, 0x08},
      {TlsVersion::kTlsV1_1, 0x10}, {TlsVersion::kTlsV1_2, 0x20}, {TlsVersion::kTlsV1_3, 0x40},
      {TlsVersion::kSslV23, 61},
  };
  for (const Case& c : cases) {
    TlsOptions options;
    // Starts from a different set, so that a version left over from it would show in the bits.
    options.SetSSLVersions({TlsVersion::kSslV3, TlsVersion::kTlsV1_2});
    options.SetMethod(c.method);
    EXPECT_EQ(options.Method(), c.method);
    // For the general method 61 is 1 + 4 + 8 + 16 + 32: every version from the table except TLS
    // 1.3, whose bit is 64.
    EXPECT_EQ(options.SSLVersions().Bits(), c.version_bits) << int(c.method);
  }
}

TEST(SSLOptions, SettingVersionsChoosesMethod) {
  struct Case {
    TlsVersions set;
    TlsVersion method;
    TlsVersions stored;
  } cases[] = {
      {{TlsVersion::kTlsV1_2}, TlsVersion::kTlsV1_2, {TlsVersion::kTlsV1_2}},
      {{TlsVersion::kSslV2}, TlsVersion::kSslV2, {TlsVersion::kSslV2}},
      {{TlsVersion::kTlsV1, TlsVersion::kTlsV1_2},
       TlsVersion::kSslV23,
       {TlsVersion::kTlsV1, TlsVersion::kTlsV1_2}},
      // TlsVersion::kSslV23 is a method, not a version: it leaves the set, and nothing left is all.
      {{TlsVersion::kSslV23}, TlsVersion::kSslV23, kAllTlsVersions},
      {{TlsVersion::kSslV23, TlsVersion::kTlsV1_1}, TlsVersion::kSslV23, {TlsVersion::kTlsV1_1}},
      {{}, TlsVersion::kSslV23, kAllTlsVersions},
  };
  for (const Case& c : cases) {
    TlsOptions options;
    options.SetSSLVersions(c.set);
    // The method follows from the set as given: one version selects its own method, none or
    // several the general one. kSslV23 counts here although it is then removed, so together with
    // TLS 1.1 it still gives the general method.
    EXPECT_EQ(options.Method(), c.method) << int(c.set.Bits());
    EXPECT_EQ(options.SSLVersions(), c.stored) << int(c.set.Bits());
  }
  EXPECT_EQ(kAllTlsVersions.Bits(), 61);
}

TEST(SSLOptions, ClientSecurityNegotiatesTlsOneTwoAndUpWithForwardSecretSuites) {
  TlsOptions options;
  ApplyClientSecurity(options);
  EXPECT_EQ(options.Method(), TlsVersion::kSslV23);
  // TLS 1.3 has to be named, since kAllTlsVersions does not contain it.
  EXPECT_EQ(options.SSLVersions(), (TlsVersions{TlsVersion::kTlsV1_2, TlsVersion::kTlsV1_3}));
  EXPECT_EQ(options.CipherList(), "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20");
}

}  // namespace
}  // namespace quillet::net
