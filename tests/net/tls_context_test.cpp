/*
 * Builds OpenSSL contexts through TlsContext and reads the result back from the SSL_CTX itself, so
 * the tests see what the library was really told. Values are set first, and SetUpContext then
 * turns them into a context for a client or a server; a failure is raised as a typed error whose
 * text names the failed step. The fixture generates its own certificate and keys for the tests
 * that load files. PassPhraseOwner answers when a context asks for the pass phrase of an encrypted
 * key.
 */
#include "net/tls_context.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "net/text_encoding.h"
#include "tests/support/raised_message.h"

namespace quillet::net {
namespace {

namespace fs = std::filesystem;
using test::RaisedMessage;

// A self-signed certificate with its key, and a second key that does not match it, in a
// private temporary folder.
class SSLContextFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folder.
    dir_ = fs::temp_directory_path() / ("quillet-ssl-context-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    EVP_PKEY* other = EVP_EC_gen("P-256");
    ASSERT_TRUE(key && other);
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    // Valid from now for 3600 seconds, long enough for one test.
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // The issuer equals the subject, and the key signs its own certificate. Signing comes last
    // because the signature covers the fields set above.
    X509_set_issuer_name(cert, name);
    ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
    Write("cert.pem", [&](FILE* f) { return PEM_write_X509(f, cert); });
    Write("key.pem", [&](FILE* f) {
      return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
    Write("other.pem", [&](FILE* f) {
      return PEM_write_PrivateKey(f, other, nullptr, nullptr, 0, nullptr, nullptr);
    });
    // The same key as key.pem, encrypted with AES-128-CBC; 6 is the length of the pass phrase
    // without its terminator.
    Write("locked.pem", [&](FILE* f) {
      static unsigned char pass[] = "glider";
      return PEM_write_PrivateKey(f, key, EVP_aes_128_cbc(), pass, 6, nullptr, nullptr);
    });
    X509_free(cert);
    EVP_PKEY_free(key);
    EVP_PKEY_free(other);
  }
  void TearDown() override { fs::remove_all(dir_); }

  template <class F>
  void Write(const char* file, F write) {
    FILE* f = std::fopen((dir_ / file).c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(write(f), 1);
    std::fclose(f);
  }
  std::u16string Path(const char* file) const { return FromUtf8((dir_ / file).string()); }

  fs::path dir_;
};

// Lists the suites in the context's order of preference. The stack belongs to the context and is
// not freed here.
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
  // The options pick the values but do not touch the context; they must be copied over before
  // SetUpContext, which builds from what is set at that moment.
  context.SetMethod(options.Method());
  context.SetSSLVersions(options.SSLVersions());
  context.SetCipherList(options.CipherList());
  context.SetUpContext(TlsContextMode::kClient);

  EXPECT_EQ(context.Mode(), TlsMode::kClient);
  EXPECT_EQ(context.ChooseTlsMethod(), TLS_client_method());
  SSL_CTX* ctx = context.Context();
  ASSERT_NE(ctx, nullptr);
  const uint64_t opts = SSL_CTX_get_options(ctx);
  EXPECT_TRUE(opts & SSL_OP_NO_TLSv1);
  EXPECT_TRUE(opts & SSL_OP_NO_TLSv1_1);
  EXPECT_FALSE(opts & (SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3));
  EXPECT_EQ(SSL_CTX_get_max_proto_version(ctx), 0) << "no upper bound";
  EXPECT_TRUE(SSL_CTX_get_mode(ctx) & SSL_MODE_AUTO_RETRY);
  EXPECT_EQ(SSL_CTX_get_verify_mode(ctx), SSL_VERIFY_PEER);
  // A null callback leaves the verdict to OpenSSL's own check.
  EXPECT_EQ(SSL_CTX_get_verify_callback(ctx), nullptr);

  // TLS 1.2 suites: key exchange with forward secrecy and an AEAD cipher, nothing else;
  // the TLS 1.3 suites are the library's.
  const std::vector<std::string> names = CipherNames(ctx);
  EXPECT_TRUE(Has(names, "TLS_AES_256_GCM_SHA384"));
  EXPECT_TRUE(Has(names, "ECDHE-RSA-AES128-GCM-SHA256"));
  for (const char* weak : {"AES256-SHA", "CAMELLIA128-SHA", "ECDHE-RSA-AES256-SHA"})
    EXPECT_FALSE(Has(names, weak)) << weak;
  for (const std::string& name : names) {
    // Names of TLS 1.3 suites do not tell the key exchange, so the check by prefix would not fit
    // them.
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
  context.SetUpContext(TlsContextMode::kClient);
  const uint64_t opts = SSL_CTX_get_options(context.Context());
  EXPECT_TRUE(opts & SSL_OP_NO_TLSv1);
  EXPECT_TRUE(opts & SSL_OP_NO_TLSv1_1);
  EXPECT_FALSE(opts & SSL_OP_NO_TLSv1_2);
  // A set that does not name TLS 1.3 never offers it.
  EXPECT_TRUE(opts & SSL_OP_NO_TLSv1_3);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(context.Context()), TLS1_2_VERSION);
}

TEST(SSLContext, MethodAndModeChooseTheGeneralMethodOrFail) {
  TlsContext context;
  context.SetMethod(TlsVersion::kSslV23);
  // The general method exists for client, server and both, so without a mode there is nothing to
  // choose by.
  EXPECT_EQ(RaisedMessage<TlsModeNotSetError>([&] { context.ChooseTlsMethod(); }),
            u"Mode has not been set.");
  context.SetMode(TlsMode::kServer);
  EXPECT_EQ(context.ChooseTlsMethod(), TLS_server_method());
  context.SetMode(TlsMode::kBoth);
  EXPECT_EQ(context.ChooseTlsMethod(), TLS_method());
  // A value outside the versions used here has no method. The failure comes before a context is
  // made, so Context stays null.
  context.SetMethod(static_cast<TlsVersion>(9));
  EXPECT_EQ(RaisedMessage<TlsMethodError>([&] { context.SetUpContext(TlsContextMode::kClient); }),
            u"Error geting SSL method.");
  EXPECT_EQ(context.Context(), nullptr);
}

TEST(SSLContext, CipherListDefaultsAndErrors) {
  TlsContext context;
  context.SetUpContext(TlsContextMode::kClient);
  // A context filled by OpenSSL from the expected default list; comparing whole name lists also
  // checks the order.
  SSL_CTX* reference = SSL_CTX_new(TLS_client_method());
  ASSERT_EQ(SSL_CTX_set_cipher_list(reference, "AES:ALL:!aNULL:!eNULL:+RC4:@STRENGTH"), 1);
  EXPECT_EQ(CipherNames(context.Context()), CipherNames(reference));
  SSL_CTX_free(reference);

  context.SetCipherList("AES128-SHA");
  // A second SetUpContext on the same object builds from the new list, and the old suites are
  // gone.
  context.SetUpContext(TlsContextMode::kClient);
  const auto chosen = CipherNames(context.Context());
  EXPECT_TRUE(Has(chosen, "AES128-SHA"));
  EXPECT_FALSE(Has(chosen, "ECDHE-RSA-AES256-GCM-SHA384"));

  context.SetCipherList("NO-SUCH-CIPHER");
  const std::u16string message =
      RaisedMessage<TlsKeyLoadError>([&] { context.SetUpContext(TlsContextMode::kClient); });
  // Searching backwards from position 0 can match only there, so 0 means the message starts with
  // this text. OpenSSL's own error follows the fixed first line.
  EXPECT_EQ(message.rfind(u"SetCipher failed.\r\nerror:", 0), 0u) << ToUtf8(message);
}

TEST_F(SSLContextFiles, LoadsCertificateAndKeyForAServer) {
  TlsContext context;
  context.SetCertFile(Path("cert.pem"));
  context.SetKeyFile(Path("key.pem"));
  // The self-signed certificate serves as its own root; its subject becomes the one name in the
  // list of CAs that the server would send to clients.
  context.SetRootCertFile(Path("cert.pem"));
  context.SetUpContext(TlsContextMode::kServer);
  EXPECT_EQ(context.Mode(), TlsMode::kServer);
  EXPECT_NE(SSL_CTX_get0_certificate(context.Context()), nullptr);
  EXPECT_EQ(sk_X509_NAME_num(SSL_CTX_get_client_CA_list(context.Context())), 1);
  // A server asks for client certificates only when told to.
  EXPECT_EQ(SSL_CTX_get_verify_mode(context.Context()), SSL_VERIFY_NONE);
}

TEST_F(SSLContextFiles, EachLoadingFailureNamesWhatFailedAndWhy) {
  using Setter = void (TlsContext::*)(const std::u16string&);
  // Each case fails at one step: a missing file, a readable key that does not belong to the
  // certificate, an encrypted key with nobody to give the pass phrase, or a PEM file that holds no
  // DH parameters. A new context per case keeps an earlier setting from causing the error.
  struct Case {
    const char* what;
    std::vector<std::pair<Setter, const char*>> files;
    std::u16string prefix;
  } cases[] = {
      {"root",
       {{&TlsContext::SetRootCertFile, "missing.pem"}},
       u"Could not load root certificate.\r\n"},
      {"cert", {{&TlsContext::SetCertFile, "missing.pem"}}, u"Could not load certificate.\r\n"},
      {"mismatch",
       {{&TlsContext::SetCertFile, "cert.pem"}, {&TlsContext::SetKeyFile, "other.pem"}},
       u"Could not load key, check password.\r\n"},
      {"locked",
       {{&TlsContext::SetCertFile, "cert.pem"}, {&TlsContext::SetKeyFile, "locked.pem"}},
       u"Could not load key, check password.\r\n"},
      {"dh", {{&TlsContext::SetDHParamsFile, "cert.pem"}}, u"Could not load DH Parameters.\r\n"},
  };
  for (const Case& c : cases) {
    TlsContext context;
    for (const auto& [setter, file] : c.files)
      (context.*setter)(Path(file));
    std::u16string message;
    try {
      context.SetUpContext(TlsContextMode::kServer);
      ADD_FAILURE() << c.what << ": nothing raised";
    } catch (const OpenSslCryptoError& e) {
      message = e.Message();
      EXPECT_NE(e.ErrorCode(), 0u) << c.what;
    }
    EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << c.what << ": " << ToUtf8(message);
    EXPECT_GT(message.size(), c.prefix.size()) << c.what << ": no library text";
  }
}

// Answers the key's pass phrase, as a handler's password listener would.
class PassPhraseOwner : public TlsContextOwner {
 public:
  explicit PassPhraseOwner(std::u16string pass_phrase) : password(std::move(pass_phrase)) {}
  // Returning true says that an answer was given; whether it is right shows only when the key is
  // decrypted.
  bool GetPassword(std::u16string& out) override {
    ++asked;
    out = password;
    return true;
  }
  void StatusInfo(const SSL*, int, int) override {}
  bool VerifyPeer(X509*, bool ok, int, int) override { return ok; }
  std::u16string password;
  int asked = 0;
};

TEST_F(SSLContextFiles, LockedKeyAsksTheOwnerForItsPassPhrase) {
  // The wrong phrase merely adds a character to the right one, so a comparison cut at six
  // characters would let it through.
  for (const auto& [password, loads] :
       std::vector<std::pair<std::u16string, bool>>{{u"glider", true}, {u"glider2", false}}) {
    // Declared before the context, which keeps a pointer to it and so must go first.
    PassPhraseOwner owner(password);
    TlsContext context;
    context.SetOwner(&owner);
    context.SetCertFile(Path("cert.pem"));
    context.SetKeyFile(Path("locked.pem"));
    if (loads) {
      EXPECT_NO_THROW(context.SetUpContext(TlsContextMode::kServer));
    } else {
      EXPECT_THROW(context.SetUpContext(TlsContextMode::kServer), TlsKeyLoadError);
    }
    EXPECT_GE(owner.asked, 1);
  }
}

}  // namespace
}  // namespace quillet::net
