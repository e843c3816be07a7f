/*
 * Exercises loading, saving and locating the program's settings, and turning the typed poll
 * interval into milliseconds. The fixture gives each of its tests a scratch folder and an
 * in-memory credential store, then checks what passes between form values, INI text and the store.
 * Passwords take a separate path from the other keys, so several tests look at both the file's
 * text and the store's entries. The last tests need no fixture: they call free functions on text
 * and paths, one of them changing environment variables.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <unistd.h>

#include "net/text_encoding.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// An in-memory credential store that can be told to refuse.
class TMemoryStore : public ICredentialStore {
 public:
  std::optional<std::u16string> Lookup(const std::string& settingsPath) override {
    auto it = Entries.find(settingsPath);
    if (it == Entries.end()) return std::nullopt;
    return it->second;
  }
  // The call is counted before the refusal, so StoreCalls includes refused attempts; a refusal
  // leaves Entries as it was.
  void Store(const std::string& settingsPath, const std::u16string& password) override {
    ++StoreCalls;
    if (Refuse) throw ECredentialStoreError(u"keyring locked");
    Entries[settingsPath] = password;
  }
  std::map<std::string, std::u16string> Entries;
  bool Refuse = false;
  int StoreCalls = 0;
};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs side by side out of each other's folder; clearing it
    // first drops what an interrupted run left under the same name.
    FDir = fs::temp_directory_path() /
           ("quillet_settings_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(FDir);
    fs::create_directories(FDir);
    FLocation.SettingsFile = (FDir / "quillet.INI").string();
    FLocation.DefaultFolder = FromUtf8((FDir / "Files").string());
    FStore = std::make_shared<TMemoryStore>();
  }
  void TearDown() override { fs::remove_all(FDir); }

  // Built anew on each call from the current FLocation, so a test may change the location first,
  // and a Load after a Save sees only what reached the file or the store.
  TSettingsFile Settings() { return TSettingsFile(FLocation, FStore); }
  TSettingsValues Load() {
    TSettingsValues values;
    Settings().Load(values);
    return values;
  }
  void WriteFile(const std::string& bytes) {
    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // bytes are on hand for the next Load.
    std::ofstream(FLocation.SettingsFile, std::ios::binary) << bytes;
  }
  // A file that can't be opened reads as an empty string.
  std::string ReadFile() {
    std::ifstream in(FLocation.SettingsFile, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }

  fs::path FDir;
  TSettingsLocation FLocation;
  std::shared_ptr<TMemoryStore> FStore;
};

TEST_F(SettingsTest, NoFileGivesTheDefaultsAndCreatesNothing) {
  TSettingsValues v = Load();
  EXPECT_EQ(v.Host, u"");
  EXPECT_EQ(v.User, u"");
  EXPECT_EQ(v.Password, u"");
  EXPECT_EQ(v.Port, u"110");
  EXPECT_FALSE(v.SSL);
  EXPECT_EQ(v.Folder, FLocation.DefaultFolder);
  EXPECT_EQ(v.PollInterval, u"60");
  // Loading must not write: the defaults exist only in the returned values.
  EXPECT_FALSE(fs::exists(FLocation.SettingsFile));
}

TEST_F(SettingsTest, LoadsEachKeyAsItsFieldShowsIt) {
  struct Case {
    const char* file;
    std::u16string port, interval, folder;
    bool ssl;
  };
  const std::u16string def = FLocation.DefaultFolder;
  // SSL counts as on for text that isn't blank, so "0" and "no" both turn it on. Numbers may be
  // hexadecimal: 0x1E gives 30 and $10 gives 16. A missing ATTACHMENTS key gives the default
  // folder, but one present and empty gives an empty folder. A leading blank in the interval is
  // accepted, while "15 x" falls back to 60.
  const Case cases[] = {
      {"[SERVER]\nPORT=0x1E\nSSL=0\n[OPTIONS]\nPOLLINTERVAL=$10\n", u"30", u"16", def, true},
      {"[SERVER]\nPORT=abc\nSSL=no\n[OPTIONS]\nPOLLINTERVAL=abc\nATTACHMENTS=\n", u"110", u"60",
       u"", true},
      {"[SERVER]\nPORT=\nSSL=\n[OPTIONS]\nPOLLINTERVAL= 15\nATTACHMENTS=/srv/f\n", u"110", u"15",
       u"/srv/f", false},
      {"[SERVER]\nPORT=995\nSSL=  \t \n[OPTIONS]\nPOLLINTERVAL=15 x\n", u"995", u"60", def, false},
  };
  for (const Case& c : cases) {
    WriteFile(c.file);
    TSettingsValues v = Load();
    EXPECT_EQ(v.Port, c.port) << c.file;
    EXPECT_EQ(v.PollInterval, c.interval) << c.file;
    EXPECT_EQ(v.Folder, c.folder) << c.file;
    EXPECT_EQ(v.SSL, c.ssl) << c.file;
  }
}

TEST_F(SettingsTest, PasswordComesFromTheStoreElseFromAnOldPwdKey) {
  WriteFile("[SERVER]\nHOST=mail\nUSER=pilot\nPWD=from-file\n");
  EXPECT_EQ(Load().Password, u"from-file");
  // The file still holds PWD=from-file, so the second load shows that the store's entry wins.
  FStore->Entries[FLocation.SettingsFile] = u"from-store";
  TSettingsValues v = Load();
  EXPECT_EQ(v.Password, u"from-store");
  EXPECT_EQ(v.Host, u"mail");
  EXPECT_EQ(v.User, u"pilot");
}

TEST_F(SettingsTest, SaveWritesFieldsAndMovesThePasswordToTheStore) {
  WriteFile("; kept\n[SERVER]\nPWD=old secret\nHOST=old\n");
  TSettingsValues v;
  v.Host = u"pop.example.org";
  v.User = u"pilot";
  v.Password = u"s3cret";
  v.Port = u"abc";  // no cycle has rewritten it: saved as typed
  v.SSL = true;
  v.Folder = u"/srv/flights";
  v.PollInterval = u"abc";  // saved as the interval it stands for
  Settings().Save(v);

  // The whole text is compared: the comment line survives, HOST is replaced, PWD is gone, and new
  // keys follow in the order they are saved.
  EXPECT_EQ(ReadFile(),
            "; kept\n[SERVER]\nHOST=pop.example.org\nUSER=pilot\nPORT=abc\nSSL=1\n"
            "[OPTIONS]\nATTACHMENTS=/srv/flights\nPOLLINTERVAL=60\n");
  EXPECT_EQ(FStore->Entries[FLocation.SettingsFile], u"s3cret");

  v.SSL = false;
  v.Port = u"995";
  Settings().Save(v);
  TSettingsValues back = Load();
  EXPECT_FALSE(back.SSL);
  EXPECT_EQ(back.Port, u"995");
  EXPECT_EQ(back.Password, u"s3cret");
  // Off is written as an empty value, since SSL=0 would load as on.
  EXPECT_NE(ReadFile().find("SSL=\n"), std::string::npos);
}

TEST_F(SettingsTest, RefusedPasswordStillSavesTheOtherKeysAndReportsAfterwards) {
  WriteFile("[SERVER]\nPWD=old secret\n");
  FStore->Refuse = true;
  TSettingsValues v;
  v.Host = u"h";
  v.Password = u"new secret";
  v.Port = u"110";
  v.PollInterval = u"30";
  // The error comes only after the other keys are written, which the POLLINTERVAL check below
  // confirms.
  EXPECT_THROW(Settings().Save(v), ECredentialStoreError);
  const std::string file = ReadFile();
  EXPECT_NE(file.find("POLLINTERVAL=30"), std::string::npos) << file;
  EXPECT_EQ(file.find("new secret"), std::string::npos) << file;
  // The old password stays where it was rather than being lost.
  EXPECT_NE(file.find("PWD=old secret"), std::string::npos) << file;
}

TEST_F(SettingsTest, FailedWriteStopsAtTheFirstKey) {
  // The parent folder "missing" is never created, so the write fails.
  FLocation.SettingsFile = (FDir / "missing" / "quillet.INI").string();
  TSettingsValues v;
  v.Password = u"pw";
  try {
    Settings().Save(v);
    FAIL() << "no error raised";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), u"Unable to write to " + FromUtf8(FLocation.SettingsFile));
  }
  // The store is not reached once a key has failed to be written, so no password is stored for
  // settings that were not saved.
  EXPECT_EQ(FStore->StoreCalls, 0);
}

TEST_F(SettingsTest, InstalledCopyCreatesItsSettingsFolderOnSave) {
  // Two folder levels are absent, so the save has to create both.
  FLocation.SettingsFile = (FDir / "config" / "quillet" / "quillet.INI").string();
  FLocation.CreateFolderOnSave = true;
  Settings().Save(TSettingsValues{});
  EXPECT_TRUE(fs::exists(FLocation.SettingsFile));
}

TEST(PollPeriodTest, SecondsBecomeMillisecondsWithinThe32BitPeriod) {
  // Text that isn't a number, a trailing blank or a negative value gives the default 60 seconds,
  // but 0 stays 0. The upper limit is clamped, not wrapped: 4294967 s is 4294967000 ms and fits
  // below 4294967295, while 4294968 s would not.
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
    EXPECT_EQ(PollPeriodMs(text), ms) << ToUtf8(text);
}

TEST(SettingsLocationTest, NamesTheFileAfterTheExecutable) {
  // Only what follows the last dot of the file name is replaced: a.b.c becomes a.b.INI, and the
  // dot in the folder q.d is left alone.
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
  fs::path dir = fs::temp_directory_path() / ("quillet_loc_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  TSettingsLocation portable = ResolveSettingsLocation((dir / "quillet").string());
  EXPECT_EQ(portable.SettingsFile, (dir / "quillet.INI").string());
  EXPECT_EQ(portable.DefaultFolder, FromUtf8((dir / "Files").string()));
  EXPECT_FALSE(portable.CreateFolderOnSave);

  ::setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
  // The executable's folder doesn't exist here, which makes the location resolve as an installed
  // copy.
  TSettingsLocation installed = ResolveSettingsLocation((dir / "no such dir" / "quillet").string());
  EXPECT_EQ(installed.SettingsFile, "/xdg/config/quillet/quillet.INI");
  EXPECT_EQ(installed.DefaultFolder, u"/xdg/data/quillet/Files");
  EXPECT_TRUE(installed.CreateFolderOnSave);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  // Copied into a string before setenv, which may invalidate the pointer getenv returned.
  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", "/home/pilot", 1);
  // With both XDG variables unset, the folders fall back to .config and .local/share under HOME.
  installed = ResolveSettingsLocation((dir / "no such dir" / "quillet").string());
  EXPECT_EQ(installed.SettingsFile, "/home/pilot/.config/quillet/quillet.INI");
  EXPECT_EQ(installed.DefaultFolder, u"/home/pilot/.local/share/quillet/Files");
  ::setenv("HOME", oldHome.c_str(), 1);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quillet
