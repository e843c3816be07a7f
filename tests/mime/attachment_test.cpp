// Attachment storage on disk: temporary files, their names and clean-up, and saving.
#include "mime/attachment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <vector>

#include "mime/message.h"
#include "mime/temp_files.h"
#include "net/text_encoding.h"
#include "net/tick_count.h"
#include "tests/support/file_contents.h"

namespace quillet::mime {
namespace {

namespace fs = std::filesystem;

using test::ReadFile;
using test::WriteFile;

// Converts the library's UTF-16 path text to a filesystem path through UTF-8.
fs::path PathOf(const std::u16string& text) {
  return fs::path(net::ToUtf8(text));
}

// Stores content the way a decoder does: PrepareTempStream creates the temporary file, and
// FinishTempStream must follow once the writing is done. The stream reference belongs to the part
// and is not used after that call.
void WriteContent(Attachment& part, const std::string& content) {
  net::Stream& stream = part.PrepareTempStream();
  stream.WriteBuffer(content.data(), content.size());
  part.FinishTempStream();
}

// Stands in for the tick counter. The low 16 bits are all set, so the next value carries into the
// upper half: 0000FFFF is followed by 00010000.
uint32_t FixedTicks() {
  return 0x0000FFFF;
}

// Each test gets a folder of its own inside the system temporary folder, and its
// attachments' temporary files go there too. In the shared folder, a test that removes its
// part's file frees the name while the part still holds it: a test program running beside
// it, whose counter starts at the same tick, may create that name, and the first part's
// clean-up then deletes the other program's file.
class AttachmentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillet-attach-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's, so pattern has to be a writable string.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Read before the override on the next line, because TearDown needs the earlier value to put
    // it back.
    system_temp_folder_ = SystemTempFolder();
    SetSystemTempFolderForTesting(Dir());
  }
  // Runs after the test body, when parts local to the test are already destroyed. The overrides
  // are process-wide, so both are reset here, even for tests that never set a tick source.
  void TearDown() override {
    SetSystemTempFolderForTesting(system_temp_folder_);
    net::SetTickSourceForTesting(nullptr);
    fs::remove_all(dir_);
  }
  std::u16string Dir() const { return net::FromUtf8(dir_.string()); }

  fs::path dir_;
  std::u16string system_temp_folder_;
};

// Uses plain TEST because the fixture replaces the system folder, which would hide the value taken
// from the environment.
TEST(SystemTempFolder, IsTmpdirOrTmpWithTrailingSlash) {
  const char* env = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The slash is added when it is missing, so "/tmp" is expected
  // as "/tmp/".
  std::string expected = (env != nullptr && *env != '\0') ? env : "/tmp";
  if (expected.back() != '/') expected += '/';
  EXPECT_EQ(net::ToUtf8(SystemTempFolder()), expected);
}

TEST_F(AttachmentFiles, TempFileLivesInSystemFolderOwnerOnlyAndGoesWithThePart) {
  // The null owner means there is no message to supply a folder, so the system one is used. The
  // unique_ptr lets the test destroy the part early and then look for the file under the copied
  // path.
  auto part = std::make_unique<AttachmentFile>(nullptr);
  WriteContent(*part, "IGC data");
  fs::path stored = PathOf(part->StoredPathName());

  EXPECT_EQ(net::ToUtf8(SystemTempFolder()), stored.parent_path().string() + "/");
  EXPECT_TRUE(std::regex_match(stored.filename().string(), std::regex("Pelk[0-9A-F]{8}\\.tmp")))
      << stored;
  EXPECT_TRUE(part->FileIsTempFile());
  EXPECT_FALSE(part->AttachmentBlocked());
  EXPECT_EQ(ReadFile(stored), "IGC data");
  struct stat st {};
  ASSERT_EQ(::stat(stored.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  part.reset();
  EXPECT_FALSE(fs::exists(stored));
}

TEST_F(AttachmentFiles, ClearDeletesTempFilesButNotApplicationFiles) {
  Message msg;
  // Set with a trailing slash but read back without one, so either spelling of the folder gives
  // the same setting.
  msg.SetAttachmentTempDirectory(Dir() + u"/");
  EXPECT_EQ(msg.AttachmentTempDirectory(), Dir());

  Attachment* decoded = msg.MessageParts().Add(msg.DoCreateAttachment({}));
  WriteContent(*decoded, "flight");
  // The cast relies on DoCreateAttachment building an AttachmentFile here. The path is copied now
  // because Clear destroys the part.
  fs::path temp = PathOf(static_cast<AttachmentFile*>(decoded)->StoredPathName());
  EXPECT_EQ(temp.parent_path(), dir_);

  // This file is handed to the part by path instead of being created through PrepareTempStream, so
  // Clear must drop the part and leave the file.
  fs::path own = dir_ / "pilot.igc";
  WriteFile(own, "kept");
  auto* app_part = msg.MessageParts().Add(
      std::make_unique<AttachmentFile>(&msg.MessageParts(), net::FromUtf8(own.string())));
  EXPECT_EQ(app_part->FileName(), u"pilot.igc");
  EXPECT_FALSE(app_part->FileIsTempFile());
  ASSERT_EQ(msg.MessageParts().Count(), 2);

  msg.Clear();
  EXPECT_EQ(msg.MessageParts().Count(), 0);
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_EQ(ReadFile(own), "kept");
}

TEST_F(AttachmentFiles, DestroyingTheMessageDeletesItsTempFiles) {
  // Declared outside the block so that the path outlives the message.
  fs::path temp;
  {
    Message msg;
    msg.SetAttachmentTempDirectory(Dir());
    Attachment* part = msg.MessageParts().Add(msg.DoCreateAttachment({}));
    WriteContent(*part, "x");
    temp = PathOf(static_cast<AttachmentFile*>(part)->StoredPathName());
    ASSERT_TRUE(fs::exists(temp));
  }
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(AttachmentFiles, MissingTempFolderFallsBackToCurrentFolder) {
  fs::path previous = fs::current_path();
  // The fallback file lands in the current folder, so that is moved into the test's own folder
  // first and put back before the checks.
  fs::current_path(dir_);
  Message msg;
  msg.SetAttachmentTempDirectory(Dir() + u"/no-such-folder");
  std::unique_ptr<Attachment> part = msg.DoCreateAttachment({});
  part->PrepareTempStream();
  part->FinishTempStream();
  std::u16string stored = static_cast<AttachmentFile*>(part.get())->StoredPathName();
  fs::current_path(previous);

  EXPECT_EQ(stored.find(u'/'), std::u16string::npos) << net::ToUtf8(stored);
  // The stored name is relative and the current folder has been restored, so the name has to be
  // joined to dir_ to find the file.
  EXPECT_TRUE(fs::exists(dir_ / PathOf(stored)));
}

// A name planted in the shared folder, even a link that points nowhere yet, must never be
// written through: the file is created exclusively under the next free name.
TEST_F(AttachmentFiles, PlantedNamesAreSkippedNotFollowed) {
  net::SetTickSourceForTesting(&FixedTicks);
  fs::path victim = dir_ / "victim";
  // The link's target does not exist, so an existence check that follows links would call this
  // name free, and a plain create would then make "victim". With 00010000 taken as well, the third
  // candidate, 00010001, is the first usable one.
  fs::create_symlink(victim, dir_ / "Pelk0000FFFF.tmp");
  WriteFile(dir_ / "Pelk00010000.tmp", "someone else's");

  std::u16string path;
  auto stream = CreateTempFileExclusive(Dir(), path);
  stream->WriteBuffer("data", 4);
  // Closes the file before its content is read back.
  stream.reset();

  EXPECT_EQ(PathOf(path), dir_ / "Pelk00010001.tmp");
  EXPECT_FALSE(fs::exists(victim));
  EXPECT_EQ(ReadFile(dir_ / "Pelk00010000.tmp"), "someone else's");
  EXPECT_EQ(ReadFile(PathOf(path)), "data");
}

TEST_F(AttachmentFiles, FolderThatRefusesFilesRaisesInsteadOfSearchingForever) {
  Message msg;
  // The folder exists, so the current-folder fallback does not apply, but Linux lets nobody create
  // files in it. That failure differs from a taken name, so trying further names would never end.
  msg.SetAttachmentTempDirectory(u"/proc");
  std::unique_ptr<Attachment> part = msg.DoCreateAttachment({});
  EXPECT_THROW(part->PrepareTempStream(), net::StreamError);
}

TEST_F(AttachmentFiles, SaveToFileReplacesTargetAndKeepsTheTempFile) {
  AttachmentFile part(nullptr);
  WriteContent(part, "short");
  fs::path first = dir_ / "a.igc";
  fs::path second = dir_ / "b.igc";
  // The old content is longer than the new, so a save that failed to truncate the target would
  // leave a visible tail.
  WriteFile(first, "a much longer old content");

  part.SaveToFile(net::FromUtf8(first.string()));
  // A second save works only if the first one copied the temporary file instead of moving it.
  part.SaveToFile(net::FromUtf8(second.string()));

  EXPECT_EQ(ReadFile(first), "short");
  EXPECT_EQ(ReadFile(second), "short");
  EXPECT_EQ(ReadFile(PathOf(part.StoredPathName())), "short");
}

TEST_F(AttachmentFiles, SaveToFileFailures) {
  AttachmentFile part(nullptr);
  WriteContent(part, "content");
  fs::path target = dir_ / "t.igc";
  WriteFile(target, "old");

  // Requires the same message for every cause of failure. ADD_FAILURE records the missing error
  // without throwing, so the remaining cases still run.
  auto expect_save_error = [&](const std::u16string& to) {
    try {
      part.SaveToFile(to);
      ADD_FAILURE() << "no error for " << net::ToUtf8(to);
    } catch (const net::Error& e) {
      EXPECT_EQ(e.Message(), u"Error saving attachment.");
    }
  };
  // Onto itself: a truncating copy would wipe the only copy of the content.
  expect_save_error(part.StoredPathName());
  EXPECT_EQ(ReadFile(PathOf(part.StoredPathName())), "content");
  expect_save_error(Dir() + u"/missing-folder/t.igc");

  // With the source gone, the existing target must keep its content, so the source has to be
  // opened before the target is truncated.
  fs::remove(PathOf(part.StoredPathName()));
  expect_save_error(net::FromUtf8(target.string()));
  EXPECT_EQ(ReadFile(target), "old");
}

TEST_F(AttachmentFiles, VanishedTempFileIsBlockedQuietlyOnlyWhenTheOwnerAsks) {
  struct Case {
    bool owned;
    bool exception_on_blocked;
    bool raises;
  };
  // A part with an owner follows the message's setting, while a part without one has nobody to ask
  // and raises.
  for (Case c : {Case{true, false, false}, Case{true, true, true}, Case{false, false, true}}) {
    // Written in full because plain Message here names the mail message class.
    SCOPED_TRACE(::testing::Message()
                 << "owned " << c.owned << " raise " << c.exception_on_blocked);
    Message msg;
    msg.SetExceptionOnBlockedAttachments(c.exception_on_blocked);
    auto made = std::make_unique<AttachmentFile>(c.owned ? &msg.MessageParts() : nullptr);
    // Stays valid after the move below, which hands over ownership without relocating the object.
    AttachmentFile* part = made.get();
    if (c.owned) msg.MessageParts().Add(std::move(made));

    part->PrepareTempStream();
    // POSIX allows removing a file that is still open, so the loss comes to light in
    // FinishTempStream.
    fs::remove(PathOf(part->StoredPathName()));
    if (c.raises) {
      try {
        part->FinishTempStream();
        ADD_FAILURE() << "no error";
      } catch (const MessageCannotLoadError& e) {
        EXPECT_EQ(e.Message(), u"Attachment " + part->StoredPathName() + u" is blocked.");
      }
    } else {
      EXPECT_NO_THROW(part->FinishTempStream());
      EXPECT_EQ(msg.MessageParts().Count(), 1);
    }
    // The part is marked as blocked whether or not an error was raised, and saving it fails in
    // both situations.
    EXPECT_TRUE(part->AttachmentBlocked());
    EXPECT_THROW(part->SaveToFile(Dir() + u"/out"), net::Error);
  }
}

// Writes bytes into the attachment's storage, as a decoder does.
void Fill(AttachmentFile& part, const std::string& bytes) {
  part.PrepareTempStream().WriteBuffer(bytes.data(), bytes.size());
  part.FinishTempStream();
}

TEST_F(AttachmentFiles, StreamRoundTripAndSecondPrepareDropsTheFirstFile) {
  AttachmentFile part(nullptr);
  // The length is given because the data starts with a zero byte, which would otherwise end the
  // string at once. The hex escape stops at "z", so the bytes are 00 01 FF and the three letters.
  const std::string bytes("\0\x01\xFFzip", 6);
  Fill(part, bytes);
  fs::path first_file = PathOf(part.StoredPathName());
  ASSERT_TRUE(fs::exists(first_file));

  net::MemoryStream out;
  part.SaveToStream(out);
  EXPECT_EQ(std::string(out.Bytes().begin(), out.Bytes().end()), bytes);

  Fill(part, bytes);
  // Names come from the tick counter, so within one millisecond the freed name may be
  // chosen again: the folder holds the second file and nothing else.
  const fs::path second_file = PathOf(part.StoredPathName());
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{second_file});
}

}  // namespace
}  // namespace quillet::mime
