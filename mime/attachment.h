// Attachment parts. Attachment leaves the storage of the content to its descendants;
// AttachmentFile keeps it in a file, normally a temporary file of its own that it
// deletes when it is destroyed.
#pragma once

#include <memory>
#include <string>

#include "mime/message_parts.h"
#include "net/stream.h"

namespace quillet::mime {

class Attachment : public MessagePart {
 public:
  ~Attachment() override;

  MessagePartType PartType() const override { return MessagePartType::kAttachment; }

  // A forwarded message (message/rfc822) as the reader read it from the content; none for
  // any other attachment. Its temporary files go with the attachment.
  const Message* NestedMessage() const { return nested_message_.get(); }
  Message* NestedMessage() { return nested_message_.get(); }
  void SetNestedMessage(std::unique_ptr<Message> value);

  // The storage: a stream to read the content from, and one to write it into.
  virtual net::Stream& OpenLoadStream() = 0;
  virtual void CloseLoadStream() = 0;
  virtual net::Stream& PrepareTempStream() = 0;
  virtual void FinishTempStream() = 0;

  // Writes the content to a file (created or truncated) or appends it to a stream.
  virtual void SaveToFile(const std::u16string& file_name);
  void SaveToStream(net::Stream& stream);

 protected:
  explicit Attachment(mime::MessageParts* collection);

 private:
  std::unique_ptr<Message> nested_message_;
};

class AttachmentFile : public Attachment {
 public:
  // file_name names a file that the application provides (it is not deleted with the
  // part); empty for a part whose content is still to be written with PrepareTempStream.
  explicit AttachmentFile(mime::MessageParts* collection, const std::u16string& file_name = u"");
  // Deletes the part's own temporary file, ignoring a failure.
  ~AttachmentFile() override;

  // Raises StreamError when StoredPathName cannot be opened.
  net::Stream& OpenLoadStream() override;
  void CloseLoadStream() override;
  // Creates a new temporary file in the owner message's AttachmentTempDirectory (or the
  // system temporary folder) and returns it open for writing. Raises StreamError when no
  // file can be created there.
  net::Stream& PrepareTempStream() override;
  // Closes the temporary file. When it has vanished meanwhile (a scanner took it), the part
  // is marked blocked; MessageCannotLoadError is raised unless the owner message asks for
  // silence (ExceptionOnBlockedAttachments false).
  void FinishTempStream() override;
  // Copies the content file to FileName, replacing an existing file. Raises Error
  // "Error saving attachment." when the copy fails; the content file stays either way.
  void SaveToFile(const std::u16string& file_name) override;

  const std::u16string& StoredPathName() const { return stored_path_name_; }
  void SetStoredPathName(const std::u16string& value) { stored_path_name_ = value; }
  // The file is the part's own temporary file and goes with the part.
  bool FileIsTempFile() const { return file_is_temp_file_; }
  void SetFileIsTempFile(bool value) { file_is_temp_file_ = value; }
  bool AttachmentBlocked() const { return attachment_blocked_; }

 private:
  void DeleteOwnTempFile();

  std::unique_ptr<net::FileStream> temp_file_stream_;
  std::u16string stored_path_name_;
  bool file_is_temp_file_ = false;
  bool attachment_blocked_ = false;
};

}  // namespace quillet::mime
