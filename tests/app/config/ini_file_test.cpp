#include "app/config/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "net/text_encoding.h"
#include "tests/support/file_contents.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quillet_ini_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "fetch.INI").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void WriteFile(const std::string& bytes) { test::WriteFile(path_, bytes); }
  std::string ReadFile() { return test::ReadFile(path_); }

  fs::path dir_;
  std::string path_;
};

TEST_F(IniFileTest, ReadsValuesMatchingNamesWithoutCase) {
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
  ini.WriteString(u"server", u"host", u"new");
  ini.WriteString(u"SERVER", u"PORT", u"995");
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

TEST_F(IniFileTest, LineBreaksInAValueCannotAddKeysOrSections) {
  IniFile ini(path_);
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
  missing.DeleteKey(u"SERVER", u"PWD");
  EXPECT_FALSE(fs::exists(dir_ / "none.INI"));
}

TEST_F(IniFileTest, FailedWriteNamesTheFile) {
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
