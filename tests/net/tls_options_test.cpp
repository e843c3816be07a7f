/*
 * Pins the coupling between the protocol method and the set of versions in TlsOptions: setting
 * either one changes the other, so the order of the setters matters. Tables drive both directions,
 * and the last tests follow the coupling through the client security preset and through Assign.
 * Sets are compared by value or by their bits, one bit for each version.
 */
#include "net/tls_options.h"

#include <gtest/gtest.h>

namespace quillet::net {
namespace {

TEST(SSLOptions, DefaultsToTlsOneAlone) {
  TlsOptions options;
  EXPECT_EQ(options.Method(), TlsVersion::kTlsV1);
  EXPECT_EQ(options.SSLVersions(), TlsVersions{TlsVersion::kTlsV1});
  EXPECT_EQ(options.Mode(), TlsMode::kUnassigned);
  EXPECT_TRUE(options.VerifyMode().Empty());
  EXPECT_TRUE(options.CipherList().empty());
}

TEST(SSLOptions, SettingMethodNarrowsVersionsToIt) {
  // A single version leaves its own bit. The general method gives 61 = 1 + 4 + 8 + 16 + 32, which
  // is every version listed here but TLS 1.3 (0x40).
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
    // A wider set chosen first, bits 0x04 and 0x20, shows that SetMethod replaces the set and does
    // not add to it.
    options.SetSSLVersions({TlsVersion::kSslV3, TlsVersion::kTlsV1_2});
    options.SetMethod(c.method);
    EXPECT_EQ(options.Method(), c.method);
    EXPECT_EQ(options.SSLVersions().Bits(), c.version_bits) << int(c.method);
  }
}

TEST(SSLOptions, SettingVersionsChoosesMethod) {
  // One version alone becomes the method; any other set, even one version next to kSslV23, takes
  // the general method.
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
    EXPECT_EQ(options.Method(), c.method) << int(c.set.Bits());
    EXPECT_EQ(options.SSLVersions(), c.stored) << int(c.set.Bits());
  }
  EXPECT_EQ(kAllTlsVersions.Bits(), 61);
}

TEST(SSLOptions, ClientSecurityNegotiatesTlsOneTwoAndUpWithForwardSecretSuites) {
  TlsOptions options;
  // Two versions are named, so the coupling yields the general method; TLS 1.3 has to be named
  // because kAllTlsVersions lacks it.
  ApplyClientSecurity(options);
  EXPECT_EQ(options.Method(), TlsVersion::kSslV23);
  EXPECT_EQ(options.SSLVersions(), (TlsVersions{TlsVersion::kTlsV1_2, TlsVersion::kTlsV1_3}));
  EXPECT_EQ(options.CipherList(), "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20");
}

TEST(SSLOptions, AssignCopiesEverythingThroughTheCoupling) {
  TlsOptions source;
  source.SetRootCertFile(u"root.pem");
  source.SetCertFile(u"cert.pem");
  source.SetKeyFile(u"key.pem");
  source.SetDHParamsFile(u"dh.pem");
  source.SetMethod(TlsVersion::kTlsV1_2);
  // Overrules the line above: two versions move the method from kTlsV1_2 to kSslV23.
  source.SetSSLVersions({TlsVersion::kTlsV1_1, TlsVersion::kTlsV1_2});
  source.SetMode(TlsMode::kClient);
  source.SetVerifyMode({TlsVerifyMode::kPeer, TlsVerifyMode::kClientOnce});
  source.SetVerifyDepth(4);
  source.SetVerifyDirs(u"/etc/certs");
  source.SetCipherList("AES128-SHA");

  TlsOptions target;
  // Copying through the setters depends on their order: setting kSslV23 after the versions would
  // widen the set to kAllTlsVersions.
  target.Assign(source);
  EXPECT_EQ(target.RootCertFile(), u"root.pem");
  EXPECT_EQ(target.CertFile(), u"cert.pem");
  EXPECT_EQ(target.KeyFile(), u"key.pem");
  EXPECT_EQ(target.DHParamsFile(), u"dh.pem");
  EXPECT_EQ(target.Method(), TlsVersion::kSslV23);
  EXPECT_EQ(target.SSLVersions(), (TlsVersions{TlsVersion::kTlsV1_1, TlsVersion::kTlsV1_2}));
  EXPECT_EQ(target.Mode(), TlsMode::kClient);
  EXPECT_EQ(target.VerifyMode(),
            (TlsVerifyModeSet{TlsVerifyMode::kPeer, TlsVerifyMode::kClientOnce}));
  EXPECT_EQ(target.VerifyDepth(), 4);
  EXPECT_EQ(target.VerifyDirs(), u"/etc/certs");
  EXPECT_EQ(target.CipherList(), "AES128-SHA");
}

}  // namespace
}  // namespace quillet::net
