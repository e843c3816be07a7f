/*
 * Moves attachment content between a backing file and the streams or files a caller names. Writing
 * goes through PrepareTempStream, filling the returned stream, then FinishTempStream; reading goes
 * through OpenLoadStream, a copy, then CloseLoadStream, as SaveToStream does. In AttachmentFile
 * both directions share one stream member, so opening for reading replaces a writer still open,
 * and a returned reference dies at the matching close. The temporary-file flag decides whether the
 * stored path is unlinked with the part.
 */
#include "mime/attachment.h"

#include <unistd.h>

#include <sys/stat.h>

#include "mime/message.h"
#include "mime/temp_files.h"
#include "net/text_encoding.h"

namespace quillet::mime {

namespace {

bool FileExists(const std::u16string& path) {
  struct stat st {};
  return ::stat(net::ToUtf8(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The file name without its folder part.
std::u16string ExtractFileName(const std::u16string& path) {
  size_t slash = path.find_last_of(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---- Attachment ---------------------------------------------------------------------

Attachment::Attachment(mime::MessageParts* collection) : MessagePart(collection) {}

Attachment::~Attachment() = default;

void Attachment::SetNestedMessage(std::unique_ptr<Message> value) {
  nested_message_ = std::move(value);
}

void Attachment::SaveToFile(const std::u16string& file_name) {
  net::FileStream target(net::ToUtf8(file_name), net::FileMode::kCreate);
  SaveToStream(target);
}

void Attachment::SaveToStream(net::Stream& stream) {
  net::Stream& source = OpenLoadStream();
  try {
    stream.CopyFrom(source, 0);
  } catch (...) {
    CloseLoadStream();
    throw;
  }
  CloseLoadStream();
}

// ---- AttachmentFile -----------------------------------------------------------------

AttachmentFile::AttachmentFile(mime::MessageParts* collection, const std::u16string& file_name)
    : Attachment(collection), stored_path_name_(file_name) {
  SetFileName(ExtractFileName(file_name));
}

AttachmentFile::~AttachmentFile() {
  DeleteOwnTempFile();
}

void AttachmentFile::DeleteOwnTempFile() {
  temp_file_stream_.reset();
  // Only a flagged file is unlinked, so a path given by the application survives; clearing the
  // flag afterwards makes a second call delete nothing.
  if (file_is_temp_file_ && !stored_path_name_.empty())
    ::unlink(net::ToUtf8(stored_path_name_).c_str());
  file_is_temp_file_ = false;
}

net::Stream& AttachmentFile::OpenLoadStream() {
  temp_file_stream_ =
      std::make_unique<net::FileStream>(net::ToUtf8(stored_path_name_), net::FileMode::kOpenRead);
  return *temp_file_stream_;
}

void AttachmentFile::CloseLoadStream() {
  temp_file_stream_.reset();
}

net::Stream& AttachmentFile::PrepareTempStream() {
  // A second call would otherwise leave the first temporary file behind for good.
  DeleteOwnTempFile();
  const Message* message = OwnerMessage();
  std::u16string folder = message != nullptr ? message->AttachmentTempDirectory() : u"";
  std::u16string path;
  temp_file_stream_ = CreateTempFileExclusive(folder, path);
  // Reached only once creation has succeeded; had it thrown, the flag would already be false and
  // the destructor would delete nothing.
  stored_path_name_ = path;
  file_is_temp_file_ = true;
  attachment_blocked_ = false;
  return *temp_file_stream_;
}

void AttachmentFile::FinishTempStream() {
  temp_file_stream_.reset();
  // The name is checked, not the stream: on POSIX an unlinked file still takes writes while it is
  // open.
  attachment_blocked_ = !FileExists(stored_path_name_);
  if (!attachment_blocked_) return;
  const Message* message = OwnerMessage();
  // The blocked mark is already set and outlasts the throw; a part without an owner message throws
  // too.
  if (message == nullptr || message->ExceptionOnBlockedAttachments())
    throw MessageCannotLoadError(u"Attachment " + stored_path_name_ + u" is blocked.");
}

void AttachmentFile::SaveToFile(const std::u16string& file_name) {
  if (!CopyFileOver(stored_path_name_, file_name)) throw net::Error(u"Error saving attachment.");
}

}  // namespace quillet::mime
