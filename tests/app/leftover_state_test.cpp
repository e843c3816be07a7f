// The state a dropped session leaves for the next one, stored and read back.
#include "app/leftover_state.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

// The ids are only trusted for the mailbox they came from.
TEST(LeftoverStateTest, IsReadOnlyForItsOwnAccountAndKeepsOnlyWellFormedIds) {
  const fs::path dir = fs::temp_directory_path() / ("leftover_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  FlightFolder folder(dir.string());
  LeftoverState state;
  state.saved = {"a1", "b2"};
  state.stalled = {"c3"};
  StoreLeftoverState(folder, "q.STATE", "pilot@pop.example:995", state);
  const LeftoverState back = LoadLeftoverState((dir / "q.STATE").string(), "pilot@pop.example:995");
  EXPECT_EQ(back.saved, state.saved);
  EXPECT_EQ(back.stalled, state.stalled);
  EXPECT_TRUE(LoadLeftoverState((dir / "q.STATE").string(), "pilot@other.example:995").Empty());
  for (const char* id : {"", "with space", "line\nbreak", "\x7f"})
    EXPECT_FALSE(IsUniqueId(id)) << id;
  EXPECT_FALSE(IsUniqueId(std::string(71, 'x')));
  StoreLeftoverState(folder, "q.STATE", "pilot@pop.example:995", LeftoverState());
  EXPECT_FALSE(fs::exists(dir / "q.STATE"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quillet::app
