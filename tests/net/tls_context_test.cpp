/*
 * Builds OpenSSL client contexts from a method, a version set, a cipher list and a trust file,
 * then reads the result back from the SSL_CTX itself. Settings have no effect on the library until
 * SetUpContext runs, so each test sets first, sets up next and inspects last. Failures are
 * expected as typed errors whose text begins with a fixed line, followed by the library's own
 * reason where there is one.
 */
#include "net/tls_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#include <algorithm>

#include "net/text_encoding.h"
#include "tests/support/raised_message.h"

namespace quillet::net {
namespace {

using test::RaisedMessage;

// Returns the names in the context's order of preference, which the comparison with a reference
// context relies on. The stack belongs to the context and is not freed here; for a null stack the
// count is -1 and the result is empty.
std::vector<std::string> CipherNames(SSL_CTX* context) {
  std::vector<std::string> names;
  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(context);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    names.push_back(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i)));
  }
  return names;
}

bool Has(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

TEST(SSLContext, ClientSecurityMakesAVerifyingClientFromTlsOneTwoUpWithAeadSuitesOnly) {
  TlsOptions options;
  ApplyClientSecurity(options);
  TlsContext context;
  // The options do not reach the context by themselves: method, versions and ciphers are carried
  // over one by one before the set-up.
  context.SetMethod(options.Method());
  context.SetSSLVersions(options.SSLVersions());
  context.SetCipherList(options.CipherList());
  context.SetUpContext();

  EXPECT_EQ(context.ChooseTlsMethod(), TLS_client_method());
  SSL_CTX* ctx = context.Context();
  // The calls below need a real context, so a null one ends the test.
  ASSERT_NE(ctx, nullptr);
  const uint64_t opts = SSL_CTX_get_options(ctx);
  EXPECT_TRUE(opts & SSL_OP_NO_TLSv1);
  EXPECT_TRUE(opts & SSL_OP_NO_TLSv1_1);
  EXPECT_FALSE(opts & (SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3));
  EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx), 0) << "no upper bound";
  EXPECT_TRUE(SSL_CTX_get_mode(ctx) & SSL_MODE_AUTO_RETRY);
  EXPECT_EQ(SSL_CTX_get_verify_mode(ctx), SSL_VERIFY_PEER);
  // With peer verification on and no callback in the context, the library's own verdict on the
  // chain stands.
  EXPECT_EQ(SSL_CTX_get_verify_callback(ctx), nullptr);

  // TLS 1.2 suites: key exchange with forward secrecy and an AEAD cipher, nothing else;
  // the TLS 1.3 suites are the library's.
  const std::vector<std::string> names = CipherNames(ctx);
  EXPECT_TRUE(Has(names, "TLS_AES_256_GCM_SHA384"));
  EXPECT_TRUE(Has(names, "ECDHE-RSA-AES128-GCM-SHA256"));
  // ECDHE-RSA-AES256-SHA does have forward secrecy; it is unwanted because its cipher is not AEAD.
  for (const char* weak : {"AES256-SHA", "CAMELLIA128-SHA", "ECDHE-RSA-AES256-SHA"})
    EXPECT_FALSE(Has(names, weak)) << weak;
  for (const std::string& name : names) {
    // TLS 1.3 names leave out the key exchange, so the prefix checks below cannot apply to them.
    if (name.starts_with("TLS_")) continue;
    EXPECT_TRUE(name.starts_with("ECDHE-") || name.starts_with("DHE-")) << name;
    EXPECT_TRUE(name.find("GCM") != std::string::npos || name.find("CHACHA20") != std::string::npos)
        << name;
  }
}

TEST(SSLContext, MissingVersionsAreExcluded) {
  TlsContext context;
  context.SetMethod(TlsVersion::kTlsV1_2);
  context.SetSSLVersions({TlsVersion::kTlsV1_2});
  context.SetUpContext();
  const uint64_t opts = SSL_CTX_get_options(context.Context());
  EXPECT_TRUE(opts & SSL_OP_NO_TLSv1);
  EXPECT_TRUE(opts & SSL_OP_NO_TLSv1_1);
  EXPECT_FALSE(opts & SSL_OP_NO_TLSv1_2);
  // A set that does not name TLS 1.3 never offers it.
  EXPECT_TRUE(opts & SSL_OP_NO_TLSv1_3);
  // A method for a single version also sets the upper bound; the general method in the test above
  // leaves it at 0.
  EXPECT_EQ(SSL_CTX_get_max_proto_version(context.Context()), TLS1_2_VERSION);
}

TEST(SSLContext, EveryVersionChoosesTheGeneralClientMethodAndAnyOtherFails) {
  TlsContext context;
  context.SetMethod(TlsVersion::kSslV23);
  EXPECT_EQ(context.ChooseTlsMethod(), TLS_client_method());
  context.SetMethod(TlsVersion::kTlsV1_3);
  EXPECT_EQ(context.ChooseTlsMethod(), TLS_client_method());
  // A value outside the enumeration, to reach the branch for unknown methods.
  context.SetMethod(static_cast<TlsVersion>(9));
  EXPECT_EQ(RaisedMessage<TlsMethodError>([&] { context.SetUpContext(); }),
            u"Error geting SSL method.");
  // Choosing the method fails before a context exists, so none is left behind.
  EXPECT_EQ(context.Context(), nullptr);
}

TEST(SSLContext, CipherListDefaultsAndErrors) {
  TlsContext context;
  context.SetUpContext();
  // The expected default list is expanded by the same library instead of being written out, so the
  // test holds whichever suites that library was built with.
  SSL_CTX* reference = SSL_CTX_new(TLS_client_method());
  ASSERT_EQ(SSL_CTX_set_cipher_list(reference, "AES:ALL:!aNULL:!eNULL:+RC4:@STRENGTH"), 1);
  EXPECT_EQ(CipherNames(context.Context()), CipherNames(reference));
  SSL_CTX_free(reference);

  // The same object is set up again; the new list has to replace the default one.
  context.SetCipherList("AES128-SHA");
  context.SetUpContext();
  const auto chosen = CipherNames(context.Context());
  EXPECT_TRUE(Has(chosen, "AES128-SHA"));
  EXPECT_FALSE(Has(chosen, "ECDHE-RSA-AES256-GCM-SHA384"));

  context.SetCipherList("NO-SUCH-CIPHER");
  const std::u16string message =
      RaisedMessage<TlsKeyLoadError>([&] { context.SetUpContext(); });
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // second line has to be the library's error text.
  EXPECT_EQ(message.rfind(u"SetCipher failed.\r\nerror:", 0), 0u) << ToUtf8(message);
}

TEST(SSLContext, AMissingTrustFileNamesWhatFailedAndWhy) {
  TlsContext context;
  context.SetRootCertFile(FromUtf8(
      (std::filesystem::temp_directory_path() / "quillet-no-such-trust-file.pem").string()));
  const std::u16string prefix = u"Could not load root certificate.\r\n";
  std::u16string message;
  // Caught by hand because the error code is checked as well as the message.
  try {
    context.SetUpContext();
    ADD_FAILURE() << "nothing raised";
  } catch (const TlsRootCertLoadError& e) {
    message = e.Message();
    EXPECT_NE(e.ErrorCode(), 0u);
  }
  EXPECT_EQ(message.rfind(prefix, 0), 0u) << ToUtf8(message);
  EXPECT_GT(message.size(), prefix.size()) << "no library text";
}

}  // namespace
}  // namespace quillet::net
