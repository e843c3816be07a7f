// The state an unclean session leaves for the next one, stored and read back.
#include "app/storage/leftover_state.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

const std::string kDigest(64, 'a');

class LeftoverStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_);
    folder_ = std::make_unique<FlightFolder>(dir_.string());
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& text) { std::ofstream(dir_ / "q.STATE") << text; }
  LeftoverState Load(const std::string& account = "pilot@pop.example:995") {
    return LoadLeftoverState((dir_ / "q.STATE").string(), account);
  }

  const fs::path dir_ = fs::temp_directory_path() / ("leftover_" + std::to_string(::getpid()));
  std::unique_ptr<FlightFolder> folder_;
};

// The ids are only trusted for the mailbox they came from, each with its proof.
TEST_F(LeftoverStateTest, IsReadOnlyForItsOwnAccountAndKeepsOnlyWellFormedIds) {
  LeftoverState state;
  state.saved = {{"a1", {512, kDigest}}, {"b2", {0, std::string(64, '0')}}};
  state.stalled = {"c3"};
  StoreLeftoverState(*folder_, "q.STATE", "pilot@pop.example:995", state);
  const LeftoverState back = Load();
  EXPECT_EQ(back.saved, state.saved);
  EXPECT_EQ(back.stalled, state.stalled);
  EXPECT_TRUE(Load("pilot@other.example:995").Empty());
  for (const char* id : {"", "with space", "line\nbreak", "\x7f"})
    EXPECT_FALSE(IsUniqueId(id)) << id;
  EXPECT_FALSE(IsUniqueId(std::string(71, 'x')));
  StoreLeftoverState(*folder_, "q.STATE", "pilot@pop.example:995", LeftoverState());
  EXPECT_FALSE(fs::exists(dir_ / "q.STATE"));
}

// A saved id without a size and a digest proves nothing: it is not read, so its message is
// fetched again. The first format had none; its stalled ids still count.
TEST_F(LeftoverStateTest, SavedIdsWithoutProofAreNotRead) {
  Write("quillet leftover state 1\naccount pilot@pop.example:995\nsaved u1\nstalled u2\n");
  LeftoverState state = Load();
  EXPECT_TRUE(state.saved.empty());
  EXPECT_EQ(state.stalled, std::set<std::string>{"u2"});

  Write(
      "quillet leftover state 2\naccount pilot@pop.example:995\n"
      "saved u1\n"
      "saved u2 12\n"
      "saved u3 -1 " +
      kDigest +
      "\n"
      "saved u4 12 " +
      std::string(63, 'a') +
      "\n"
      "saved u5 12 " +
      std::string(64, 'A') +
      "\n"
      "saved u6 x " +
      kDigest +
      "\n"
      "saved u7 12 " +
      kDigest + "\n");
  state = Load();
  ASSERT_EQ(state.saved.size(), 1u);
  EXPECT_EQ(state.saved.at("u7"), (SavedMessage{12, kDigest}));
}

}  // namespace
}  // namespace quillet::app
