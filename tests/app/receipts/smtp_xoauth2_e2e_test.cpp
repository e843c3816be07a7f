// XOAUTH2 over SMTP against the real sink, with a sign-in at the test identity provider: the
// mailbox's sign-in sends the receipts too. Its own program, so that it runs apart from the
// sign-in tests, which count the provider's grants.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/oauth/access_token_source.h"
#include "app/oauth/http_form_post.h"
#include "app/oauth/pkce.h"
#include "app/receipts/smtp_sender.h"
#include "net/text_encoding.h"
#include "tests/app/receipts/sink_sending.h"
#include "tests/support/smtp_sink.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

// A sign-in at the test identity provider, as --sign-in makes it, with its refresh token in
// a private settings file.
class SignedIn {
 public:
  explicit SignedIn(const fs::path& settings) {
    const std::string idp = test::Env("QUILLET_TEST_IDP_URL");
    OAuth2Settings s;
    s.client_id = "quillet-test";
    s.authorize_url = idp + "/authorize";
    s.token_url = idp + "/token";
    s.scope = "mail";
    OAuth2Client client(s);
    const PkcePair pkce = MakePkcePair();
    const std::string redirect = "http://127.0.0.1:9/back";
    const std::string code = Code(client.AuthorizeUrl(redirect, "st", pkce.challenge, ""));
    const TokenGrant grant = client.ExchangeCode(code, pkce.verifier, redirect);
    RefreshTokenStore store(settings.string(), nullptr);
    store.Save(grant.refresh_token);
    tokens_ = std::make_unique<AccessTokenSource>(std::move(client), std::move(store));
  }
  AccessTokenSource& Tokens() { return *tokens_; }

 private:
  // The code of the redirect the provider answers with (it approves at once).
  static std::string Code(const std::string& authorize_url) {
    CurlHandle curl = NewVerifiedCurl(10, 10);
    curl_easy_setopt(curl.get(), CURLOPT_URL, authorize_url.c_str());
    curl_easy_setopt(
        curl.get(), CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
    EXPECT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
    char* location = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location);
    const std::string url = location ? location : "";
    for (const auto& [name, value] : FormDecode(url.substr(url.find('?') + 1)))
      if (name == "code") return value;
    ADD_FAILURE() << "no code in " << url;
    return {};
  }

  std::unique_ptr<AccessTokenSource> tokens_;
};

TEST(SmtpSender, LogsInWithTheMailboxSignInOverXOAuth2) {
  QUILLET_REQUIRE_SMTP_SINK(sink);
  if (test::Env("QUILLET_TEST_IDP_URL").empty())
    GTEST_SKIP() << "the identity provider is not running";
  const fs::path settings =
      fs::temp_directory_path() / ("smtp_xoauth2_" + std::to_string(::getpid()) + ".INI");
  SignedIn signed_in(settings);
  const std::string from = test::SenderFor("xoauth2");
  SmtpServer server = test::Server(sink, sink.starttls_port, Security::kStartTls);
  server.password = net::SecretText(u"not the password either");  // the token must do it
  server.tokens = &signed_in.Tokens();
  // The token at hand was ended at the provider: the server refuses it, it is renewed once
  // and the mail goes.
  const std::string token(net::ToUtf8(signed_in.Tokens().Token().View()));
  PostForm(test::Env("QUILLET_TEST_IDP_URL") + "/control/expire-access", {{"token", token}});
  SmtpSender sender(std::move(server));
  sender.Send(test::Mail(from));
  sender.Send(test::Mail(from, "bert@club.example"));  // on the connection already logged in
  const std::vector<test::SinkMail> got = test::MailsFrom(sink, from);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].mechanism, "XOAUTH2");
  EXPECT_EQ(got[0].login, sink.user);
  EXPECT_EQ(signed_in.Tokens().Renewals(), 2);
  fs::remove(settings);
}

}  // namespace
}  // namespace quillet::app
