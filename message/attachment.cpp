/*
 * Moves attachment content between streams and a backing file. The base class does the copying and
 * brackets it with an open and a close call, while the file-backed class supplies those calls.
 * Reading and writing share one stream member, so opening for either ends the other. A flag
 * records whether the part owns the file at its stored path, and only then is that file deleted.
 */
#include "message/attachment.h"

#include <unistd.h>

#include <sys/stat.h>

#include "message/message.h"
#include "message/temp_files.h"
#include "net/text_encoding.h"

namespace quillet {

namespace {

bool FileExists(const std::u16string& path) {
  struct stat st {};
  // A directory counts as missing, and so does a path that stat cannot reach.
  return ::stat(ToUtf8(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The file name without its folder part.
std::u16string ExtractFileName(const std::u16string& path) {
  size_t slash = path.find_last_of(u'/');
  // For "/tmp/a.txt" the slash is at 4, so substr(5) gives "a.txt"; a path ending in a slash gives
  // an empty name.
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---- TIdAttachment ---------------------------------------------------------------------

void TIdAttachment::LoadFromFile(const std::u16string& FileName) {
  TIdFileStream source(ToUtf8(FileName), TFileMode::fmOpenRead);
  LoadFromStream(source);
}

void TIdAttachment::LoadFromStream(TIdStream& AStream) {
  TIdStream& dest = PrepareTempStream();
  try {
    dest.CopyFrom(AStream, 0);
  } catch (...) {
    // Closes the stream but keeps the partly written file, which the part still owns until the
    // next prepare or its destruction.
    FinishTempStream();
    throw;
  }
  FinishTempStream();
}

void TIdAttachment::SaveToFile(const std::u16string& FileName) {
  TIdFileStream target(ToUtf8(FileName), TFileMode::fmCreate);
  SaveToStream(target);
}

void TIdAttachment::SaveToStream(TIdStream& AStream) {
  TIdStream& source = OpenLoadStream();
  try {
    AStream.CopyFrom(source, 0);
  } catch (...) {
    CloseLoadStream();
    throw;
  }
  CloseLoadStream();
}

// ---- TIdAttachmentFile -----------------------------------------------------------------

TIdAttachmentFile::TIdAttachmentFile(TIdMessageParts* Collection, const std::u16string& AFileName)
    : TIdAttachment(Collection), FStoredPathName(AFileName) {
  SetFileName(ExtractFileName(AFileName));
}

TIdAttachmentFile::~TIdAttachmentFile() {
  DeleteOwnTempFile();
}

void TIdAttachmentFile::DeleteOwnTempFile() {
  FTempFileStream.reset();
  // The flag protects a file supplied by the application from being unlinked.
  if (FFileIsTempFile && !FStoredPathName.empty()) ::unlink(ToUtf8(FStoredPathName).c_str());
  FFileIsTempFile = false;
}

TIdStream& TIdAttachmentFile::OpenLoadStream() {
  FTempFileStream = std::make_unique<TIdFileStream>(ToUtf8(FStoredPathName), TFileMode::fmOpenRead);
  return *FTempFileStream;
}

void TIdAttachmentFile::CloseLoadStream() {
  FTempFileStream.reset();
}

TIdStream& TIdAttachmentFile::PrepareTempStream() {
  // A second call would otherwise leave the first temporary file behind for good.
  DeleteOwnTempFile();
  const TIdMessage* message = OwnerMessage();
  std::u16string folder = message != nullptr ? message->AttachmentTempDirectory() : u"";
  std::u16string path;
  FTempFileStream = CreateTempFileExclusive(folder, path);
  // Path and ownership change only after creation succeeds; if it throws, the part owns no file.
  FStoredPathName = path;
  FFileIsTempFile = true;
  FAttachmentBlocked = false;
  return *FTempFileStream;
}

void TIdAttachmentFile::FinishTempStream() {
  FTempFileStream.reset();
  FAttachmentBlocked = !FileExists(FStoredPathName);
  if (!FAttachmentBlocked) return;
  const TIdMessage* message = OwnerMessage();
  // A part without an owner message raises too.
  if (message == nullptr || message->ExceptionOnBlockedAttachments())
    throw EIdMessageCannotLoad(u"Attachment " + FStoredPathName + u" is blocked.");
}

void TIdAttachmentFile::SaveToFile(const std::u16string& FileName) {
  if (!CopyFileOver(FStoredPathName, FileName)) throw EIdException(u"Error saving attachment.");
}

}  // namespace quillet
