/*
 * Follows the settings on their way between the INI file, the fields of SettingsValues and the
 * password store, and then tests the poll period and the choice of file locations. Most cases
 * write raw text, load it through a new SettingsFile and compare the fields; the saving tests
 * compare the file's text afterwards. Several tables run the same text through both Load, which
 * replaces a bad value by a fallback, and CheckSettingsFile, which reports it as an error. The
 * location tests change environment variables of the whole process and clear or reset them before
 * they end.
 */
#include "app/config/settings.h"
#include "app/config/settings_check.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "net/text_encoding.h"
#include "tests/support/file_contents.h"
#include "tests/support/memory_credential_store.h"
#include "tests/support/test_folder.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

// Holds the location and the in-memory store from which every SettingsFile here is built. The
// store outlives those objects, so a password saved through one is there for the next.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::FreshTestFolder("quillet_settings_");
    location_.settings_file = (dir_ / "quillet.INI").string();
    location_.default_folder = net::FromUtf8((dir_ / "Files").string());
    store_ = std::make_shared<test::MemoryCredentialStore>();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Builds a new object from location_ at each call, so a test may change the path or
  // create_folder_on_save first and the next call uses it.
  SettingsFile Settings() { return SettingsFile(location_, store_); }
  SettingsValues Load() {
    SettingsValues values;
    Settings().Load(values);
    return values;
  }
  void WriteFile(const std::string& bytes) { test::WriteFile(location_.settings_file, bytes); }
  std::string ReadFile() { return test::ReadFile(location_.settings_file); }

  fs::path dir_;
  SettingsLocation location_;
  std::shared_ptr<test::MemoryCredentialStore> store_;
};

TEST_F(SettingsTest, NoFileGivesTheDefaultsAndCreatesNothing) {
  // A missing file is no error: each field takes its default, and the folder is the one the
  // location names.
  SettingsValues v = Load();
  EXPECT_EQ(v.host, u"");
  EXPECT_EQ(v.user, u"");
  EXPECT_EQ(v.password, u"");
  // New settings never send the password in the clear.
  EXPECT_EQ(v.port, u"995");
  EXPECT_EQ(v.security, Security::kTls);
  EXPECT_EQ(v.folder, location_.default_folder);
  EXPECT_EQ(v.poll_interval, u"60");
  EXPECT_FALSE(fs::exists(location_.settings_file));
}

TEST_F(SettingsTest, LoadsEachKeyAsItsFieldShowsIt) {
  struct Case {
    const char* file;
    std::u16string port, interval, folder;
  };
  const std::u16string def = location_.default_folder;
  // Numbers may be hexadecimal with 0x or $: 0x1E is 30 and $10 is 16. A blank before the number
  // is accepted, but text after it, as in "15 x", makes the value invalid and gives the default.
  // An ATTACHMENTS line that is there but empty gives an empty folder, while a missing one gives
  // the default folder. Without a usable port the mode decides: 110 with SSL=0 or starttls, 995
  // with TLS.
  const Case cases[] = {
      {"[SERVER]\nPORT=0x1E\n[OPTIONS]\nPOLLINTERVAL=$10\n", u"30", u"16", def},
      {"[SERVER]\nPORT=abc\n[OPTIONS]\nPOLLINTERVAL=abc\nATTACHMENTS=\n", u"995", u"60", u""},
      {"[SERVER]\nPORT=\nSSL=0\n[OPTIONS]\nPOLLINTERVAL= 15\nATTACHMENTS=/srv/f\n", u"110",
       u"15", u"/srv/f"},
      {"[SERVER]\nSECURITY=starttls\n", u"110", u"60", def},
      {"[SERVER]\nPORT=995\n[OPTIONS]\nPOLLINTERVAL=15 x\n", u"995", u"60", def},
  };
  for (const Case& c : cases) {
    WriteFile(c.file);
    SettingsValues v = Load();
    EXPECT_EQ(v.port, c.port) << c.file;
    EXPECT_EQ(v.poll_interval, c.interval) << c.file;
    EXPECT_EQ(v.folder, c.folder) << c.file;
  }
}

TEST_F(SettingsTest, SecurityNamesTheModeAndOldFilesSayItWithSsl) {
  // SECURITY decides before SSL, and an empty SECURITY counts as absent. Where neither says
  // anything the port is consulted after it is parsed as a number: 0x6E is 6 * 16 + 14 = 110 and
  // so means STARTTLS, while 2110 does not and gives TLS.
  const struct {
    const char* file;
    Security security;
  } cases[] = {
      {"[SERVER]\nSECURITY=none\nSSL=1\n", Security::kNone},
      {"[SERVER]\nSECURITY= StartTLS \n", Security::kStartTls},
      {"[SERVER]\nSECURITY=TLS\n", Security::kTls},
      // A misspelt mode must not send the password in the clear.
      {"[SERVER]\nSECURITY=startls\n", Security::kTls},
      {"[SERVER]\nSECURITY=\nSSL=1\n", Security::kTls},
      // Without SECURITY, SSL as before, except that the usual words for off mean off.
      {"[SERVER]\nSSL=1\n", Security::kTls},
      {"[SERVER]\nSSL=1\nPORT=110\n", Security::kTls},
      {"[SERVER]\nSSL=yes\n", Security::kTls},
      {"[SERVER]\nSSL=0\n", Security::kNone},
      {"[SERVER]\nSSL=no\n", Security::kNone},
      {"[SERVER]\nSSL=False\n", Security::kNone},
      {"[SERVER]\nSSL= OFF \n", Security::kNone},
      // Neither says anything: never in the clear; on the plain port, STARTTLS.
      {"[SERVER]\nSSL=\n", Security::kTls},
      {"[SERVER]\nSSL=  \t \n", Security::kTls},
      {"[SERVER]\nHOST=pop.example.org\n", Security::kTls},
      {"[SERVER]\nPORT=110\n", Security::kStartTls},
      {"[SERVER]\nPORT=0x6E\nSSL=\n", Security::kStartTls},
      {"[SERVER]\nPORT=2110\n", Security::kTls},
      {"[SERVER]\nPORT=110\nSECURITY=tls\n", Security::kTls},
  };
  for (const auto& c : cases) {
    WriteFile(c.file);
    EXPECT_EQ(Load().security, c.security) << c.file;
  }
}

TEST_F(SettingsTest, OnClashNamesItsRuleAndAnythingElseKeepsBothFiles) {
  // A missing or empty value means replace, but an unknown one means keep. Blanks around the word
  // and its letter case do not matter; the whole value must match, so "replace all" counts as
  // unknown.
  const struct {
    const char* file;
    ClashRule rule;
  } cases[] = {
      {"", ClashRule::kReplace},
      {"[OPTIONS]\nONCLASH=\n", ClashRule::kReplace},
      {"[OPTIONS]\nONCLASH= Replace \n", ClashRule::kReplace},
      {"[options]\nonclash=KEEP\n", ClashRule::kKeep},
      // A misspelt value must not overwrite files the user meant to keep.
      {"[OPTIONS]\nONCLASH=kep\n", ClashRule::kKeep},
      {"[OPTIONS]\nONCLASH=replace all\n", ClashRule::kKeep},
  };
  for (const auto& c : cases) {
    WriteFile(c.file);
    EXPECT_EQ(Load().on_clash, c.rule) << c.file;
  }
  // The window has no field for it: saving leaves the line as the user wrote it.
  WriteFile("[OPTIONS]\nONCLASH=Keep\n");
  Settings().Save(Load());
  EXPECT_NE(ReadFile().find("ONCLASH=Keep\n"), std::string::npos);
}

// ARCHIVE and ARCHIVE_DAYS: read for the cycle, never written; a value that is not one of
// theirs stops --once and --headless, and the window falls back to what keeps more.
TEST_F(SettingsTest, ArchiveKeysNameTheModeAndTheDays) {
  // A missing or empty ARCHIVE_DAYS gives 90, but an invalid one such as -1 or 30d gives 0. The
  // two must stay apart: falling back to 90 would put a limit on a value that could not be
  // understood. An unknown ARCHIVE falls back to unread.
  const struct {
    const char* file;
    ArchiveMode mode;
    int days;
    const char* error;  // of the strict check; empty for none
  } cases[] = {
      {"", ArchiveMode::kUnread, 90, ""},
      {"[OPTIONS]\nARCHIVE= All \nARCHIVE_DAYS=7\n", ArchiveMode::kAll, 7, ""},
      {"[OPTIONS]\nARCHIVE=none\nARCHIVE_DAYS=0\n", ArchiveMode::kNone, 0, ""},
      {"[OPTIONS]\nARCHIVE=unread\nARCHIVE_DAYS=\n", ArchiveMode::kUnread, 90, ""},
      {"[OPTIONS]\nARCHIVE=everything\n", ArchiveMode::kUnread, 90,
       "ARCHIVE=everything is none of unread, all or none"},
      {"[OPTIONS]\nARCHIVE_DAYS=-1\n", ArchiveMode::kUnread, 0,
       "ARCHIVE_DAYS=-1 is not a number of days (0 or more)"},
      {"[OPTIONS]\nARCHIVE_DAYS=30d\n", ArchiveMode::kUnread, 0,
       "ARCHIVE_DAYS=30d is not a number of days (0 or more)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(std::string("[SERVER]\nHOST=pop.example\n") + c.file);
    const SettingsValues values = Load();
    EXPECT_EQ(values.archive, c.mode);
    EXPECT_EQ(values.archive_days, c.days);
    const SettingsCheck check = CheckSettingsFile(location_.settings_file, false, false);
    EXPECT_NE(net::ToUtf8(check.error).find(c.error), std::string::npos)
        << net::ToUtf8(check.error);
    // The search above succeeds for an empty expected text whatever the error says. This line adds
    // that an error appears exactly when the case names one.
    EXPECT_EQ(check.error.empty(), *c.error == '\0') << net::ToUtf8(check.error);
    EXPECT_TRUE(check.warnings.empty());
  }
  WriteFile("[OPTIONS]\nARCHIVE=All\nARCHIVE_DAYS=7\n");
  // Saving what was just loaded must leave both lines alone, even the capital letter in All that a
  // rewrite from the parsed mode could lose.
  Settings().Save(Load());
  EXPECT_NE(ReadFile().find("ARCHIVE=All\nARCHIVE_DAYS=7\n"), std::string::npos);
}

// DELETE_AFTER_DAYS: how long mail left on the server stays there; 0 (the default) for ever.
TEST_F(SettingsTest, DeleteAfterDaysIsADayCountAndNeverByDefault) {
  // Both refused values still load as 0, so a value that cannot be read never causes mail to be
  // deleted by age.
  const struct {
    const char* value;
    int days;
    bool refused;
  } cases[] = {{"", 0, false}, {"14", 14, false}, {" 0 ", 0, false}, {"-3", 0, true},
               {"two weeks", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    WriteFile(std::string("[SERVER]\nHOST=pop.example\n[OPTIONS]\nDELETE=0\nDELETE_AFTER_DAYS=") +
              c.value + "\n");
    EXPECT_EQ(Load().delete_after_days, c.days);
    const SettingsCheck check = CheckSettingsFile(location_.settings_file, false, false);
    EXPECT_EQ(check.error.empty(), !c.refused) << net::ToUtf8(check.error);
    EXPECT_TRUE(check.warnings.empty());
  }
  // Written only by the window, which has fields for them (save_window_options): any
  // other save leaves the lines as the user wrote them.
  WriteFile("[OPTIONS]\nDELETE=no\nDELETE_AFTER_DAYS=14\n");
  // These values are loaded once and saved twice. The first save leaves DELETE=no as typed, and
  // only after save_window_options is set does the second write the same meaning as DELETE=0, with
  // the new count of days.
  SettingsValues values = Load();
  Settings().Save(values);
  EXPECT_NE(ReadFile().find("DELETE=no\nDELETE_AFTER_DAYS=14\n"), std::string::npos) << ReadFile();
  // Saving must not add a [RECEIPT] section to a file that has none.
  EXPECT_EQ(ReadFile().find("[RECEIPT]"), std::string::npos) << ReadFile();
  values.save_window_options = true;
  values.delete_after_days = 30;
  Settings().Save(values);
  EXPECT_NE(ReadFile().find("DELETE=0\nDELETE_AFTER_DAYS=30\n"), std::string::npos) << ReadFile();
}

TEST_F(SettingsTest, TheFlightsSectionIsReadAndCheckedStrictly) {
  // Fields left out of an expected value take the defaults of FlightDeskSettings, so a case
  // written as {} says that a bad word loads like a missing key. The first case spells those
  // defaults out. INDEX=2 is refused by the strict check but loads as true.
  const struct {
    const char* file;
    FlightDeskSettings expected;
    const char* error;  // of the strict check; empty for none
  } cases[] = {
      {"", {true, DuplicateRule::kSkip, FlightNaming::kOriginal, FlightFolders::kFlat}, ""},
      {"[FLIGHTS]\nINDEX=0\nDUPLICATES=Keep\nNAMING= igc \nFOLDERS=DATE\n",
       {false, DuplicateRule::kKeep, FlightNaming::kIgc, FlightFolders::kDate}, ""},
      {"[FLIGHTS]\nINDEX=off\n", {false}, ""},
      {"[FLIGHTS]\nINDEX=2\n", {true}, "[FLIGHTS] INDEX=2 is neither 1 nor 0"},
      {"[FLIGHTS]\nDUPLICATES=drop\n", {}, "DUPLICATES=drop is neither skip nor keep"},
      {"[FLIGHTS]\nNAMING=long\n", {}, "NAMING=long is neither original nor igc"},
      {"[FLIGHTS]\nFOLDERS=month\n", {}, "FOLDERS=month is neither flat nor date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(std::string("[SERVER]\nHOST=pop.example\n") + c.file);
    const FlightDeskSettings read = Load().flight_desk;
    EXPECT_EQ(read.index, c.expected.index);
    EXPECT_EQ(read.duplicates, c.expected.duplicates);
    EXPECT_EQ(read.naming, c.expected.naming);
    EXPECT_EQ(read.folders, c.expected.folders);
    const SettingsCheck check = CheckSettingsFile(location_.settings_file, false, false);
    EXPECT_NE(net::ToUtf8(check.error).find(c.error), std::string::npos)
        << net::ToUtf8(check.error);
    EXPECT_EQ(check.error.empty(), *c.error == '\0') << net::ToUtf8(check.error);
    EXPECT_TRUE(check.warnings.empty());
  }
}

TEST_F(SettingsTest, PasswordComesFromTheStoreElseFromAnOldPwdKey) {
  // PWD in the file counts only while the store has no entry. The entry is looked up under the
  // path of the settings file, so two settings files have separate passwords.
  WriteFile("[SERVER]\nHOST=mail\nUSER=pilot\nPWD=from-file\n");
  EXPECT_EQ(Load().password, u"from-file");
  store_->entries[location_.settings_file] = u"from-store";
  SettingsValues v = Load();
  EXPECT_EQ(v.password, u"from-store");
  EXPECT_EQ(v.host, u"mail");
  EXPECT_EQ(v.user, u"pilot");
}

TEST_F(SettingsTest, SaveWritesFieldsAndMovesThePasswordToTheStore) {
  // The old file has a comment, a PWD line and a HOST to replace. After saving, the comment is
  // still first, HOST is changed in its place, PWD is gone because the store now holds the
  // password, and the keys that were missing follow in the order they are written.
  WriteFile("; kept\n[SERVER]\nPWD=old secret\nHOST=old\n");
  SettingsValues v;
  v.host = u"pop.example.org";
  v.user = u"pilot";
  v.password = u"s3cret";
  v.port = u"abc";  // no cycle has rewritten it: saved as typed
  v.security = Security::kTls;
  v.folder = u"/srv/flights";
  v.poll_interval = u"abc";  // saved as the interval it stands for
  Settings().Save(v);

  EXPECT_EQ(ReadFile(),
            "; kept\n[SERVER]\nHOST=pop.example.org\nUSER=pilot\nPORT=abc\nSSL=1\n"
            "SECURITY=tls\n[OPTIONS]\nATTACHMENTS=/srv/flights\nPOLLINTERVAL=60\n");
  EXPECT_EQ(store_->entries[location_.settings_file], u"s3cret");

  // Port 995 is the default for TLS. Saving it with STARTTLS shows that the written mode is read
  // back and not derived again from the port.
  v.security = Security::kStartTls;
  v.port = u"995";
  Settings().Save(v);
  SettingsValues back = Load();
  EXPECT_EQ(back.security, Security::kStartTls);
  EXPECT_EQ(back.port, u"995");
  EXPECT_EQ(back.password, u"s3cret");
  // SSL is emptied for STARTTLS, since neither 1 nor 0 would describe that mode. An empty SSL
  // counts as saying nothing, so SECURITY decides.
  EXPECT_NE(ReadFile().find("SSL=\nSECURITY=starttls\n"), std::string::npos);
}

TEST_F(SettingsTest, RefusedPasswordStillSavesTheOtherKeysAndReportsAfterwards) {
  WriteFile("[SERVER]\nPWD=old secret\n");
  // The store now turns the password down. Save has to write the other keys first and raise the
  // error last, or one refused password would lose every other change.
  store_->refuse = true;
  SettingsValues v;
  v.host = u"h";
  v.password = u"new secret";
  v.port = u"110";
  v.poll_interval = u"30";
  EXPECT_THROW(Settings().Save(v), CredentialStoreError);
  const std::string file = ReadFile();
  // POLLINTERVAL is the last key of an ordinary save, so finding it shows that the writing was not
  // cut short.
  EXPECT_NE(file.find("POLLINTERVAL=30"), std::string::npos) << file;
  // The refused password must not end up in the file as a substitute for the store.
  EXPECT_EQ(file.find("new secret"), std::string::npos) << file;
  // The old password stays where it was rather than being lost.
  EXPECT_NE(file.find("PWD=old secret"), std::string::npos) << file;
}

TEST_F(SettingsTest, FailedWriteStopsAtTheFirstKey) {
  // The folder missing does not exist and create_folder_on_save is not set here, so the very first
  // write fails.
  location_.settings_file = (dir_ / "missing" / "quillet.INI").string();
  SettingsValues v;
  v.password = u"pw";
  try {
    Settings().Save(v);
    FAIL() << "no error raised";
  } catch (const IniFileError& e) {
    EXPECT_EQ(e.Message(), u"Unable to write to " + net::FromUtf8(location_.settings_file));
  }
  // The file is written before the store is asked. A save that cannot reach its file therefore
  // leaves the stored password as it was.
  EXPECT_EQ(store_->store_calls, 0);
}

TEST_F(SettingsTest, InstalledCopyCreatesItsSettingsFolderOnSave) {
  // Two levels are missing, config and quillet within it, and saving has to make both before it
  // can write the file.
  location_.settings_file = (dir_ / "config" / "quillet" / "quillet.INI").string();
  location_.create_folder_on_save = true;
  Settings().Save(SettingsValues{});
  EXPECT_TRUE(fs::exists(location_.settings_file));
}

TEST(PollPeriodTest, SecondsBecomeMillisecondsWithinThe32BitPeriod) {
  // The text is read as seconds with the same rules as the setting: a leading blank and 0x are
  // accepted, while a trailing blank, a negative number or a word gives 60 seconds. The upper
  // limit is that of 32 bits: 4294967 * 1000 = 4294967000 still fits below 4294967295, but 4294968
  // * 1000 does not and is held at UINT32_MAX instead of wrapping round to a very short period.
  const std::pair<std::u16string, uint32_t> cases[] = {
      {u"15", 15000},
      {u" 15", 15000},
      {u"15 ", 60000},
      {u"abc", 60000},
      {u"", 60000},
      {u"0", 0},
      {u"0x1E", 30000},
      {u"-5", 60000},
      {u"4294967", 4294967000u},
      {u"4294968", UINT32_MAX},
      {u"2147483647", UINT32_MAX},
  };
  for (const auto& [text, ms] : cases)
    EXPECT_EQ(PollPeriodMs(text), ms) << net::ToUtf8(text);
}

TEST(SettingsLocationTest, NamesTheFileAfterTheExecutable) {
  // Only a dot in the last part of the path starts an extension. The one in q.d belongs to a
  // folder, so .INI is appended to quillet there, and of a.b.c only the final .c is replaced.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"/opt/q/fetch.exe", u"/opt/q/fetch.INI"},
      {u"/opt/q/quillet", u"/opt/q/quillet.INI"},
      {u"/opt/q.d/quillet", u"/opt/q.d/quillet.INI"},
      {u"/opt/q/a.b.c", u"/opt/q/a.b.INI"},
  };
  for (const auto& [exe, ini] : cases)
    EXPECT_EQ(ChangeFileExt(exe, u".INI"), ini);
}

TEST(SettingsLocationTest, PortableCopyKeepsFilesBesideItInstalledCopyUsesXdgFolders) {
  // The process number in the name keeps two test runs at the same time out of each other's
  // folder.
  fs::path dir = fs::temp_directory_path() / ("quillet_loc_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The folder exists and can be written to, which makes this a portable copy: settings and
  // attachments stay next to the program.
  SettingsLocation portable = ResolveSettingsLocation((dir / "quillet").string());
  EXPECT_EQ(portable.settings_file, (dir / "quillet.INI").string());
  EXPECT_EQ(portable.default_folder, net::FromUtf8((dir / "Files").string()));
  EXPECT_FALSE(portable.create_folder_on_save);

  ::setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
  // The program's folder does not exist, so nothing can be kept beside it and the XDG folders are
  // used. Passing as_root as false keeps the result the same when the tests themselves run as
  // root.
  SettingsLocation installed =
      ResolveSettingsLocation((dir / "no such dir" / "quillet").string(), /*as_root=*/false);
  EXPECT_EQ(installed.settings_file, "/xdg/config/quillet/quillet.INI");
  EXPECT_EQ(installed.default_folder, u"/xdg/data/quillet/Files");
  EXPECT_TRUE(installed.create_folder_on_save);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
  const std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "/home/pilot", 1);
  // With both XDG variables cleared, the folders come from HOME by the usual rule: .config for
  // settings and .local/share for data.
  installed =
      ResolveSettingsLocation((dir / "no such dir" / "quillet").string(), /*as_root=*/false);
  EXPECT_EQ(installed.settings_file, "/home/pilot/.config/quillet/quillet.INI");
  EXPECT_EQ(installed.default_folder, u"/home/pilot/.local/share/quillet/Files");
  ::setenv("HOME", old_home.c_str(), 1);
  fs::remove_all(dir);
}

// A copy in a system folder is an installed one even for root, who may write there: nothing
// is left beside it to outlive the package.
TEST(SettingsLocationTest, ACopyInASystemFolderNeverWritesBesideItself) {
  ::setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
  // These paths are only examined, and nothing is created under them. They stand for folders where
  // root could write, so a test for write access alone would take the copy for a portable one.
  for (const char* exe : {"/usr/bin/quillet", "/usr/local/bin/quillet", "/bin/quillet"}) {
    SCOPED_TRACE(exe);
    // Root gets the system-wide folders even though both XDG variables are set; the same program
    // run by an ordinary user follows the variables.
    const SettingsLocation root = ResolveSettingsLocation(exe, /*as_root=*/true);
    EXPECT_EQ(root.settings_file, "/etc/quillet/quillet.INI");
    EXPECT_EQ(root.default_folder, u"/var/lib/quillet/Files");
    const SettingsLocation user = ResolveSettingsLocation(exe, /*as_root=*/false);
    EXPECT_EQ(user.settings_file, "/xdg/config/quillet/quillet.INI");
  }
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace quillet::app
