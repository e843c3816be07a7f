// The provider's token endpoint as every renewal reaches it, against the test identity
// provider over https: whose certificate is taken, that a redirect is not followed, where a
// rotated refresh token goes (and that an unchanged one is not written again), when an
// access token is renewed, slow_down in the device sign-in, and the hint for an unknown
// client. Each test makes a provider client of its own, so the tests may run side by side.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/oauth/access_token_source.h"
#include "app/oauth/http_form_post.h"
#include "app/oauth/oauth2_client.h"
#include "app/oauth/refresh_token_store.h"
#include "net/text_encoding.h"
#include "tests/support/file_contents.h"
#include "tests/support/memory_credential_store.h"
#include "tests/support/raised_message.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string Idp() { return Env("QUILLET_TEST_IDP_URL"); }

nlohmann::json Control(const std::string& path, const FormFields& fields = {}) {
  return nlohmann::json::parse(PostForm(Idp() + "/control/" + path, fields).body, nullptr, false);
}

// A client of the provider's with these options (see identity_provider.py).
std::string NewClient(const FormFields& options = {}) {
  return Control("client", options).at("client_id").get<std::string>();
}

OAuth2Settings SettingsFor(const std::string& client_id, const std::string& base = Idp()) {
  OAuth2Settings settings;
  settings.client_id = client_id;
  settings.token_url = base + "/token";
  settings.device_url = base + "/device";
  settings.scope = "mail";
  return settings;
}

// How many tokens of this grant the provider gave the client.
int Grants(const std::string& client_id, const std::string& grant) {
  const nlohmann::json stats = Control("stats");
  const nlohmann::json* grants = &stats["by_client"][client_id]["grants"];
  return grants->contains(grant) ? (*grants)[grant].get<int>() : 0;
}

int Captured() { return Control("stats").at("captured").get<int>(); }

// A refresh token by the device sign-in, approved at once.
net::SecretText SignedIn(const std::string& client_id) {
  OAuth2Client client(SettingsFor(client_id));
  DeviceAuthorization device = client.StartDeviceAuthorization("");
  Control("device-approve", {{"user_code", device.user_code}});
  std::optional<TokenGrant> grant = client.PollDeviceToken(device);
  if (!grant || grant->refresh_token.Empty()) ADD_FAILURE() << "the device sign-in gave no token";
  return grant ? std::move(grant->refresh_token) : net::SecretText();
}

class TokenEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Idp().empty()) GTEST_SKIP() << "the identity provider is not running";
    path_ = fs::temp_directory_path() /
            ("token_endpoint_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".INI");
    test::WritePrivateFile(path_, "[OAUTH2]\nCLIENT_ID=x\n");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  fs::path path_;
};

TEST_F(TokenEndpointTest, OnlyACertificateFromATrustedAuthorityForTheHostIsTalkedTo) {
  const std::string client_id = NewClient();
  const net::SecretText refresh_token = SignedIn(client_id);
  for (const char* refused : {"QUILLET_TEST_IDP_UNTRUSTED_URL", "QUILLET_TEST_IDP_WRONGNAME_URL"}) {
    SCOPED_TRACE(refused);
    ASSERT_FALSE(Env(refused).empty());
    OAuth2Client client(SettingsFor(client_id, Env(refused)));
    const std::u16string message =
        test::RaisedMessage<OAuth2Error>([&] { client.Refresh(refresh_token); });
    EXPECT_NE(message.find(u"could not be reached"), std::u16string::npos) << net::ToUtf8(message);
  }
  EXPECT_EQ(Grants(client_id, "refresh_token"), 0);
  OAuth2Client trusted(SettingsFor(client_id));
  EXPECT_FALSE(trusted.Refresh(refresh_token).access_token.Empty());
  EXPECT_EQ(Grants(client_id, "refresh_token"), 1);
}

// The refresh token must not travel on to wherever the provider's answer points.
TEST_F(TokenEndpointTest, ARedirectedTokenRequestIsNotFollowed) {
  const std::string client_id = NewClient({{"token_redirect", Idp() + "/capture"}});
  const int captured = Captured();
  OAuth2Client client(SettingsFor(client_id));
  const std::u16string message =
      test::RaisedMessage<OAuth2Error>([&] { client.Refresh(net::SecretText(u"a-refresh-token")); });
  EXPECT_NE(message.find(u"(HTTP 307), which Quillet does not follow"), std::u16string::npos)
      << net::ToUtf8(message);
  EXPECT_EQ(Captured(), captured);
}

// A provider that rotates revokes the old token: the next run (cron's next --once) has
// only the stored one. One that hands back the same token, or none, leaves the store alone.
TEST_F(TokenEndpointTest, ARotatedRefreshTokenIsStoredForTheNextRunAndAnUnchangedOneIsNot) {
  for (const bool keyring : {false, true}) {
    for (const std::string rotation : {"on", "same", "off"}) {
      SCOPED_TRACE((keyring ? "keyring, rotation " : "file, rotation ") + rotation);
      const std::string client_id = NewClient({{"rotation", rotation}});
      auto store = keyring ? std::make_shared<test::MemoryCredentialStore>() : nullptr;
      test::WritePrivateFile(path_, "[OAUTH2]\nCLIENT_ID=x\n");
      RefreshTokenStore(path_.string(), store).Save(SignedIn(client_id));
      const std::string first = net::ToUtf8(RefreshTokenStore(path_.string(), store).Load().View());
      struct stat before {};
      ASSERT_EQ(::stat(path_.c_str(), &before), 0);
      const int store_calls = store ? store->store_calls : 0;

      AccessTokenSource run(OAuth2Client(SettingsFor(client_id)),
                            RefreshTokenStore(path_.string(), store));
      EXPECT_FALSE(run.Token().Empty());
      const std::string stored = net::ToUtf8(RefreshTokenStore(path_.string(), store).Load().View());
      struct stat after {};
      ASSERT_EQ(::stat(path_.c_str(), &after), 0);
      const bool rotated = rotation == "on";
      EXPECT_EQ(stored != first, rotated);
      if (store) {
        EXPECT_EQ(store->store_calls - store_calls, rotated ? 1 : 0);
      } else {
        EXPECT_EQ(after.st_ino != before.st_ino, rotated) << "the settings file rewritten";
      }

      AccessTokenSource next_run(OAuth2Client(SettingsFor(client_id)),
                                 RefreshTokenStore(path_.string(), store));
      EXPECT_NO_THROW(next_run.Token());
      EXPECT_EQ(Grants(client_id, "refresh_token"), 2);
    }
  }
}

// The token is used until a minute before the provider said it ends, then renewed before a
// login: never sent to the server when it is known to be stale.
TEST_F(TokenEndpointTest, AnAccessTokenIsRenewedAMinuteBeforeItExpires) {
  const std::string client_id = NewClient({{"access_lifetime", "600"}});
  RefreshTokenStore store(path_.string(), nullptr);
  store.Save(SignedIn(client_id));
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  AccessTokenSource source(OAuth2Client(SettingsFor(client_id)), store, [&] { return now; });
  const std::u16string first(source.Token().View());
  now += std::chrono::seconds(539);
  EXPECT_EQ(source.Token().View(), first);
  EXPECT_EQ(source.Renewals(), 1);
  now += std::chrono::seconds(2);
  EXPECT_NE(source.Token().View(), first);
  EXPECT_EQ(source.Renewals(), 2);
  EXPECT_EQ(Grants(client_id, "refresh_token"), 2);
  // Rejected by the server: renewed at once, whatever the clock says.
  source.Reject();
  source.Token();
  EXPECT_EQ(source.Renewals(), 3);
}

TEST_F(TokenEndpointTest, SlowDownLengthensTheDevicePollIntervalByFiveSeconds) {
  OAuth2Client client(SettingsFor(NewClient()));
  DeviceAuthorization device = client.StartDeviceAuthorization("");
  const int interval = device.interval_seconds;
  EXPECT_FALSE(client.PollDeviceToken(device).has_value());  // pending
  EXPECT_EQ(device.interval_seconds, interval);
  EXPECT_FALSE(client.PollDeviceToken(device).has_value());  // too soon: slow_down
  EXPECT_EQ(device.interval_seconds, interval + 5);
}

TEST_F(TokenEndpointTest, AnUnknownClientAtRenewalNamesTheSettingToCheck) {
  OAuth2Client client(SettingsFor("quillet-nobody-registered"));
  const std::u16string message =
      test::RaisedMessage<OAuth2Error>([&] { client.Refresh(net::SecretText(u"r")); });
  EXPECT_NE(message.find(u"renewed: invalid_client"), std::u16string::npos) << net::ToUtf8(message);
  EXPECT_NE(message.find(u"check [OAUTH2] CLIENT_ID"), std::u16string::npos) << net::ToUtf8(message);
}

}  // namespace
}  // namespace quillet::app
