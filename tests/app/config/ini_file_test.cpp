/*
 * Runs IniFile against real files and compares the values it returns, or the bytes it leaves on
 * disk, with literal text. The fixture makes a fresh folder for each test and reads and writes raw
 * bytes without IniFile, so a mistake in its parser cannot hide one in its writer. Replacements
 * for fsync and rename note their arguments in two lists that the whole process shares, then pass
 * the call on. A test that looks at those lists has to empty them just before the write it
 * examines.
 */
#include "app/config/ini_file.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "net/text_encoding.h"
#include "tests/support/file_contents.h"
#include "tests/support/test_folder.h"

// fsync and rename are replaced in this program (calls from the linked library resolve to
// them) to see in which order a write makes them: the paths flushed and the renames made.
namespace {

std::vector<std::string> g_syncs;
std::vector<std::pair<std::string, std::string>> g_renames;

// Asks Linux for the name behind an open descriptor by reading its link under /proc/self/fd. A
// failed lookup gives an empty string.
std::string PathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the length it returns.
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// RTLD_NEXT skips this program's own definition and finds the library's. Calling fsync or rename
// by name from the replacements would make them call themselves without end.
template <class F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto real = Real<int (*)(int)>("fsync");
  // The name is taken at the moment of the flush. After the rename the same descriptor would show
  // the new name and no longer match the rename's source.
  g_syncs.push_back(PathOf(fd));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real = Real<int (*)(const char*, const char*)>("rename");
  g_renames.emplace_back(from, to);
  return real(from, to);
}

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::FreshTestFolder("quillet_ini_");
    path_ = (dir_ / "fetch.INI").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteFile(const std::string& bytes) { test::WriteFile(path_, bytes); }
  std::string ReadFile() { return test::ReadFile(path_); }

  fs::path dir_;
  std::string path_;
};

TEST_F(IniFileTest, ReadsValuesMatchingNamesWithoutCase) {
  // The key host stands under [other] and twice in [ Server ]. Getting mail.example.org shows that
  // the section is respected and that the first of two equal keys wins. Blanks around names and
  // values are dropped, while a pair of quotes is removed and keeps the blanks inside it.
  WriteFile(
      "[other]\nhost=wrong\n"
      "[ Server ]\r\n"
      "  Host  =  mail.example.org  \r\n"
      "user=\"  padded  \"\r\n"
      "empty=\n"
      "host=second\n"
      "utf=Grüße\n"
      "[OPTIONS]\nport=1\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadString(u"SERVER", u"HOST", u"d"), u"mail.example.org");
  EXPECT_EQ(ini.ReadString(u"server", u"USER", u"d"), u"  padded  ");
  EXPECT_EQ(ini.ReadString(u"SERVER", u"EMPTY", u"d"), u"");
  EXPECT_EQ(ini.ReadString(u"SERVER", u"UTF", u"d"), u"Grüße");
  EXPECT_EQ(ini.ReadString(u"SERVER", u"PORT", u"d"), u"d");  // only in another section
  EXPECT_EQ(ini.ReadString(u"MISSING", u"HOST", u"d"), u"d");
  EXPECT_EQ(IniFile((dir_ / "none.INI").string()).ReadString(u"SERVER", u"HOST", u"d"), u"d");
}

TEST_F(IniFileTest, CutsLongValues) {
  // Of the 3000 characters the first 2047 come back, without an error.
  WriteFile("[S]\nK=" + std::string(3000, 'a') + "\n");
  EXPECT_EQ(IniFile(path_).ReadString(u"S", u"K", u""), std::u16string(2047, u'a'));
}

TEST_F(IniFileTest, WriteKeepsEveryOtherLineAsItWas) {
  const std::string before =
      "\xEF\xBB\xBF; settings\r\n"
      "[SERVER]\r\n"
      "HOST=old\r\n"
      "odd line without equals\r\n"
      "user = kept \r\n"
      "\r\n"
      "[OPTIONS]\r\n"
      "ATTACHMENTS=/data/Files";
  WriteFile(before);
  IniFile ini(path_);
  // The replaced line takes the caller's spelling, host for HOST, while the section header keeps
  // its own.
  ini.WriteString(u"server", u"host", u"new");
  // A new key goes after the section's last line that is not blank, so the empty line before
  // [OPTIONS] stays a separator.
  ini.WriteString(u"SERVER", u"PORT", u"995");
  // The last line of the file has no line break. It must get one first, or the new key would run
  // on from /data/Files.
  ini.WriteString(u"OPTIONS", u"POLLINTERVAL", u"30");
  ini.WriteString(u"EXTRA", u"KEY", u"v");
  EXPECT_EQ(ReadFile(),
            "\xEF\xBB\xBF; settings\r\n"
            "[SERVER]\r\n"
            "host=new\r\n"
            "odd line without equals\r\n"
            "user = kept \r\n"
            "PORT=995\r\n"
            "\r\n"
            "[OPTIONS]\r\n"
            "ATTACHMENTS=/data/Files\r\n"
            "POLLINTERVAL=30\r\n"
            "[EXTRA]\r\n"
            "KEY=v\r\n");
}

TEST_F(IniFileTest, WriteCreatesFileAndValuesReadBackAsWritten) {
  IniFile ini(path_);
  // Reading strips outer blanks and a pair of quotes, so the padded and quoted values survive only
  // if writing protects them.
  const std::u16string values[] = {u"plain",    u"",       u"  blanks  ", u"\"quoted\"",
                                   u"'single'", u"\"half", u"Grüße"};
  for (size_t i = 0; i < std::size(values); ++i) {
    std::u16string key = u"K" + std::u16string(1, char16_t(u'0' + i));
    ini.WriteString(u"S", key, values[i]);
  }
  for (size_t i = 0; i < std::size(values); ++i) {
    std::u16string key = u"K" + std::u16string(1, char16_t(u'0' + i));
    EXPECT_EQ(ini.ReadString(u"S", key, u"default"), values[i]) << i;
  }
}

// A settings file may hold a password or a refresh token where no keyring is: a new one is
// its owner's alone, whatever the umask; an existing one keeps the mode it was given.
TEST_F(IniFileTest, ANewFileIsPrivateAndAnOldOneKeepsItsMode) {
  // Under 022 a file created in the usual way would be readable by all, so the owner-only mode
  // expected below cannot come from the umask.
  const mode_t umask_before = ::umask(022);
  IniFile(path_).WriteString(u"S", u"K", u"v");
  ::umask(umask_before);
  EXPECT_EQ(fs::status(path_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Group read makes this mode differ from a new file's, which shows that it is carried over to
  // the replacement.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  IniFile(path_).WriteString(u"S", u"K", u"w");
  EXPECT_EQ(fs::status(path_).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// The new text is on the disk before it takes the file's name: a power cut leaves the old
// file or the new one, never an empty one.
TEST_F(IniFileTest, AWriteIsFlushedBeforeItReplacesTheFile) {
  WriteFile("[S]\nK=old\n");
  g_syncs.clear();
  g_renames.clear();
  IniFile(path_).WriteString(u"S", u"K", u"new");
  ASSERT_EQ(g_renames.size(), 1u);
  EXPECT_EQ(g_renames[0].second, path_);
  EXPECT_NE(std::find(g_syncs.begin(), g_syncs.end(), g_renames[0].first), g_syncs.end())
      << g_renames[0].first << " was renamed unflushed";
  EXPECT_EQ(ReadFile(), "[S]\nK=new\n");
}

TEST_F(IniFileTest, LineBreaksInAValueCannotAddKeysOrSections) {
  IniFile ini(path_);
  // Each break character turns into one blank: \r\n gives two after evil, the single \n gives one.
  ini.WriteString(u"SERVER", u"HOST", u"evil\r\n[OPTIONS]\nATTACHMENTS=/etc");
  EXPECT_EQ(ini.ReadString(u"OPTIONS", u"ATTACHMENTS", u"none"), u"none");
  EXPECT_EQ(ini.ReadString(u"SERVER", u"HOST", u""), u"evil  [OPTIONS] ATTACHMENTS=/etc");
}

TEST_F(IniFileTest, DeleteKeyRemovesOnlyThatLine) {
  WriteFile("[SERVER]\nHOST=h\nPWD=secret\nUSER=u\n[OTHER]\nPWD=stays\n");
  IniFile ini(path_);
  ini.DeleteKey(u"server", u"pwd");
  EXPECT_EQ(ReadFile(), "[SERVER]\nHOST=h\nUSER=u\n[OTHER]\nPWD=stays\n");
  ini.DeleteKey(u"SERVER", u"PWD");  // already gone: nothing changes
  EXPECT_EQ(ReadFile(), "[SERVER]\nHOST=h\nUSER=u\n[OTHER]\nPWD=stays\n");

  IniFile missing((dir_ / "none.INI").string());
  // Deleting from a file that does not exist neither raises an error nor creates it.
  missing.DeleteKey(u"SERVER", u"PWD");
  EXPECT_FALSE(fs::exists(dir_ / "none.INI"));
}

TEST_F(IniFileTest, FailedWriteNamesTheFile) {
  // A missing parent folder makes the write fail even for root, whom file permissions would not
  // stop.
  const std::string path = (dir_ / "no such folder" / "fetch.INI").string();
  IniFile ini(path);
  try {
    ini.WriteString(u"SERVER", u"HOST", u"h");
    FAIL() << "no error raised";
  } catch (const IniFileError& e) {
    EXPECT_EQ(e.Message(), u"Unable to write to " + net::FromUtf8(path));
  }
}

}  // namespace
}  // namespace quillet::app
