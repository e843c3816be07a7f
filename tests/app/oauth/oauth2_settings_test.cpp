// AUTH=oauth2 as the settings file states it: the provider presets, what the strict check
// refuses, and which addresses the sign-in may talk to.
#include "app/config/oauth2_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "app/oauth/http_form_post.h"
#include "app/config/settings.h"
#include "app/config/settings_check.h"
#include "net/text_encoding.h"
#include "tests/support/file_contents.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

// Feeds small INI texts to the real settings readers and compares what comes out. The tests in
// this fixture write their text to path_ first, then hand either the parsed IniFile to
// ReadOAuth2Settings, or the path to SettingsFile or CheckSettingsFile, which open the file
// themselves. One file is overwritten for case after case, so a result has to be read before the
// next Write. The address test at the end needs no file and stands outside the fixture.
class OAuth2SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running side by side apart; tests within one process run
    // in turn and can share the name.
    path_ = fs::temp_directory_path() / ("oauth2_settings_" + std::to_string(::getpid()) + ".INI");
  }
  // fs::remove returns false for a missing file instead of throwing, so a test that wrote nothing
  // still ends well.
  void TearDown() override { fs::remove(path_); }
  // Serves both kinds of reader: the return value for those that take an IniFile, the file left on
  // disk for those that take a path.
  IniFile Write(const std::string& text) {
    test::WritePrivateFile(path_, text);
    return IniFile(path_.string());
  }
  fs::path path_;
};

TEST_F(OAuth2SettingsTest, PresetsFillTheProvidersAddressesAndKeysSetWin) {
  OAuth2Settings ms = ReadOAuth2Settings(
      Write("[OAUTH2]\nPROVIDER=Microsoft\nCLIENT_ID=abc\nTENANT=club.example\n"));
  // TENANT becomes the first path segment of the three addresses; without the key it is "common",
  // as checked below.
  EXPECT_EQ(ms.authorize_url,
            "https://login.microsoftonline.com/club.example/oauth2/v2.0/authorize");
  EXPECT_EQ(ms.token_url, "https://login.microsoftonline.com/club.example/oauth2/v2.0/token");
  EXPECT_EQ(ms.device_url, "https://login.microsoftonline.com/club.example/oauth2/v2.0/devicecode");
  EXPECT_EQ(ms.scope, "https://outlook.office.com/POP.AccessAsUser.All offline_access");
  // Microsoft's preset scope already carries offline_access, so the separate flag stays off;
  // Google's preset turns it on.
  EXPECT_FALSE(ms.ask_offline_access);
  EXPECT_EQ(ReadOAuth2Settings(Write("[OAUTH2]\nPROVIDER=microsoft\n")).tenant, "common");

  OAuth2Settings google = ReadOAuth2Settings(
      Write("[OAUTH2]\nPROVIDER=google\nCLIENT_SECRET=s\nSCOPE=https://mail.google.com/ x\n"));
  EXPECT_EQ(google.token_url, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(google.scope, "https://mail.google.com/ x");  // the key wins over the preset
  EXPECT_TRUE(google.ask_offline_access);
  EXPECT_EQ(google.client_secret.View(), u"s");

  // An unknown provider gets no token address here and raises nothing; the strict check is where a
  // misspelt name is reported.
  EXPECT_EQ(ReadOAuth2Settings(Write("[OAUTH2]\nPROVIDER=other\n")).token_url, "");
  // Consent by the preset, except for Microsoft; PROMPT wins, also when it is set empty.
  const struct {
    const char* ini;
    const char* prompt;
  } prompts[] = {
      {"[OAUTH2]\nPROVIDER=custom\n", "consent"},   {"[OAUTH2]\n", "consent"},
      {"[OAUTH2]\nPROVIDER=google\n", "consent"},   {"[OAUTH2]\nPROVIDER=microsoft\n", ""},
      {"[OAUTH2]\nPROVIDER=custom\nPROMPT=\n", ""}, {"[OAUTH2]\nPROMPT=login consent\n", "login consent"},
      {"[OAUTH2]\nPROVIDER=microsoft\nPROMPT=select_account\n", "select_account"},
  };
  for (const auto& c : prompts)
    EXPECT_EQ(ReadOAuth2Settings(Write(c.ini)).prompt, c.prompt) << c.ini;
  EXPECT_EQ(ReadOAuth2Settings(Write("[OAUTH2]\nMECHANISM=OAuthBearer\n")).mechanism,
            BearerMechanism::kOAuthBearer);
}

TEST_F(OAuth2SettingsTest, AnEmptyHostTakesTheProvidersMailboxWithTls) {
  // HOST, PORT and the security setting are all left out, so the three values below can only come
  // from the provider.
  Write("[SERVER]\nAUTH=oauth2\nUSER=a@b\n[OAUTH2]\nPROVIDER=google\nCLIENT_ID=x\n");
  SettingsFile settings(SettingsLocation{path_.string(), u"/tmp", false}, nullptr);
  SettingsValues values;
  settings.Load(values);
  EXPECT_EQ(values.auth, AuthMethod::kOAuth2);
  EXPECT_EQ(values.host, u"pop.gmail.com");
  EXPECT_EQ(values.port, u"995");
  EXPECT_EQ(values.security, Security::kTls);
}

// Each row leaves out or spoils one thing. With Microsoft no HOST is needed, since the preset
// supplies the mailbox. The row without AUTH=oauth2 passes although it has no CLIENT_ID: the
// section is not held to the sign-in's needs unless that sign-in is chosen.
TEST_F(OAuth2SettingsTest, TheStrictCheckWantsAClientIdAndATokenAddress) {
  struct Case {
    const char* ini;
    const char* error;  // a part of it; empty: no error
  } cases[] = {
      {"[SERVER]\nAUTH=oauth2\n[OAUTH2]\nPROVIDER=microsoft\nCLIENT_ID=x\n", ""},
      {"[SERVER]\nAUTH=oauth2\n[OAUTH2]\nPROVIDER=microsoft\n", "needs [OAUTH2] CLIENT_ID"},
      {"[SERVER]\nHOST=h\nAUTH=oauth2\n[OAUTH2]\nCLIENT_ID=x\n", "or TOKEN_URL"},
      {"[SERVER]\nAUTH=oauth2\n[OAUTH2]\nCLIENT_ID=x\nTOKEN_URL=https://t/\n", "HOST is empty"},
      {"[SERVER]\nHOST=h\n[OAUTH2]\nMECHANISM=xoauth2\nREFRESH_TOKEN=r\n", ""},
      {"[SERVER]\nAUTH=oauth2\n[OAUTH2]\nPROVIDER=microsfot\nCLIENT_ID=x\n",
       "PROVIDER=microsfot is none of microsoft, google or custom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    Write(c.ini);
    const SettingsCheck check = CheckSettingsFile(path_.string(), false, false);
    // The empty case needs its own branch, because find("") succeeds at position 0 in any text and
    // would let every error through.
    if (*c.error == '\0') {
      EXPECT_EQ(check.error, u"");
    } else {
      EXPECT_NE(net::ToUtf8(check.error).find(c.error), std::string::npos)
          << net::ToUtf8(check.error);
    }
    // Holds for the failing rows too: a problem is told as the error and not also as a warning.
    EXPECT_TRUE(check.warnings.empty());
  }
}

TEST(SignInAddresses, OnlyHttpsLeavesTheMachine) {
  // Plain http is accepted only where the host is the machine itself, by name or by IPv4 or IPv6
  // loopback address, with or without a port.
  for (const char* good : {"https://login.example/token", "http://127.0.0.1:8080/token",
                           "http://localhost/token", "http://[::1]:9/token"}) {
    EXPECT_NO_THROW(CheckEndpointUrl(good)) << good;
  }
  for (const char* bad : {"http://login.example/token", "ftp://login.example/token",
                          "file:///etc/passwd", "http://127.0.0.1.evil.example/", "token"}) {
    EXPECT_THROW(CheckEndpointUrl(bad), OAuth2Error) << bad;
  }
}

}  // namespace
}  // namespace quillet::app
