/*
 * Content lives in one pending file: PrepareTempStream makes it, OpenLoadStream reads it back, and
 * SaveAs commits it to the folder. A null pending_ means there is no content.
 */
#include "app/storage/folder_attachment.h"

namespace quillet::app {

namespace {

constexpr char16_t kNoContent[] = u"The attachment holds no content";

}  // namespace

FolderAttachment::FolderAttachment(mime::MessageParts* collection, FlightFolder& folder)
    : Attachment(collection), folder_(folder) {}

net::Stream& FolderAttachment::OpenLoadStream() {
  if (!pending_) throw net::StreamError(kNoContent);
  input_ = pending_->OpenInput();
  return *input_;
}

void FolderAttachment::CloseLoadStream() {
  input_.reset();
}

net::Stream& FolderAttachment::PrepareTempStream() {
  // The reader is dropped before the file it reads from.
  input_.reset();
  pending_.reset();
  pending_ = folder_.CreatePending();
  return pending_->Output();
}

void FolderAttachment::FinishTempStream() {
  if (pending_) pending_->EndWriting();
}

SavedFile FolderAttachment::SaveAs(const std::string& name, std::optional<std::time_t> mtime,
                                   ClashRule rule) {
  input_.reset();
  // Held by a local from here on, so the part is empty even when Commit raises.
  const std::unique_ptr<PendingFile> file = std::move(pending_);
  if (!file) throw net::StreamError(kNoContent);
  return folder_.Commit(*file, name, mtime, rule);
}

}  // namespace quillet::app
