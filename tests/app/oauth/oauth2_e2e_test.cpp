// Signing in with OAuth 2.0 and logging in to Dovecot (TLS) with the access token: the real
// program against the test identity provider, inside a private session bus with a keyring
// (run through run_with_keyring.sh), and a cycle in-process for the token the provider
// withdrew.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/oauth/access_token_source.h"
#include "app/config/credential_store.h"
#include "app/cli/headless_runner.h"
#include "app/oauth/http_form_post.h"
#include "app/cycle/poll_cycle.h"
#include "mime/startup.h"
#include "tests/support/dovecot.h"
#include "tests/support/file_contents.h"
#include "tests/support/log_lines.h"
#include "tests/support/mime_message.h"
#include "tests/support/once_process.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;
using test::DovecotServers;
using test::OnceRun;

constexpr char kExpired[] = "quillet: Sign-in expired: run quillet --sign-in or press Sign in";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The identity provider's control endpoints.
nlohmann::json Control(const std::string& path, const FormFields& fields = {}) {
  const HttpReply reply = PostForm(Env("QUILLET_TEST_IDP_URL") + "/control/" + path, fields);
  return nlohmann::json::parse(reply.body, nullptr, false);
}

// A provider client of the test's own with these options (see identity_provider.py).
std::string NewClient(const FormFields& options) {
  return Control("client", options).at("client_id").get<std::string>();
}

// Grants of this kind served to client_id. Tests run side by side: each counts its own
// client's.
int GrantsServed(const std::string& grant, const std::string& client_id) {
  const nlohmann::json stats = Control("stats");
  const auto clients = stats.find("by_client");
  if (clients == stats.end() || !clients->contains(client_id)) return 0;
  const nlohmann::json& client = (*clients)[client_id];
  const auto grants = client.find("grants");
  if (grants == client.end() || !grants->contains(grant)) return 0;
  return (*grants)[grant].get<int>();
}

class OAuth2E2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mime::InitializeQuillet();
    if (Env("QUILLET_TEST_IDP_URL").empty()) GTEST_SKIP() << "the identity provider is not running";
    static int counter = 0;
    root_ = fs::temp_directory_path() /
            ("oauth2_e2e_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "files");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path Settings() const { return root_ / "q.INI"; }
  fs::path Folder() const { return root_ / "files"; }

  // more: further [OAUTH2] lines.
  void WriteSettings(const DovecotServers& servers, const std::string& mechanism = "",
                     const std::string& client_id = "quillet-test",
                     const std::string& scope = "mail", const std::string& more = "") {
    const std::string idp = Env("QUILLET_TEST_IDP_URL");
    std::string ini = "[SERVER]\r\nAUTH=oauth2\r\nHOST=" + servers.host +
                      "\r\nUSER=" + servers.user + "\r\nPORT=" + std::to_string(servers.tls_port) +
                      "\r\nSECURITY=tls\r\n[OAUTH2]\r\nPROVIDER=custom\r\nCLIENT_ID=" + client_id +
                      "\r\nAUTHORIZE_URL=" + idp + "/authorize\r\nTOKEN_URL=" + idp +
                      "/token\r\nDEVICE_URL=" + idp + "/device\r\nSCOPE=" + scope + "\r\n" + more;
    if (!mechanism.empty()) ini += "MECHANISM=" + mechanism + "\r\n";
    ini += "[OPTIONS]\r\nATTACHMENTS=" + Folder().string() + "\r\n";
    test::WritePrivateFile(Settings(), ini);
  }

  // The keyring's session bus, or none (the settings file keeps the sign-in then).
  std::string Bus(bool keyring) const {
    return keyring ? "DBUS_SESSION_BUS_ADDRESS='" + Env("DBUS_SESSION_BUS_ADDRESS") + "'" : "";
  }

  OnceRun SignIn(bool keyring, const std::string& more_env = "", const std::string& flow = "") {
    const std::string browser = std::string(QUILLET_TEST_SUPPORT) + "/test_browser.py";
    return test::RunQuilletProcess(QUILLET_EXECUTABLE, "--sign-in " + flow, Settings(),
                                   root_ / "stderr.txt",
                                   Bus(keyring) + " BROWSER='" + browser + "' " + more_env);
  }

  OnceRun Once(bool keyring, const std::string& options = "") {
    return test::RunQuilletProcess(QUILLET_EXECUTABLE, "--once " + options, Settings(),
                                   root_ / "stderr.txt", Bus(keyring));
  }

  static void DeliverFlight(const DovecotServers& servers, const std::string& name) {
    test::PutMessage(servers, test::MimeMessage("From: Anna <anna@club.example>\r\nSubject: " +
                                                    name + "\r\nDate: Sat, 14 May 2016 17:55:03 +0000\r\n",
                                                {}, {{name, "HFDTE140516\r\nB1755034\r\n" + name}}));
  }

  fs::path root_;
};

TEST_F(OAuth2E2eTest, SignInInTheBrowserThenEachMechanismDrainsTheMailbox) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  for (const std::string mechanism : {"xoauth2", "oauthbearer"}) {
    SCOPED_TRACE(mechanism);
    WriteSettings(servers, mechanism);
    const fs::path browser_log = root_ / "browser.txt";
    const OnceRun sign_in = SignIn(true, "QUILLET_TEST_BROWSER_LOG='" + browser_log.string() + "'");
    ASSERT_EQ(sign_in.exit_code, 0) << sign_in.stderr_text;
    EXPECT_NE(sign_in.stdout_text.find("kept in the keyring"), std::string::npos);
    // PKCE with S256 and a state of the program's own; the sign-in is in the keyring only.
    const std::string authorize = test::ReadFile(browser_log);
    EXPECT_NE(authorize.find("code_challenge_method=S256"), std::string::npos) << authorize;
    EXPECT_TRUE(std::regex_search(authorize, std::regex("[?&]state=[A-Za-z0-9_-]{16,}")));
    EXPECT_EQ(test::ReadFile(Settings()).find("REFRESH_TOKEN"), std::string::npos);

    test::EmptyMailbox(servers);
    DeliverFlight(servers, "a.igc");
    DeliverFlight(servers, "b.igc");
    const OnceRun once = Once(true, "--verbose");
    EXPECT_EQ(once.exit_code, 0) << once.stderr_text;
    EXPECT_EQ(test::CountMessages(servers), 0);
    EXPECT_TRUE(fs::exists(Folder() / "a.igc"));
    EXPECT_TRUE(fs::exists(Folder() / "b.igc"));
    // The login as --verbose shows it: the mechanism by name, its answer masked.
    const std::string upper = mechanism == "xoauth2" ? "XOAUTH2" : "OAUTHBEARER";
    EXPECT_NE(once.stderr_text.find("C: AUTH " + upper + "\n"), std::string::npos) << once.stderr_text;
    EXPECT_EQ(once.stderr_text.find("Bearer"), std::string::npos);
    EXPECT_EQ(once.stderr_text.find("dXNlcj1"), std::string::npos);  // base64 of "user="
    EXPECT_EQ(once.stderr_text.find("bixhPQ"), std::string::npos);   // base64 of "n,a="
    EXPECT_EQ(test::ReadFile(Folder() / "quillet.LOG").find("Bearer"), std::string::npos);
    fs::remove(Folder() / "a.igc");
    fs::remove(Folder() / "b.igc");
  }
}

TEST_F(OAuth2E2eTest, WithoutAKeyringTheSettingsFileKeepsTheSignInPrivately) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  WriteSettings(servers);
  ::chmod(Settings().c_str(), 0644);
  const OnceRun sign_in = SignIn(false);
  ASSERT_EQ(sign_in.exit_code, 0) << sign_in.stderr_text;
  struct stat info {};
  ASSERT_EQ(::stat(Settings().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_NE(test::ReadFile(Settings()).find("REFRESH_TOKEN="), std::string::npos);

  test::EmptyMailbox(servers);
  DeliverFlight(servers, "c.igc");
  const OnceRun once = Once(false);
  EXPECT_EQ(once.exit_code, 0) << once.stderr_text;
  EXPECT_EQ(test::CountMessages(servers), 0);
}

TEST_F(OAuth2E2eTest, ARevokedSignInEndsTheCycleWithTheClearLineAndDeletesNothing) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  WriteSettings(servers);
  ASSERT_EQ(SignIn(true).exit_code, 0);
  Control("revoke-refresh");
  test::EmptyMailbox(servers);
  DeliverFlight(servers, "d.igc");
  const OnceRun once = Once(true);
  EXPECT_EQ(once.exit_code, 1);
  EXPECT_NE(once.stderr_text.find(std::string(kExpired) + "\n"), std::string::npos)
      << once.stderr_text;
  EXPECT_EQ(test::CountMessages(servers), 1);
  const std::string log = test::ReadFile(Folder() / "quillet.LOG");
  EXPECT_NE(log.find("Sign-in expired: run quillet --sign-in or press Sign in"), std::string::npos);
}

// An OpenID provider grants offline_access only with consent asked for: the sign-in asks on
// its own, and PROMPT= (nothing asked) shows what went missing.
TEST_F(OAuth2E2eTest, AConformantOpenIdProviderGivesItsRefreshTokenToThePlainSignIn) {
  QUILLET_REQUIRE_DOVECOT(servers);
  const std::string client_id = NewClient({{"conformant", "1"}});
  const std::string scope = "openid mail offline_access";
  WriteSettings(servers, "", client_id, scope);
  const fs::path browser_log = root_ / "browser.txt";
  const OnceRun sign_in = SignIn(false, "QUILLET_TEST_BROWSER_LOG='" + browser_log.string() + "'");
  ASSERT_EQ(sign_in.exit_code, 0) << sign_in.stderr_text;
  EXPECT_NE(test::ReadFile(browser_log).find("&prompt=consent"), std::string::npos);
  EXPECT_NE(test::ReadFile(Settings()).find("REFRESH_TOKEN="), std::string::npos);
  // What to check when the provider shows an error page instead, said before the wait.
  EXPECT_NE(sign_in.stdout_text.find("error page instead of its sign-in, check [OAUTH2] CLIENT_ID"),
            std::string::npos) << sign_in.stdout_text;

  WriteSettings(servers, "", client_id, scope, "PROMPT=\r\n");
  const OnceRun unasked = SignIn(false, "QUILLET_TEST_BROWSER_LOG='" + browser_log.string() + "'");
  EXPECT_EQ(unasked.exit_code, 1);
  EXPECT_EQ(test::ReadFile(browser_log).find("prompt="), std::string::npos);
  EXPECT_NE(unasked.stderr_text.find("gave no refresh token"), std::string::npos)
      << unasked.stderr_text;
}

// cron's --once against a provider that hands back the refresh token it was given: the
// settings file that holds it is not written again at every run.
TEST_F(OAuth2E2eTest, OnceLeavesTheSettingsFileAloneWhenTheRefreshTokenComesBackUnchanged) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  WriteSettings(servers, "", NewClient({{"rotation", "same"}}));
  ASSERT_EQ(SignIn(false).exit_code, 0);
  const std::string signed_in = test::ReadFile(Settings());
  struct stat before {};
  ASSERT_EQ(::stat(Settings().c_str(), &before), 0);
  test::EmptyMailbox(servers);
  for (int run = 0; run < 2; ++run) {
    const OnceRun once = Once(false);
    EXPECT_EQ(once.exit_code, 0) << once.stderr_text;
  }
  struct stat after {};
  ASSERT_EQ(::stat(Settings().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(test::ReadFile(Settings()), signed_in);
}

TEST_F(OAuth2E2eTest, AForgedStateOnTheRedirectIsRefusedAndNothingIsStored) {
  QUILLET_REQUIRE_DOVECOT(servers);
  WriteSettings(servers);
  const OnceRun sign_in = SignIn(false, "QUILLET_TEST_BROWSER_STATE=forged");
  EXPECT_EQ(sign_in.exit_code, 1);
  EXPECT_NE(sign_in.stderr_text.find("state differs"), std::string::npos) << sign_in.stderr_text;
  EXPECT_EQ(test::ReadFile(Settings()).find("REFRESH_TOKEN"), std::string::npos);
}

TEST_F(OAuth2E2eTest, TheDeviceSignInCompletesOnceTheCodeIsApproved) {
  QUILLET_REQUIRE_DOVECOT(servers);
  WriteSettings(servers);
  // The provider is shared: the code of an earlier device sign-in may still be the last one.
  auto pending_code = [] {
    const nlohmann::json pending = Control("pending-device");
    return pending.contains("user_code") ? pending["user_code"].get<std::string>() : "";
  };
  const std::string earlier = pending_code();
  std::optional<OnceRun> sign_in;
  std::thread run([&] { sign_in = SignIn(false, "", "--device"); });
  // The user enters the code elsewhere: here the test approves the code the program got.
  std::string user_code;
  for (int i = 0; i < 100 && (user_code.empty() || user_code == earlier); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    user_code = pending_code();
  }
  EXPECT_FALSE(user_code.empty());
  EXPECT_NE(user_code, earlier);
  // Approved, or denied when the code never came: either way the program ends.
  Control(!user_code.empty() && user_code != earlier ? "device-approve" : "device-deny",
          {{"user_code", user_code}});
  run.join();
  ASSERT_TRUE(sign_in);
  EXPECT_EQ(sign_in->exit_code, 0) << sign_in->stderr_text;
  EXPECT_NE(sign_in->stdout_text.find("enter the code " + user_code), std::string::npos)
      << sign_in->stdout_text;
  EXPECT_NE(test::ReadFile(Settings()).find("REFRESH_TOKEN="), std::string::npos);
}

// A cycle whose access token the provider withdrew before it expired: the server refuses it,
// the cycle renews it once and goes on.
TEST_F(OAuth2E2eTest, ATokenWithdrawnAtTheProviderIsRenewedWithinTheCycle) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  const std::string client_id = NewClient({});
  WriteSettings(servers, "", client_id);
  ASSERT_EQ(SignIn(false).exit_code, 0);
  SettingsFile settings(SettingsLocation{Settings().string(), Folder().u16string(), false},
                        nullptr);
  SettingsValues values;
  settings.Load(values);
  const CycleConfig config = CycleConfigFor(settings, values);
  CycleObserver observer;
  PollCycle cycle("/nonexistent/quillet");

  test::EmptyMailbox(servers);
  DeliverFlight(servers, "e.igc");
  const int refreshes = GrantsServed("refresh_token", client_id);
  cycle.Execute(config, observer);
  EXPECT_EQ(cycle.LastOutcome(), PollOutcome::kDone) << net::ToUtf8(cycle.LastError());
  EXPECT_EQ(GrantsServed("refresh_token", client_id), refreshes + 1);

  Control("expire-access");
  DeliverFlight(servers, "f.igc");
  cycle.Execute(config, observer);
  EXPECT_EQ(cycle.LastOutcome(), PollOutcome::kDone) << net::ToUtf8(cycle.LastError());
  EXPECT_EQ(test::CountMessages(servers), 0);
  EXPECT_EQ(GrantsServed("refresh_token", client_id), refreshes + 2);
  const std::string log = test::ReadFile(Folder() / "quillet.LOG");
  EXPECT_NE(log.find("the server refused the access token"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(Folder() / "f.igc"));
}

}  // namespace
}  // namespace quillet::app
