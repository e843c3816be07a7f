// A poll cycle with a scratch attachment folder of its own, for tests that drive the cycle
// against a scripted peer: the folder goes with the test, the log is written in UTF-8.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/cycle/poll_cycle.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/test_host.h"

namespace quillet::test {

// The log line of a session that ended without QUIT.
inline constexpr char kDropped[] =
    "  connection dropped without QUIT: no deletion of this session was committed";

class PollCycleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ =
        std::filesystem::temp_directory_path() / (std::string(test->test_suite_name()) + "_" +
                                                  std::to_string(::getpid()) + "_" + test->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    host_.folder = net::FromUtf8(Folder().string());
    cycle_.Log().SetEncoding(net::Utf8Encoding());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // One cycle against the peer.
  void Run(ScriptedPeer& peer) {
    host_.port = net::IntToText(peer.Port());
    cycle_.Execute(host_.Config(), host_);
  }
  std::filesystem::path Folder() const { return root_ / "files"; }

  std::filesystem::path root_;
  TestHost host_;
  app::PollCycle cycle_{"/opt/quillet/bin/quillet"};
};

}  // namespace quillet::test
