// Attachment parts. TIdAttachment leaves the storage of the content to its descendants;
// TIdAttachmentFile keeps it in a file, normally a temporary file of its own that it
// deletes when it is destroyed.
#pragma once

#include <memory>
#include <string>

#include "message/message_parts.h"
#include "net/stream.h"

namespace quillet {

class TIdAttachment : public TIdMessagePart {
 public:
  TIdMessagePartType PartType() const override { return mptAttachment; }

  // The storage: a stream to read the content from, and one to write it into.
  virtual TIdStream& OpenLoadStream() = 0;
  virtual void CloseLoadStream() = 0;
  virtual TIdStream& PrepareTempStream() = 0;
  virtual void FinishTempStream() = 0;

  // Takes the content from a file or a stream (from its start) into the storage.
  virtual void LoadFromFile(const std::u16string& FileName);
  virtual void LoadFromStream(TIdStream& AStream);
  // Writes the content to a file (created or truncated) or appends it to a stream.
  virtual void SaveToFile(const std::u16string& FileName);
  virtual void SaveToStream(TIdStream& AStream);

 protected:
  explicit TIdAttachment(TIdMessageParts* Collection) : TIdMessagePart(Collection) {}
};

class TIdAttachmentFile : public TIdAttachment {
 public:
  // AFileName names a file that the application provides (it is not deleted with the
  // part); empty for a part whose content is still to be written with PrepareTempStream.
  explicit TIdAttachmentFile(TIdMessageParts* Collection, const std::u16string& AFileName = u"");
  // Deletes the part's own temporary file, ignoring a failure.
  ~TIdAttachmentFile() override;

  // Raises EIdStreamError when StoredPathName cannot be opened.
  TIdStream& OpenLoadStream() override;
  void CloseLoadStream() override;
  // Creates a new temporary file in the owner message's AttachmentTempDirectory (or the
  // system temporary folder) and returns it open for writing. Raises EIdStreamError when no
  // file can be created there.
  TIdStream& PrepareTempStream() override;
  // Closes the temporary file. When it has vanished meanwhile (a scanner took it), the part
  // is marked blocked; EIdMessageCannotLoad is raised unless the owner message asks for
  // silence (ExceptionOnBlockedAttachments false).
  void FinishTempStream() override;
  // Copies the content file to FileName, replacing an existing file. Raises EIdException
  // "Error saving attachment." when the copy fails; the content file stays either way.
  void SaveToFile(const std::u16string& FileName) override;

  const std::u16string& StoredPathName() const { return FStoredPathName; }
  void SetStoredPathName(const std::u16string& AValue) { FStoredPathName = AValue; }
  // The file is the part's own temporary file and goes with the part.
  bool FileIsTempFile() const { return FFileIsTempFile; }
  void SetFileIsTempFile(bool AValue) { FFileIsTempFile = AValue; }
  bool AttachmentBlocked() const { return FAttachmentBlocked; }

 private:
  void DeleteOwnTempFile();

  std::unique_ptr<TIdFileStream> FTempFileStream;
  std::u16string FStoredPathName;
  bool FFileIsTempFile = false;
  bool FAttachmentBlocked = false;
};

}  // namespace quillet
