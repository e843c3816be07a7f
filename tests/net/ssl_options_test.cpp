/*
 * Checks the settings object for TLS connections, above all the coupling between its method and
 * its set of protocol versions. Setting either one rewrites the other, so the order of the two
 * calls decides the result. A single version selects the method of the same name, while several
 * versions, or an empty set, select sslvSSLv23. Assign has to carry both values across in spite of
 * this coupling.
 */
#include "net/ssl_options.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(SSLOptions, DefaultsToTlsOneAlone) {
  TIdSSLOptions options;
  EXPECT_EQ(options.Method(), sslvTLSv1);
  EXPECT_EQ(options.SSLVersions(), TIdSSLVersions{sslvTLSv1});
  EXPECT_EQ(options.Mode(), sslmUnassigned);
  EXPECT_TRUE(options.VerifyMode().Empty());
  EXPECT_TRUE(options.CipherList().empty());
}

TEST(SSLOptions, SettingMethodNarrowsVersionsToIt) {
  // Each version has its own bit. sslvSSLv23 stands for all of them: 1 + 4 + 8 + 16 + 32 = 61,
  // where the unused 2 is the place of sslvSSLv23 itself.
  struct Case {
    TIdSSLVersion method;
    uint8_t versionBits;
  } cases[] = {
      {sslvSSLv2, 0x01},   {sslvSSLv3, 0x04},   {sslvTLSv1, 0x08},
      {sslvTLSv1_1, 0x10}, {sslvTLSv1_2, 0x20}, {sslvSSLv23, 61},
  };
  for (const Case& c : cases) {
    TIdSSLOptions options;
    // Two other versions are set first to show that SetMethod replaces the set and does not add to
    // it.
    options.SetSSLVersions({sslvSSLv3, sslvTLSv1_2});
    options.SetMethod(c.method);
    EXPECT_EQ(options.Method(), c.method);
    EXPECT_EQ(options.SSLVersions().Bits(), c.versionBits) << int(c.method);
  }
}

TEST(SSLOptions, SettingVersionsChoosesMethod) {
  // The method is chosen from the set as passed in: {sslvSSLv23, sslvTLSv1_1} gives sslvSSLv23
  // although only sslvTLSv1_1 is stored, while sslvTLSv1_2 passed alone becomes the method itself.
  struct Case {
    TIdSSLVersions set;
    TIdSSLVersion method;
    TIdSSLVersions stored;
  } cases[] = {
      {{sslvTLSv1_2}, sslvTLSv1_2, {sslvTLSv1_2}},
      {{sslvSSLv2}, sslvSSLv2, {sslvSSLv2}},
      {{sslvTLSv1, sslvTLSv1_2}, sslvSSLv23, {sslvTLSv1, sslvTLSv1_2}},
      // sslvSSLv23 is a method, not a version: it leaves the set, and nothing left is all.
      {{sslvSSLv23}, sslvSSLv23, kIdAllSSLVersions},
      {{sslvSSLv23, sslvTLSv1_1}, sslvSSLv23, {sslvTLSv1_1}},
      {{}, sslvSSLv23, kIdAllSSLVersions},
  };
  for (const Case& c : cases) {
    TIdSSLOptions options;
    options.SetSSLVersions(c.set);
    EXPECT_EQ(options.Method(), c.method) << int(c.set.Bits());
    EXPECT_EQ(options.SSLVersions(), c.stored) << int(c.set.Bits());
  }
  EXPECT_EQ(kIdAllSSLVersions.Bits(), 61);
}

TEST(SSLOptions, PollCycleSettingsNegotiateTlsOneToOneTwo) {
  TIdSSLOptions options;
  // Narrows the set to one version; the next call widens it to three and moves the method to
  // sslvSSLv23. In the reverse order only sslvTLSv1_2 would remain.
  options.SetMethod(sslvTLSv1_2);
  options.SetSSLVersions({sslvTLSv1, sslvTLSv1_1, sslvTLSv1_2});
  EXPECT_EQ(options.Method(), sslvSSLv23);
  EXPECT_EQ(options.SSLVersions(), (TIdSSLVersions{sslvTLSv1, sslvTLSv1_1, sslvTLSv1_2}));
}

TEST(SSLOptions, AssignCopiesEverythingThroughTheCoupling) {
  TIdSSLOptions source;
  source.SetRootCertFile(u"root.pem");
  source.SetCertFile(u"cert.pem");
  source.SetKeyFile(u"key.pem");
  source.SetDHParamsFile(u"dh.pem");
  source.SetMethod(sslvTLSv1_2);
  // Two of the five versions, so that a copy made in the wrong order shows: setting the method
  // sslvSSLv23 after the versions would widen the set to all five.
  source.SetSSLVersions({sslvTLSv1_1, sslvTLSv1_2});
  source.SetMode(sslmClient);
  source.SetVerifyMode({sslvrfPeer, sslvrfClientOnce});
  source.SetVerifyDepth(4);
  source.SetVerifyDirs(u"/etc/certs");
  source.SetCipherList("AES128-SHA");

  TIdSSLOptions target;
  target.Assign(source);
  EXPECT_EQ(target.RootCertFile(), u"root.pem");
  EXPECT_EQ(target.CertFile(), u"cert.pem");
  EXPECT_EQ(target.KeyFile(), u"key.pem");
  EXPECT_EQ(target.DHParamsFile(), u"dh.pem");
  // The source was given sslvTLSv1_2, but its two versions had already changed that to sslvSSLv23,
  // and this is the value copied.
  EXPECT_EQ(target.Method(), sslvSSLv23);
  EXPECT_EQ(target.SSLVersions(), (TIdSSLVersions{sslvTLSv1_1, sslvTLSv1_2}));
  EXPECT_EQ(target.Mode(), sslmClient);
  EXPECT_EQ(target.VerifyMode(), (TIdSSLVerifyModeSet{sslvrfPeer, sslvrfClientOnce}));
  EXPECT_EQ(target.VerifyDepth(), 4);
  EXPECT_EQ(target.VerifyDirs(), u"/etc/certs");
  EXPECT_EQ(target.CipherList(), "AES128-SHA");
}

}  // namespace
}  // namespace quillet
