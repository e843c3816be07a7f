// [RECEIPT] as the settings file gives it: its defaults from the mailbox's settings, where
// the SMTP password comes from, and what the strict check refuses before a run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/config/settings.h"
#include "app/config/settings_check.h"
#include "net/text_encoding.h"
#include "tests/support/file_contents.h"
#include "tests/support/memory_credential_store.h"
#include "tests/support/test_folder.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

// Gives each test a settings file in its own folder and a password store in memory, so the user's
// keyring is not involved. Load and Check rewrite the whole file, so cases do not build on each
// other, but an entry put in the store stays for the rest of the test.
class ReceiptSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::FreshTestFolder("quillet_receipt_settings_");
    location_.settings_file = (dir_ / "quillet.INI").string();
    store_ = std::make_shared<test::MemoryCredentialStore>();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads through a new SettingsFile each time, so what carries over between two calls is the
  // store alone.
  ReceiptSettings Load(const std::string& ini) {
    test::WritePrivateFile(location_.settings_file, ini);
    SettingsValues values;
    SettingsFile(location_, store_).Load(values);
    // A member of a local object is not moved on return by itself, so without std::move it would
    // be copied.
    return std::move(values.receipt);
  }
  // Hands back the error text only; a test that wants the warnings calls CheckSettingsFile itself.
  std::string Check(const std::string& ini) {
    test::WritePrivateFile(location_.settings_file, ini);
    return net::ToUtf8(CheckSettingsFile(location_.settings_file, false).error);
  }

  fs::path dir_;
  SettingsLocation location_;
  std::shared_ptr<test::MemoryCredentialStore> store_;
};

// Ends with a line break, so a [RECEIPT] section can be appended directly.
constexpr char kMailbox[] =
    "[SERVER]\r\nHOST=pop.club.example\r\nUSER=scores@club.example\r\nPWD=pop-secret\r\n"
    "[OPTIONS]\r\nATTACHMENTS=/srv/flights\r\n";

TEST_F(ReceiptSettingsTest, WhatIsNotSetComesFromTheMailbox) {
  const ReceiptSettings off = Load(kMailbox);
  EXPECT_FALSE(off.send);
  // With just SEND and SMTP_HOST given, the user and the password are those of [SERVER], and USER
  // also serves as FROM because it is an address.
  const ReceiptSettings s =
      Load(std::string(kMailbox) + "[RECEIPT]\r\nSEND=1\r\nSMTP_HOST=smtp.club.example\r\n");
  EXPECT_TRUE(s.send);
  EXPECT_EQ(s.host, u"smtp.club.example");
  EXPECT_EQ(s.security, Security::kTls);
  EXPECT_EQ(s.port, 465);
  EXPECT_EQ(s.user, u"scores@club.example");
  EXPECT_EQ(s.password, u"pop-secret");
  EXPECT_EQ(s.from, u"scores@club.example");

  struct Case {
    std::string receipt;
    Security security;
    uint16_t port;
  };
  // The port follows the security mode unless SMTP_PORT names one: starttls gives 587, none gives
  // 25, and tls with 2465 keeps 2465. A misspelt mode falls back to TLS on 465 rather than to an
  // open connection.
  for (const Case& c :
       std::vector<Case>{{"SMTP_SECURITY=starttls", Security::kStartTls, 587},
                         {"SMTP_SECURITY=none", Security::kNone, 25},
                         {"SMTP_SECURITY=tls\r\nSMTP_PORT=2465", Security::kTls, 2465},
                         {"SMTP_SECURITY=typo", Security::kTls, 465}}) {
    SCOPED_TRACE(c.receipt);
    const ReceiptSettings r = Load(std::string(kMailbox) +
                                   "[RECEIPT]\r\nSEND=yes\r\nSMTP_HOST=h\r\n" + c.receipt + "\r\n");
    EXPECT_EQ(r.security, c.security);
    EXPECT_EQ(r.port, c.port);
  }
}

TEST_F(ReceiptSettingsTest, TheSmtpPasswordOfItsOwnWinsKeyringFirst) {
  const std::string ini = std::string(kMailbox) +
                          "[RECEIPT]\r\nSEND=1\r\nSMTP_HOST=h\r\nSMTP_USER=relay\r\n"
                          "SMTP_PWD=file-secret\r\nFROM=scores@club.example\r\n";
  // SMTP_PWD comes before the mailbox's pop-secret; the store entry added next comes before both.
  EXPECT_EQ(Load(ini).password, u"file-secret");
  store_->entries[SmtpPasswordKey(location_.settings_file)] = u"keyring-secret";
  const ReceiptSettings s = Load(ini);
  EXPECT_EQ(s.password, u"keyring-secret");
  EXPECT_EQ(s.user, u"relay");
  // A file that others can read must not hold it, as for the mailbox password.
  const std::string only_smtp = "[RECEIPT]\r\nSMTP_PWD=file-secret\r\n";
  // The file holds no PWD, so the refusal can only be about SMTP_PWD. It is written as private and
  // then opened to others, which leaves the mode as the one reason.
  test::WritePrivateFile(location_.settings_file, only_smtp);
  ::chmod(location_.settings_file.c_str(), 0644);
  try {
    SettingsFile(location_, store_).CheckPasswordIsPrivate();
    ADD_FAILURE() << "not refused";
  } catch (const SettingsPrivacyError& error) {
    EXPECT_NE(net::ToUtf8(error.Message()).find("holds a password (SMTP_PWD)"), std::string::npos);
  }
}

TEST_F(ReceiptSettingsTest, OAuth2UsesTheProvidersSmtpServerAndAsksForItsScope) {
  const std::string ini =
      "[SERVER]\r\nAUTH=oauth2\r\nUSER=scores@club.example\r\n[OAUTH2]\r\nPROVIDER=microsoft\r\n"
      "CLIENT_ID=x\r\n[OPTIONS]\r\nATTACHMENTS=/srv\r\n";
  EXPECT_EQ(ReadOAuth2Settings(IniFile((dir_ / "none.INI").string())).scope, "");
  test::WritePrivateFile(location_.settings_file, ini);
  // The extra permission is requested only once receipts are switched on; this file has no
  // [RECEIPT] section yet.
  EXPECT_EQ(ReadOAuth2Settings(IniFile(location_.settings_file)).scope.find("SMTP.Send"),
            std::string::npos);
  // Load also leaves the file with SEND=1 on disk, and the scope check further down reads that
  // file, so it has to come after this call. No SMTP_HOST is given: server, mode and port all
  // follow from PROVIDER.
  const ReceiptSettings s = Load(ini + "[RECEIPT]\r\nSEND=1\r\n");
  EXPECT_EQ(s.host, u"smtp.office365.com");
  EXPECT_EQ(s.security, Security::kStartTls);
  EXPECT_EQ(s.port, 587);
  EXPECT_EQ(ReadOAuth2Settings(IniFile(location_.settings_file)).scope,
            "https://outlook.office.com/POP.AccessAsUser.All offline_access "
            "https://outlook.office.com/SMTP.Send");
  const ReceiptSettings google = Load(
      "[SERVER]\r\nAUTH=oauth2\r\nUSER=s@gmail.com\r\n[OAUTH2]\r\nPROVIDER=google\r\n"
      "[RECEIPT]\r\nSEND=1\r\n");
  EXPECT_EQ(google.host, u"smtp.gmail.com");
  EXPECT_EQ(google.security, Security::kTls);
  EXPECT_EQ(google.port, 465);
}

TEST_F(ReceiptSettingsTest, TheStrictCheckRefusesReceiptsThatCouldNeverGoOut) {
  // USER=scores is no address, so FROM cannot be filled in from it as it is for a full mailbox
  // address. The text ends inside [RECEIPT], and each case only adds keys to that section.
  const std::string base =
      "[SERVER]\r\nHOST=pop.club.example\r\nUSER=scores\r\n"
      "[OPTIONS]\r\nATTACHMENTS=/srv\r\n[RECEIPT]\r\n";
  struct Case {
    std::string receipt;
    std::string error;  // part of it; empty: accepted
  };
  // SEND=0 passes although host and sender are missing, since they matter only for receipts that
  // are sent. The check is stricter than loading: SMTP_SECURITY=ssl is refused here, where Load
  // would quietly take TLS for an unknown mode.
  const std::vector<Case> cases = {
      {"SEND=0", ""},
      {"SEND=maybe", "SEND=maybe is none of 1 or 0"},
      {"SEND=1\r\nFROM=scores@club.example", "SEND=1 needs SMTP_HOST"},
      {"SEND=1\r\nSMTP_HOST=h",
       "SEND=1 needs FROM, the address the receipts come from (the user name scores is not one)"},
      {"SEND=1\r\nSMTP_HOST=h\r\nFROM=a b@club.example", "FROM=a b@club.example is not an address"},
      {"SEND=1\r\nSMTP_HOST=h\r\nFROM=s@club.example\r\nSMTP_PORT=0", "SMTP_PORT=0 is not a port"},
      {"SEND=1\r\nSMTP_HOST=h\r\nFROM=s@club.example\r\nSMTP_SECURITY=ssl",
       "SMTP_SECURITY=ssl is none of tls, starttls or none"},
      {"SEND=1\r\nSMTP_HOST=h\r\nFROM=s@club.example\r\nSMTP_SECURITY=none\r\nSMTP_PORT=25", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.receipt);
    const std::string error = Check(base + c.receipt + "\r\n");
    // An empty text is found in every string, so an accepted case needs its own comparison to
    // prove that there is no error.
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
  // A misspelt key is a warning with a suggestion.
  test::WritePrivateFile(location_.settings_file, base + "SMTP_HOTS=h\r\n");
  const SettingsCheck check = CheckSettingsFile(location_.settings_file, false);
  // Stops the test here if the count differs, because the next line reads the first element.
  ASSERT_EQ(check.warnings.size(), 1u);
  EXPECT_EQ(net::ToUtf8(check.warnings[0]),
            "unknown key SMTP_HOTS in [RECEIPT]; did you mean SMTP_HOST?");
}

}  // namespace
}  // namespace quillet::app
