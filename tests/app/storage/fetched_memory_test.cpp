// The memory of messages left on the server, stored and read back, and what a file that
// is not whole or not ours gives.
#include "app/storage/fetched_memory.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

const std::string kAccount = "pilot@pop.example:995";
// Sixty-four hex digits make a digest the loader accepts; the three-character abc further down is
// refused.
const std::string kDigest(64, 'a');

// Store goes through FlightFolder, while Write puts raw text straight into the file, so a test can
// give the loader contents that Store would not produce.
class FetchedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_);
    folder_ = std::make_unique<FlightFolder>(dir_.string());
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& text) { std::ofstream(dir_ / "q.FETCHED") << text; }
  LoadedFetchedMemory Load(const std::string& account = kAccount) {
    return LoadFetchedMemory((dir_ / "q.FETCHED").string(), account);
  }
  void Store(const FetchedMemory& memory) {
    StoreFetchedMemory(*folder_, "q.FETCHED", kAccount, memory);
  }

  // The process id keeps test programs running at the same time apart. Tests within one process
  // share the name, so TearDown has to empty the place for the next one.
  const fs::path dir_ = fs::temp_directory_path() / ("fetched_" + std::to_string(::getpid()));
  std::unique_ptr<FlightFolder> folder_;
};

TEST_F(FetchedMemoryTest, IsReadBackOnlyForItsOwnAccountAndAnEmptyOneRemovesTheFile) {
  EXPECT_EQ(Load().result, FetchedMemoryLoad::kNone);
  FetchedMemory memory;
  // The second entry has size 0 and time 0, which must come back as ordinary values and not as
  // missing ones.
  memory.messages = {{"a1", {512, kDigest, 1798761600}}, {"b2", {0, std::string(64, '0'), 0}}};
  Store(memory);
  const LoadedFetchedMemory back = Load();
  EXPECT_EQ(back.result, FetchedMemoryLoad::kLoaded);
  EXPECT_EQ(back.memory.messages, memory.messages);
  // The user is the same and only the server differs: the whole account text has to match before
  // any message is handed out.
  const LoadedFetchedMemory other = Load("pilot@other.example:995");
  EXPECT_EQ(other.result, FetchedMemoryLoad::kOtherAccount);
  EXPECT_TRUE(other.memory.messages.empty());
  Store(FetchedMemory());
  EXPECT_FALSE(fs::exists(dir_ / "q.FETCHED"));
}

// One bad line could name a message that was never read: nothing of the file is used.
TEST_F(FetchedMemoryTest, AFileThatIsNotWholeAndWellFormedIsDamagedAndGivesNothing) {
  // Head and good together form a valid file, so each case below fails only for the one thing it
  // changes or leaves out.
  const std::string head = "quillet fetched messages 1\naccount " + kAccount + "\n";
  const std::string good = "fetched u1 100 " + kDigest + " 1798761600\n";
  // Cutting three characters off good removes "00" and the line end. The time then reads 17987616,
  // still a number, so only the missing line end shows that the file was cut.
  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"unknown format", "quillet fetched messages 9\naccount " + kAccount + "\n" + good},
      {"no account line", "quillet fetched messages 1\n"},
      {"cut short", head + good.substr(0, good.size() - 3)},
      {"short digest", head + "fetched u2 100 abc 1798761600\n" + good},
      {"negative size", head + "fetched u2 -1 " + kDigest + " 1798761600\n"},
      {"extra field", head + "fetched u2 1 " + kDigest + " 1798761600 x\n"},
      {"id twice", head + good + good},
      {"other kind", head + "saved u2 1 " + kDigest + " 1798761600\n"},
      {"binary", std::string("\0\1\2\3", 4)},
  };
  for (const auto& c : cases) {
    Write(c.text);
    const LoadedFetchedMemory loaded = Load();
    EXPECT_EQ(loaded.result, FetchedMemoryLoad::kDamaged) << c.why;
    EXPECT_TRUE(loaded.memory.messages.empty()) << c.why;
  }
  // A link is not followed: someone else's file could be read as ours.
  Write(head + good);
  // The link leads to a whole, well-formed file, so the damaged result can only come from the link
  // itself.
  fs::rename(dir_ / "q.FETCHED", dir_ / "real");
  fs::create_symlink(dir_ / "real", dir_ / "q.FETCHED");
  EXPECT_EQ(Load().result, FetchedMemoryLoad::kDamaged);
}

TEST_F(FetchedMemoryTest, BeyondItsBoundTheMessagesReadFirstAreForgotten) {
  FetchedMemory memory;
  // Times rise with the number, from 1000 for u0, so the two entries too many are u0 and u1, the
  // oldest.
  for (size_t i = 0; i < kMaxFetchedMessages + 2; ++i)
    memory.messages["u" + std::to_string(i)] = {1, kDigest, std::time_t(1000 + i)};
  Store(memory);
  const LoadedFetchedMemory back = Load();
  ASSERT_EQ(back.result, FetchedMemoryLoad::kLoaded);
  EXPECT_EQ(back.memory.messages.size(), kMaxFetchedMessages);
  EXPECT_EQ(back.memory.messages.count("u0"), 0u);
  EXPECT_EQ(back.memory.messages.count("u1"), 0u);
  EXPECT_EQ(back.memory.messages.count("u2"), 1u);
  EXPECT_EQ(back.memory.messages.count("u" + std::to_string(kMaxFetchedMessages + 1)), 1u);
}

}  // namespace
}  // namespace quillet::app
