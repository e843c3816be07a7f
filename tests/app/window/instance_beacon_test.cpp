// The beacon of a running window: a later start on the same settings file, however it names
// the file, brings that window up; with no window there, or no private runtime folder, the
// later start is told that none answers.
#include "app/window/instance_beacon.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/test_folder.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

class InstanceBeaconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::FreshTestFolder("quillet-beacon-");
    runtime_ = dir_ / "run";
    fs::create_directory(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old != nullptr) old_runtime_ = old;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    fs::create_directory(dir_ / "cfg");
    settings_ = (dir_ / "cfg" / "quillet.INI").string();
  }
  void TearDown() override {
    if (old_runtime_.empty()) {
      ::unsetenv("XDG_RUNTIME_DIR");
    } else {
      ::setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
    }
    fs::remove_all(dir_);
  }

  // Runs the event loop until shown reaches want, for at most five seconds.
  static void WaitFor(const int& shown, int want) {
    const QDeadlineTimer deadline(5000);
    while (shown < want && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }

  fs::path dir_;
  fs::path runtime_;
  std::string settings_;
  std::string old_runtime_;
};

TEST_F(InstanceBeaconTest, ALaterStartBringsTheRunningWindowUp) {
  int shown = 0;
  {
    const InstanceBeacon beacon(settings_, [&shown] { ++shown; });
    ASSERT_TRUE(beacon.Listening());
    EXPECT_TRUE(InstanceBeacon::AskToShow(settings_));
    WaitFor(shown, 1);
    EXPECT_EQ(shown, 1);
    // The same file by another way of writing its name.
    EXPECT_TRUE(InstanceBeacon::AskToShow((dir_ / "cfg" / ".." / "cfg" / "quillet.INI").string()));
    WaitFor(shown, 2);
    EXPECT_EQ(shown, 2);
    // Another settings file has a window of its own, or none.
    EXPECT_FALSE(InstanceBeacon::AskToShow((dir_ / "cfg" / "other.INI").string()));
  }
  // Gone with its window, socket and all.
  EXPECT_FALSE(InstanceBeacon::AskToShow(settings_));
  EXPECT_TRUE(fs::is_empty(runtime_));
  // A socket left behind by a run that was killed is taken over by the next window.
  {
    const InstanceBeacon first(settings_, [] {});
    ASSERT_TRUE(first.Listening());
    const InstanceBeacon second(settings_, [&shown] { ++shown; });
    ASSERT_TRUE(second.Listening());
    EXPECT_TRUE(InstanceBeacon::AskToShow(settings_));
    WaitFor(shown, 3);
    EXPECT_EQ(shown, 3);
  }
}

// A runtime folder that others may enter could let another user listen in the window's
// place; without a runtime folder there is nowhere to listen.
TEST_F(InstanceBeaconTest, NoBeaconWithoutAPrivateRuntimeFolder) {
  ::chmod(runtime_.c_str(), 0755);
  const InstanceBeacon open_folder(settings_, [] {});
  EXPECT_FALSE(open_folder.Listening());
  EXPECT_FALSE(InstanceBeacon::AskToShow(settings_));
  ::unsetenv("XDG_RUNTIME_DIR");
  const InstanceBeacon no_folder(settings_, [] {});
  EXPECT_FALSE(no_folder.Listening());
  EXPECT_FALSE(InstanceBeacon::AskToShow(settings_));
}

}  // namespace
}  // namespace quillet::app
