// One Quillet per settings file: the lock beside the settings, held by one holder at a
// time, naming its process, and the settings file itself where no lock file can be made.
#include "app/storage/instance_lock.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/file_contents.h"
#include "tests/support/test_folder.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::FreshTestFolder("quillet_instance_");
    settings_ = (dir_ / "quillet.INI").string();
    test::WriteFile(settings_, "[SERVER]\nHOST=pop.example.org\n");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string settings_;
};

TEST_F(InstanceLockTest, OneHolderPerSettingsFileUntilItEnds) {
  // A lock file in the way (a folder of that name): the settings file is locked instead.
  for (bool lock_file_usable : {true, false}) {
    SCOPED_TRACE(lock_file_usable ? "beside" : "the settings file itself");
    if (!lock_file_usable) fs::create_directory(settings_ + ".lock");
    {
      InstanceLock first(settings_);
      EXPECT_FALSE(first.InUse());
      // Each lock opens the file anew, so a second one of this process counts as another.
      InstanceLock second(settings_);
      EXPECT_TRUE(second.InUse());
      EXPECT_EQ(second.Holder(), lock_file_usable ? long(::getpid()) : 0L);
      test::WriteFile((dir_ / "other.INI").string(), "");
      EXPECT_FALSE(InstanceLock((dir_ / "other.INI").string()).InUse()) << "another file's";
    }
    EXPECT_FALSE(InstanceLock(settings_).InUse()) << "free once the holder is gone";
    fs::remove_all(settings_ + ".lock");
  }
  // Neither can be opened: nothing is held back, the run reports the missing file itself.
  EXPECT_FALSE(InstanceLock((dir_ / "missing" / "quillet.INI").string()).InUse());
}

}  // namespace
}  // namespace quillet::app
