// An attachment whose content is decoded straight into a pending file of the flight folder,
// so that saving a flight is a rename instead of a copy. The poll cycle makes every
// attachment of a message this way; the pending file of one that is not saved goes with
// the part.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "app/config/clash_rule.h"
#include "app/storage/flight_folder.h"
#include "mime/attachment.h"

namespace quillet::app {

class FolderAttachment : public mime::Attachment {
 public:
  // The folder must outlive the part.
  FolderAttachment(mime::MessageParts* collection, FlightFolder& folder);

  // The content from its start. Raises SaveError when it cannot be read back, and
  // StreamError when the part holds none (never written, or saved already).
  net::Stream& OpenLoadStream() override;
  void CloseLoadStream() override;
  // A new pending file in the folder, replacing any earlier one. Raises SaveError.
  net::Stream& PrepareTempStream() override;
  // Ends the writing. A pending file that vanished, or whose close failed, raises nothing
  // here: the failure shows where the content is used.
  void FinishTempStream() override;

  // Whether the part holds its content in a pending file (not yet saved).
  bool HoldsPendingFile() const { return pending_ != nullptr; }
  // Saves the content under name in the folder by committing the pending file (see
  // FlightFolder::Commit): nothing is copied. Afterwards the part holds no content,
  // whatever the outcome. Raises SaveError, and StreamError when it holds no pending file.
  SavedFile SaveAs(const std::string& name, std::optional<std::time_t> mtime, ClashRule rule);

 private:
  FlightFolder& folder_;
  std::unique_ptr<PendingFile> pending_;
  std::unique_ptr<net::Stream> input_;  // open between OpenLoadStream and CloseLoadStream
};

}  // namespace quillet::app
