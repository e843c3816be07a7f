/*
 * Saves flights through FlightFolder into a real directory and checks what is then on disk. Each
 * test gets a fresh directory, fills a memory stream, calls Save and reads the result back.
 * Listing the whole directory matters as much as the contents, since it reveals a leftover
 * temporary file. The failure tests break the source, the target, the folder or the disk space,
 * and expect an exception while what was there before stays as it was.
 */
#include "app/flight_folder.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/file_time.h"
#include "tests/support/file_contents.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

// The stream is not rewound after writing; the tests rely on Save copying the whole source from
// any position.
net::MemoryStream StreamOf(const std::string& bytes) {
  net::MemoryStream stream;
  stream.WriteBuffer(bytes.data(), bytes.size());
  return stream;
}

// Hands out its bytes, then fails: a decoder or temporary file that breaks mid-copy.
class BreakingStream : public net::MemoryStream {
 public:
  // The first call gives at most 4 bytes and the second throws, so a copy fails after it has
  // begun, not before.
  size_t Read(void* buffer, size_t count) override {
    if (reads_++ > 0) throw net::StreamError(u"read failed");
    return MemoryStream::Read(buffer, count < 4 ? count : 4);
  }

 private:
  int reads_ = 0;
};

class FlightFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs and neighbouring tests out of each other's
    // directory.
    dir_ = fs::temp_directory_path() /
           ("flight_folder_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a failed clean-up cannot end the test
    // run.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Everything in the folder, so a leftover temporary file shows.
  std::set<std::string> Names() const {
    // Directory order is unspecified; the sorted set makes an exact comparison possible.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_))
      names.insert(entry.path().filename());
    return names;
  }

  fs::path dir_;
};

TEST_F(FlightFolderTest, SavesTheBytesWithTheFileTimeAndLeavesNothingElse) {
  FlightFolder folder(dir_.string());
  net::MemoryStream source = StreamOf("HFDTE150726\r\nB1604114\r\n");
  source.SetPosition(5);  // the whole source counts, wherever it stands
  const std::time_t when = *FileTimeFor(46218.5);
  folder.Save("flight.igc", source, when);
  folder.Sync();

  EXPECT_EQ(test::ReadFile(dir_ / "flight.igc"), "HFDTE150726\r\nB1604114\r\n");
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "flight.igc").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, when);
  EXPECT_EQ(Names(), (std::set<std::string>{"flight.igc"}));

  // Three bytes replace 23 here, so writing over the old file without truncating it would leave a
  // tail.
  net::MemoryStream later = StreamOf("new");
  folder.Save("flight.igc", later, std::nullopt);
  EXPECT_EQ(test::ReadFile(dir_ / "flight.igc"), "new");
  EXPECT_EQ(Names(), (std::set<std::string>{"flight.igc"}));
}

TEST_F(FlightFolderTest, AFailedSaveLeavesTheOlderFileWholeAndNoTemporaryFile) {
  test::WriteFile(dir_ / "flight.igc", "older flight");
  FlightFolder folder(dir_.string());
  BreakingStream source;
  // Ten bytes are more than the first read hands out, so Save has to read again and meets the
  // error, which reaches the caller as a StreamError, not a SaveError.
  source.WriteBuffer("0123456789", 10);
  EXPECT_THROW(folder.Save("flight.igc", source, std::nullopt), net::StreamError);
  EXPECT_EQ(test::ReadFile(dir_ / "flight.igc"), "older flight");
  EXPECT_EQ(Names(), (std::set<std::string>{"flight.igc"}));
}

TEST_F(FlightFolderTest, ALinkOfThatNameIsReplacedNotFollowed) {
  const fs::path outside = dir_ / "outside.txt";
  test::WriteFile(outside, "not yours");
  // Opening this name for writing would follow the link and overwrite outside.txt, so the target
  // is checked as well as the link.
  fs::create_symlink(outside, dir_ / "flight.igc");
  FlightFolder folder(dir_.string());
  net::MemoryStream source = StreamOf("flight");
  folder.Save("flight.igc", source, std::nullopt);
  EXPECT_FALSE(fs::is_symlink(dir_ / "flight.igc"));
  EXPECT_EQ(test::ReadFile(dir_ / "flight.igc"), "flight");
  EXPECT_EQ(test::ReadFile(outside), "not yours");
}

TEST_F(FlightFolderTest, FailuresRaiseTheSystemsReason) {
  fs::create_directory(dir_ / "flight.igc");
  FlightFolder folder(dir_.string());
  net::MemoryStream source = StreamOf("flight");
  try {
    folder.Save("flight.igc", source, std::nullopt);
    ADD_FAILURE() << "a folder in the way was overwritten";
  } catch (const SaveError& e) {
    EXPECT_EQ(e.Message(), u"Is a directory");
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "flight.igc"));
  EXPECT_EQ(Names(), (std::set<std::string>{"flight.igc"}));

  try {
    // The constructor itself must throw; no Save is needed to find out that the folder is missing.
    FlightFolder missing((dir_ / "missing").string());
    ADD_FAILURE() << "a missing folder opened";
  } catch (const SaveError& e) {
    EXPECT_EQ(e.Message(), u"No such file or directory");
  }
}

// A full disk needs a file system of its own: a small tmpfs, which only root may mount.
TEST_F(FlightFolderTest, AFullDiskKeepsTheOlderFileWhole) {
  // The mount is tried only as root and may still be refused, which also skips the test. It covers
  // dir_, so the older file must be written after it to lie on the small disk.
  if (::geteuid() != 0 || ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  test::WriteFile(dir_ / "flight.igc", "older flight");
  {
    // The block destroys the folder before the unmount, because a file system with an open handle
    // on it is busy and cannot be unmounted.
    FlightFolder folder(dir_.string());
    net::MemoryStream big = StreamOf(std::string(256 * 1024, 'B'));
    try {
      folder.Save("flight.igc", big, std::nullopt);
      ADD_FAILURE() << "256 KB fitted into 64 KB";
    } catch (const SaveError& e) {
      EXPECT_EQ(e.Message(), u"No space left on device");
    }
    EXPECT_EQ(test::ReadFile(dir_ / "flight.igc"), "older flight");
    EXPECT_EQ(Names(), (std::set<std::string>{"flight.igc"}));
  }
  ::umount(dir_.c_str());
}

}  // namespace
}  // namespace quillet::app
