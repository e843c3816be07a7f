// The platform pieces under the poll cycle: file times from message dates, the date-time
// text of the log, and how log entries reach the file.
#include "app/storage/file_time.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/storage/activity_log.h"
#include "app/config/locale_formats.h"
#include "tests/support/file_contents.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

mime::DateTime Date(int y, int mo, int d, int h = 0, int mi = 0, double s = 0) {
  mime::DateTime date = 0;
  EXPECT_TRUE(mime::TryEncodeDate(y, mo, d, date));
  return date + (h * 3600 + mi * 60 + s) / 86400.0;
}

class LocalZone : public ::testing::Test {
 protected:
  // A zone with daylight saving, so that local-time conversion is really exercised.
  void SetUp() override {
    const char* old = std::getenv("TZ");
    old_tz_ = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    file_ = fs::temp_directory_path() / ("file_time_test_" + std::to_string(::getpid()));
    std::ofstream(file_) << "x";
  }
  void TearDown() override {
    if (old_tz_) {
      ::setenv("TZ", old_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    fs::remove(file_);
  }
  time_t MTime() const {
    struct stat info {};
    EXPECT_EQ(::stat(file_.c_str(), &info), 0);
    return info.st_mtime;
  }
  fs::path file_;
  std::optional<std::string> old_tz_;
};

TEST_F(LocalZone, ModificationTimeIsTheLocalDateAtTwoSecondResolution) {
  struct {
    mime::DateTime date;
    time_t utc;  // expected st_mtime
  } cases[] = {
      // Summer time (UTC+2): 17:55:03 local is 15:55:02 UTC once rounded down.
      {Date(2016, 5, 14, 17, 55, 3), 1463241302},
      // Winter time (UTC+1); 1.999 s drops its milliseconds and goes down to 0.
      {Date(2016, 1, 10, 12, 0, 1.999), 1452423600},
      {Date(1980, 1, 1), 315529200},
      {Date(2107, 12, 31, 23, 59, 59), 4354815598},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(SetFileModificationTime(file_.string(), c.date));
    EXPECT_EQ(MTime(), c.utc);
  }
}

TEST_F(LocalZone, DatesOutsideTheRangeLeaveTheFileAlone) {
  ASSERT_TRUE(SetFileModificationTime(file_.string(), Date(2016, 5, 14, 12)));
  const time_t before = MTime();
  for (mime::DateTime date :
       {0.0, Date(1975, 6, 2, 9), Date(1979, 12, 31, 23, 59, 59), Date(2108, 1, 1), -700.5}) {
    EXPECT_FALSE(SetFileModificationTime(file_.string(), date)) << date;
    EXPECT_EQ(MTime(), before);
  }
  EXPECT_FALSE(SetFileModificationTime("/nonexistent/dir/file", Date(2016, 5, 14)));
}

TEST(LocaleFormatsTest, DateAndTimeText) {
  const LocaleFormats dotted{"%d.%m.%Y", "%H:%M:%S"};
  EXPECT_EQ(FormatDateTime(Date(2016, 5, 14, 17, 55, 3.9), dotted), u"14.05.2016 17:55:03");
  // Midnight exactly shows no time; a millisecond after it does.
  EXPECT_EQ(FormatDateTime(Date(2017, 6, 3), dotted), u"03.06.2017");
  EXPECT_EQ(FormatDateTime(Date(2017, 6, 3, 0, 0, 0.001), dotted), u"03.06.2017 00:00:00");
  EXPECT_EQ(FormatDateTime(0, dotted), u"30.12.1899");
  // The C locale's own formats.
  const LocaleFormats c = LocaleFormatsFor("C");
  EXPECT_EQ(c.short_date, "%m/%d/%y");
  EXPECT_EQ(c.long_time, "%H:%M:%S");
  EXPECT_EQ(FormatDateTime(0, c), u"12/30/99");
  // A locale that is not installed falls back to C.
  EXPECT_EQ(LocaleFormatsFor("xx_NOWHERE.UTF-8").short_date, "%m/%d/%y");
}

TEST(ActivityLogTest, EntriesAreStampedEncodedAndAppended) {
  const fs::path path = fs::temp_directory_path() / ("activity_log_" + std::to_string(::getpid()));
  fs::remove(path);
  std::vector<std::u16string> echoed;
  for (int run = 0; run < 2; ++run) {
    ActivityLog log;
    log.SetClock([] { return Date(2016, 5, 14, 18, 2, 10); });
    log.SetFormats({"%d.%m.%Y", "%H:%M:%S"});
    log.SetEncoding(net::AsciiEncoding());
    log.on_entry = [&](const std::u16string& entry) { echoed.push_back(entry); };
    log.Open(path.string());
    log.WriteLog(run ? u"second" : u"Gr\u00fc\u00dfe\r\nline two\r\n");
    log.Close();
  }
  // An entry is one line: its text's line breaks become blanks, trailing ones go.
  EXPECT_EQ(test::ReadFile(path),
            "14.05.2016 18:02:10: Gr??e line two\r\n"
            "14.05.2016 18:02:10: second\r\n");
  ASSERT_EQ(echoed.size(), 2u);
  EXPECT_EQ(echoed[0], u"14.05.2016 18:02:10: Gr\u00fc\u00dfe line two");
  EXPECT_EQ(echoed[1], u"14.05.2016 18:02:10: second");
  fs::remove(path);

  ActivityLog missing;
  EXPECT_THROW(missing.Open("/nonexistent/dir/x.LOG"), ActivityLogError);
  EXPECT_THROW(missing.WriteLog(u"not open"), ActivityLogError);
}

TEST(ActivityLogTest, ALinkInPlaceOfTheLogIsNotFollowed) {
  const fs::path dir = fs::temp_directory_path() / ("log_link_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "victim.txt") << "kept";
  fs::create_symlink(dir / "victim.txt", dir / "quillet.LOG");
  ActivityLog log;
  EXPECT_THROW(log.Open((dir / "quillet.LOG").string()), ActivityLogError);
  EXPECT_EQ(test::ReadFile(dir / "victim.txt"), "kept");
  fs::remove_all(dir);
}

TEST(ActivityLogTest, LogPathIsNamedAfterTheExecutable) {
  EXPECT_EQ(ActivityLogPath(u"/data/files/", "/usr/bin/quillet"), u"/data/files/quillet.LOG");
  EXPECT_EQ(ActivityLogPath(u"/", "/opt/fetch.bin"), u"/fetch.LOG");
}

}  // namespace
}  // namespace quillet::app
