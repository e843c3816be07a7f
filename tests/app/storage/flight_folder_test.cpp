/*
 * Runs FlightFolder against a real temporary directory and judges it by the bytes, times, modes
 * and names found there afterwards. Content comes in by two routes: Save copies a stream in one
 * call, while CreatePending gives a file that is filled through Output, closed with EndWriting and
 * then given its final name by Commit. Both routes report a name and a placement, and the clash
 * rule decides whether an older file is replaced or the new one is put beside it. Further tests
 * cover the file name helpers, the clearing of leftovers after a crash and a disk that fills up.
 */
#include "app/storage/flight_folder.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "app/storage/file_time.h"
#include "tests/support/file_contents.h"
#include "tests/support/test_folder.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

// The stream is returned as the write left it, without a rewind, because Save takes the whole
// source wherever it stands.
net::MemoryStream StreamOf(const std::string& bytes) {
  net::MemoryStream stream;
  stream.WriteBuffer(bytes.data(), bytes.size());
  return stream;
}

// Hands out its bytes, then fails: a decoder or temporary file that breaks mid-copy.
class BreakingStream : public net::MemoryStream {
 public:
  // The first call gives at most four bytes and the second throws. With the ten bytes used below,
  // the copy therefore breaks after "0123", when something has already been read.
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
    dir_ = test::FreshTestFolder("flight_folder_");
  }
  void TearDown() override {
    // With an error code, remove_all reports a failure there and does not throw out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Everything in the folder, so a leftover temporary file shows.
  std::set<std::string> Names() const {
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
  // Day 0 is 30 December 1899, so 46218.5 is noon on 15 July 2026. FileTimeFor gives an optional;
  // it may be dereferenced here because the date lies well inside the range that file times cover.
  const std::time_t when = *FileTimeFor(46218.5);
  EXPECT_EQ(folder.Save("flight.igc", source, when).placement, SavedFile::Placement::kNew);
  folder.Sync();

  EXPECT_EQ(test::ReadFile(dir_ / "flight.igc"), "HFDTE150726\r\nB1604114\r\n");
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "flight.igc").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, when);
  EXPECT_EQ(Names(), (std::set<std::string>{"flight.igc"}));

  // No clash rule is passed here, so this also pins down the default: a file of that name is
  // replaced.
  net::MemoryStream later = StreamOf("new");
  EXPECT_EQ(folder.Save("flight.igc", later, std::nullopt).placement,
            SavedFile::Placement::kReplaced);
  EXPECT_EQ(test::ReadFile(dir_ / "flight.igc"), "new");
  EXPECT_EQ(Names(), (std::set<std::string>{"flight.igc"}));
}

TEST_F(FlightFolderTest, AFailedSaveLeavesTheOlderFileWholeAndNoTemporaryFile) {
  test::WriteFile(dir_ / "flight.igc", "older flight");
  FlightFolder folder(dir_.string());
  BreakingStream source;
  source.WriteBuffer("0123456789", 10);
  // The source's own exception must come through Save unchanged, not turned into a SaveError.
  EXPECT_THROW(folder.Save("flight.igc", source, std::nullopt), net::StreamError);
  EXPECT_EQ(test::ReadFile(dir_ / "flight.igc"), "older flight");
  EXPECT_EQ(Names(), (std::set<std::string>{"flight.igc"}));
}

TEST_F(FlightFolderTest, ALinkOfThatNameIsReplacedNotFollowed) {
  const fs::path outside = dir_ / "outside.txt";
  test::WriteFile(outside, "not yours");
  fs::create_symlink(outside, dir_ / "flight.igc");
  FlightFolder folder(dir_.string());
  net::MemoryStream source = StreamOf("flight");
  folder.Save("flight.igc", source, std::nullopt);
  EXPECT_FALSE(fs::is_symlink(dir_ / "flight.igc"));
  EXPECT_EQ(test::ReadFile(dir_ / "flight.igc"), "flight");
  EXPECT_EQ(test::ReadFile(outside), "not yours");
}

// Save makes the subfolder when it is first needed and uses it again afterwards. The returned name
// includes the subfolder, and a clash number goes before the extension of the last part.
TEST_F(FlightFolderTest, ASubfolderNameIsMadeOnceAndNeverALinkOrALeadAway) {
  FlightFolder folder(dir_.string());
  net::MemoryStream first = StreamOf("one");
  EXPECT_EQ(folder.Save("2024-10-07/a.igc", first, std::nullopt).name, "2024-10-07/a.igc");
  net::MemoryStream second = StreamOf("two");
  EXPECT_EQ(folder.Save("2024-10-07/a.igc", second, std::nullopt, ClashRule::kKeep).name,
            "2024-10-07/a (2).igc");
  EXPECT_EQ(test::ReadFile(dir_ / "2024-10-07" / "a.igc"), "one");
  EXPECT_EQ(test::ReadFile(dir_ / "2024-10-07" / "a (2).igc"), "two");
  EXPECT_EQ(Names(), (std::set<std::string>{"2024-10-07"}));

  // A link in the subfolder's place leads out of the folder: nothing goes through it.
  const fs::path outside = dir_.string() + "_outside";
  // This folder lies beside dir_, not in it, so TearDown does not reach it and the test removes it
  // itself.
  fs::create_directories(outside);
  fs::create_symlink(outside, dir_ / "2024-10-08");
  // The four names go through a link, upwards, through a dot and from the root. Even "./b.igc",
  // which would stay inside the folder, is refused.
  for (const char* name : {"2024-10-08/b.igc", "../b.igc", "./b.igc", "/b.igc"}) {
    SCOPED_TRACE(name);
    net::MemoryStream source = StreamOf("three");
    EXPECT_THROW(folder.Save(name, source, std::nullopt), SaveError);
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "b.igc"));
  fs::remove_all(outside);
  EXPECT_EQ(Names(), (std::set<std::string>{"2024-10-07", "2024-10-08"}));
}

TEST_F(FlightFolderTest, AppendsAddToTheFileAndNeverFollowALink) {
  FlightFolder folder(dir_.string());
  folder.Append("index.csv", "a\r\n");
  folder.Append("index.csv", "b\r\n");
  EXPECT_EQ(test::ReadFile(dir_ / "index.csv"), "a\r\nb\r\n");
  const std::unique_ptr<net::Stream> read = folder.OpenFile("index.csv");
  ASSERT_TRUE(read);
  // Two appended lines of three bytes each, "a\r\n" and "b\r\n", make 6.
  EXPECT_EQ(read->Size(), 6);
  // A file that does not exist gives a null stream, not an exception, so callers must test the
  // pointer.
  EXPECT_FALSE(folder.OpenFile("missing.csv"));

  const fs::path outside = dir_ / "outside.txt";
  test::WriteFile(outside, "not yours");
  fs::create_symlink(outside, dir_ / "linked.csv");
  // Save replaces a link of the wanted name, but Append refuses it with an error and writes
  // nothing to its target.
  EXPECT_THROW(folder.Append("linked.csv", "c"), SaveError);
  EXPECT_EQ(test::ReadFile(outside), "not yours");
}

TEST_F(FlightFolderTest, FailuresRaiseTheSystemsReason) {
  // A folder already has the wanted name, so the save has to fail, leave that folder in place and
  // clean up its own temporary file.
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

  // The constructor itself reports a missing folder; it does not create one or wait for the first
  // save to fail.
  try {
    FlightFolder missing((dir_ / "missing").string());
    ADD_FAILURE() << "a missing folder opened";
  } catch (const SaveError& e) {
    EXPECT_EQ(e.Message(), u"No such file or directory");
  }
}

TEST_F(FlightFolderTest, KeepingBothNeverOverwritesAndNeverSavesTheSameContentTwice) {
  test::WriteFile(dir_ / "flight.igc", "first");
  fs::create_directory(dir_ / "other.igc");
  test::WriteFile(dir_ / "outside.txt", "linked");
  fs::create_symlink(dir_ / "outside.txt", dir_ / "linked.igc");
  FlightFolder folder(dir_.string());
  using Placement = SavedFile::Placement;
  // The rows run in order in one folder and build on each other. The first puts "second" into
  // "flight (2).igc", the next finds the same bytes there and writes nothing, and "third" then has
  // to move on to number 3. The search for equal content thus covers the numbered files as well as
  // the plain name.
  const struct {
    const char* name;
    const char* bytes;
    const char* saved_as;
    Placement placement;
  } saves[] = {
      {"flight.igc", "second", "flight (2).igc", Placement::kBeside},
      {"flight.igc", "second", "flight (2).igc", Placement::kIdentical},
      {"flight.igc", "first", "flight.igc", Placement::kIdentical},
      {"flight.igc", "third", "flight (3).igc", Placement::kBeside},
      {"flight.igc", "first2", "flight (4).igc", Placement::kBeside},  // same size, other bytes
      {"new.igc", "fresh", "new.igc", Placement::kNew},
      // A folder or a link of that name is never taken for the same content.
      {"other.igc", "x", "other (2).igc", Placement::kBeside},
      {"linked.igc", "linked", "linked (2).igc", Placement::kBeside},
  };
  for (const auto& save : saves) {
    net::MemoryStream source = StreamOf(save.bytes);
    const SavedFile saved = folder.Save(save.name, source, std::nullopt, ClashRule::kKeep);
    EXPECT_EQ(saved.name, save.saved_as) << save.name << " " << save.bytes;
    EXPECT_EQ(saved.placement, save.placement) << save.name << " " << save.bytes;
    EXPECT_EQ(test::ReadFile(dir_ / save.saved_as), save.bytes);
  }
  EXPECT_EQ(test::ReadFile(dir_ / "flight.igc"), "first");
  EXPECT_EQ(test::ReadFile(dir_ / "outside.txt"), "linked");
  EXPECT_TRUE(fs::is_symlink(dir_ / "linked.igc"));
  EXPECT_EQ(Names(),
            (std::set<std::string>{"flight.igc", "flight (2).igc", "flight (3).igc",
                                   "flight (4).igc", "new.igc", "other.igc", "other (2).igc",
                                   "outside.txt", "linked.igc", "linked (2).igc"}));
}

// Read returns 0 at the end of the stream, which ends the loop; a short read before that is simply
// appended.
std::string ReadAll(net::Stream& stream) {
  std::string bytes;
  char buffer[4096];
  while (const size_t n = stream.Read(buffer, sizeof buffer))
    bytes.append(buffer, n);
  return bytes;
}

// An attachment decoded into the folder is written, closed, maybe read back, and committed
// later: it lands as a saved file does under each rule, with its file time, and leaves no
// temporary name.
TEST_F(FlightFolderTest, APendingFileCommittedLaterLandsAsASavedFileDoes) {
  using Placement = SavedFile::Placement;
  // Each case commits the bytes B1604114, so an existing file with that text is identical and one
  // with "older" is a clash.
  const struct {
    ClashRule rule;
    const char* existing;  // flight.igc before the commit, if any
    const char* saved_as;
    Placement placement;
  } cases[] = {
      {ClashRule::kReplace, nullptr, "flight.igc", Placement::kNew},
      {ClashRule::kReplace, "older", "flight.igc", Placement::kReplaced},
      {ClashRule::kKeep, nullptr, "flight.igc", Placement::kNew},
      {ClashRule::kKeep, "older", "flight (2).igc", Placement::kBeside},
      {ClashRule::kKeep, "B1604114", "flight.igc", Placement::kIdentical},
  };
  const std::time_t when = *FileTimeFor(46218.5);
  // The umask can only be read by setting it, so a temporary value goes in and the old one is put
  // back at once.
  const mode_t process_umask = ::umask(022);
  ::umask(process_umask);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.saved_as) + (c.existing ? std::string(" over ") + c.existing : ""));
    // Each case needs an empty folder, and it has to exist before FlightFolder is constructed,
    // which throws on a missing one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (c.existing) test::WriteFile(dir_ / "flight.igc", c.existing);
    FlightFolder folder(dir_.string());
    std::unique_ptr<PendingFile> file = folder.CreatePending();
    EXPECT_TRUE(file->Name().starts_with(".quillet-")) << file->Name();
    // Every attachment passes through a pending file: only its owner may read it until it is
    // saved as a flight.
    struct stat pending {};
    ASSERT_EQ(::stat((dir_ / file->Name()).c_str(), &pending), 0);
    EXPECT_EQ(pending.st_mode & 0777, 0600u);
    file->Output().WriteBuffer("B1604114", 8);
    file->EndWriting();
    EXPECT_EQ(ReadAll(*file->OpenInput()), "B1604114");

    const SavedFile saved = folder.Commit(*file, "flight.igc", when, c.rule);
    // The pending file object ends before the checks, so they also show that its end does not take
    // the saved file with it.
    file.reset();
    EXPECT_EQ(saved.name, c.saved_as);
    EXPECT_EQ(saved.placement, c.placement);
    EXPECT_EQ(test::ReadFile(dir_ / c.saved_as), "B1604114");
    struct stat info {};
    ASSERT_EQ(::stat((dir_ / c.saved_as).c_str(), &info), 0);
    // Content that was there already is not written again, its time neither.
    if (c.placement == Placement::kIdentical) {
      // The existing file was written moments ago and must keep that time instead of taking the
      // one passed to Commit.
      EXPECT_NE(info.st_mtime, when);
    } else {
      EXPECT_EQ(info.st_mtime, when);
      // The private mode must widen to what an ordinary new file gets: a umask of 022 gives 0644,
      // one of 077 gives 0600.
      EXPECT_EQ(info.st_mode & 0777, 0644u & ~process_umask);
    }
    // A set holds equal names once, so this is one name when the file lands as flight.igc and two
    // when it is put beside the older one.
    std::set<std::string> expected = {"flight.igc", c.saved_as};
    EXPECT_EQ(Names(), expected);
    if (c.existing && c.placement == Placement::kBeside) {
      EXPECT_EQ(test::ReadFile(dir_ / "flight.igc"), c.existing);
    }
  }
}

// A pending file that is not saved goes with its owner; one that vanished or was swapped
// for a link before the commit is not saved, and nothing outside is touched.
TEST_F(FlightFolderTest, APendingFileThatIsNotSavedLeavesNothing) {
  fs::create_directory(dir_ / "elsewhere");
  const fs::path outside = dir_ / "elsewhere" / "outside.txt";
  {
    FlightFolder folder(dir_.string());
    std::unique_ptr<PendingFile> file = folder.CreatePending();
    file->Output().WriteBuffer("B1604114", 8);
    // The two names are the elsewhere folder and the pending file.
    EXPECT_EQ(Names().size(), 2u);
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"elsewhere"}));

  const struct {
    const char* what;
    // Called between EndWriting and Commit, with the path of the pending file and that of the file
    // outside.
    void (*meddle)(const fs::path& pending, const fs::path& outside);
    const char16_t* error;
  } cases[] = {
      {"vanished", [](const fs::path& pending, const fs::path&) { fs::remove(pending); },
       u"No such file or directory"},
      {"a link in its place",
       [](const fs::path& pending, const fs::path& target) {
         fs::remove(pending);
         fs::create_symlink(target, pending);
       },
       u"Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteFile(outside, "not yours");
    // An hour-old time makes a write through the link visible even if the bytes stay the same. The
    // time is read back afterwards because the file system may store it more coarsely than it was
    // given.
    fs::last_write_time(outside, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto outside_time = fs::last_write_time(outside);
    {
      FlightFolder folder(dir_.string());
      std::unique_ptr<PendingFile> file = folder.CreatePending();
      file->Output().WriteBuffer("B1604114", 8);
      file->EndWriting();
      c.meddle(dir_ / file->Name(), outside);
      try {
        // Time 0 is far from the outside file's own time, so setting it through the link would
        // show in the last check.
        folder.Commit(*file, "flight.igc", std::time_t(0));
        ADD_FAILURE() << "committed";
      } catch (const SaveError& e) {
        EXPECT_EQ(e.Message(), c.error);
      }
    }
    // Both objects are gone by now. In the second case the link that took the pending name must
    // have been removed too, without its target.
    EXPECT_EQ(Names(), (std::set<std::string>{"elsewhere"}));
    EXPECT_EQ(test::ReadFile(outside), "not yours");
    EXPECT_EQ(fs::last_write_time(outside), outside_time);
  }
}

// Whether text is valid UTF-8 (the test's own check, independent of the code under test).
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The top bits of the first byte give the length: 0xC3 >> 5 is 6 for two bytes, 0xE2 >> 4 is
    // 14 for three, 0xF0 >> 3 is 30 for four. A continuation byte such as 0xBC matches none of
    // them and gives 0, so a character cut at its front is found.
    const size_t length = lead < 0x80       ? 1
                          : lead >> 5 == 6  ? 2
                          : lead >> 4 == 14 ? 3
                          : lead >> 3 == 30 ? 4
                                            : 0;
    // The second condition finds a last character whose remaining bytes were cut off.
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i)
    text += piece;
  return text;
}

TEST(FileNameTest, NamesTooLongAreCutBetweenCharactersAndKeepTheirExtension) {
  // The limit is 255 bytes, and a four-byte extension leaves 251 for the rest. That holds 125
  // two-byte characters (250 + 4 = 254), 83 three-byte ones (249 + 4 = 253) or 62 four-byte ones
  // (248 + 4 = 252). With the leading x it is 1 + 248 + 4 = 253.
  const struct {
    std::string name;
    size_t bytes;  // of the shortened name
  } cases[] = {
      {"short.igc", 9},
      {Repeat("a", 251) + ".igc", 255},
      {Repeat("a", 300) + ".igc", 255},
      {Repeat("\xC3\xBC", 300) + ".IGC", 254},          // 2-byte characters
      {Repeat("\xE2\x9C\x88", 300) + ".igc", 253},      // 3-byte characters
      {Repeat("\xF0\x9F\x9B\xA9", 300) + ".igc", 252},  // 4-byte characters
      {"x" + Repeat("\xF0\x9F\x9B\xA9", 300) + ".zip", 253},
      {Repeat("b", 300), 255},  // no extension: just cut
  };
  for (const auto& c : cases) {
    const std::string shortened = ShortenedFileName(c.name);
    EXPECT_EQ(shortened.size(), c.bytes) << c.name.size();
    EXPECT_TRUE(IsUtf8(shortened)) << c.name.size();
    const std::string extension = c.name.substr(c.name.size() - 4);
    if (extension[0] == '.') {
      EXPECT_TRUE(shortened.ends_with(extension)) << c.name.size();
    }
    // Without its last four bytes, the shortened name must be an unchanged beginning of the
    // original, with or without an extension.
    EXPECT_TRUE(c.name.starts_with(shortened.substr(0, shortened.size() - 4)));
  }
  EXPECT_EQ(NumberedFileName("65EXXX51.IGC", 2), "65EXXX51 (2).IGC");
  EXPECT_EQ(NumberedFileName("noext", 12), "noext (12)");
  // The number counts towards the limit too: " (3).igc" takes 8 bytes, so more of the name has to
  // go than for the extension alone.
  const std::string numbered = NumberedFileName(Repeat("\xC3\xBC", 300) + ".igc", 3);
  EXPECT_LE(numbered.size(), kMaxFileNameBytes);
  EXPECT_TRUE(numbered.ends_with(" (3).igc"));
  EXPECT_TRUE(IsUtf8(numbered));
}

// What a crash leaves goes at the next session: only names of the form pending files have,
// only regular files, only this user's. A link of such a name goes as a link; its target
// stays whole.
TEST_F(FlightFolderTest, LeftoverPendingFilesGoAndNothingElseDoes) {
  {
    // A name that CreatePending really gives must pass IsPendingFileName; if the two drifted
    // apart, leftovers would no longer be recognised.
    FlightFolder folder(dir_.string());
    std::unique_ptr<PendingFile> made = folder.CreatePending();
    EXPECT_TRUE(IsPendingFileName(made->Name())) << made->Name();
  }
  const fs::path outside = dir_.parent_path() / (dir_.filename().string() + "_target");
  test::WriteFile(outside, "not ours to remove");
  // These mark the ends of the accepted form: a single 0 is allowed although a leading zero is
  // not, and nine digits are the longest number.
  for (const char* name : {".quillet-123.part", ".quillet-0.part", ".quillet-999999999.part"})
    test::WriteFile(dir_ / name, "left by a crash");
  const std::set<std::string> staying = {
      ".quillet-0123.part",        // a leading zero: not a name CreatePending gives
      ".quillet-1234567890.part",  // ten digits
      ".quillet-12a.part",        ".quillet-.part", ".quillet-12.part.igc",
      "quillet-12.part",          "65EXXX51.IGC",
      ".quillet-55.part",  // a folder
      ".quillet-77.part",  // a link to a file outside
  };
  for (const std::string& name : staying) {
    if (name == ".quillet-55.part") {
      fs::create_directory(dir_ / name);
    } else if (name == ".quillet-77.part") {
      fs::create_symlink(outside, dir_ / name);
    } else {
      test::WriteFile(dir_ / name, "keep");
    }
  }
  // Another user's file, where the test may make one.
  const bool as_root = ::geteuid() == 0;
  // Giving a file to another user needs root, so without it this part is left out and the name is
  // not expected below.
  if (as_root) {
    test::WriteFile(dir_ / ".quillet-66.part", "another user's");
    ASSERT_EQ(::chown((dir_ / ".quillet-66.part").c_str(), 65534, 65534), 0);
  }

  FlightFolder folder(dir_.string());
  EXPECT_EQ(folder.RemoveLeftoverPending(), 3);
  std::set<std::string> expected = staying;
  if (as_root) expected.insert(".quillet-66.part");
  EXPECT_EQ(Names(), expected);
  EXPECT_EQ(test::ReadFile(outside), "not ours to remove");
  // A second pass finds nothing more, so what the first one spared stays spared.
  EXPECT_EQ(folder.RemoveLeftoverPending(), 0);
  fs::remove(outside);
}

// A full disk needs a file system of its own: a small tmpfs, which only root may mount.
TEST_F(FlightFolderTest, AFullDiskKeepsTheOlderFileWhole) {
  // The order matters: mount is tried only as root, and if it fails for any reason the test is
  // skipped before anything is written.
  if (::geteuid() != 0 || ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  // Written after the mount, so that the older file lies on the small file system and not in the
  // directory hidden beneath it.
  test::WriteFile(dir_ / "flight.igc", "older flight");
  {
    // The inner block ends the folder object before the unmount, which fails while anything on the
    // file system is still open.
    FlightFolder folder(dir_.string());
    net::MemoryStream big = StreamOf(std::string(256 * 1024, 'B'));
    try {
      folder.Save("flight.igc", big, std::nullopt);
      ADD_FAILURE() << "256 KB fitted into 64 KB";
    } catch (const SaveError& e) {
      EXPECT_EQ(e.Message(), u"No space left on device");
    }
    EXPECT_EQ(test::ReadFile(dir_ / "flight.igc"), "older flight");
    // The part that did fit must be gone as well, or the failed save would go on filling the disk.
    EXPECT_EQ(Names(), (std::set<std::string>{"flight.igc"}));
  }
  ::umount(dir_.c_str());
}

}  // namespace
}  // namespace quillet::app
