// What a poll cycle takes out of a message: every flight-log attachment (and inline flight
// log) of the message and of the messages forwarded inside it goes into the attachment folder
// under its plain name, with the message date as file time; each part is logged. Works on a
// message and a folder alone, without a mail session.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/config/clash_rule.h"
#include "app/config/deletion_mode.h"
#include "app/cycle/cycle_observer.h"
#include "app/storage/activity_log.h"
#include "app/storage/flight_folder.h"
#include "mime/message.h"

namespace quillet::app {

// Whether the file name ends in one of the flight-log extensions (case ignored).
bool IsFlightFileName(const std::u16string& file_name);
// The plain file name to save under: the text after the last "/" or "\", with characters
// that are not allowed or not safe in a file name (control characters among them) replaced
// by "_".
std::u16string PlainFileName(const std::u16string& file_name);

class FlightExtraction {
 public:
  struct Result {
    bool saved = false;     // a flight file was saved
    bool failed = false;    // a flight file could not be saved (the file system's failure)
    std::u16string unread;  // why a flight part could not be read, when one could not
    std::vector<SavedFile> files;  // the flight files saved, as they landed (for receipts)
  };

  // folder_text is the folder as the log names it (ending in "/"). A dry run (kDryRun)
  // writes nothing into the folder and logs what it would save.
  FlightExtraction(FlightFolder& folder, std::u16string folder_text, ActivityLog& log,
                   CycleObserver& observer, Deletion deletion, ClashRule on_clash);

  // Makes the attachments that message reads decode straight into pending files of the
  // folder; in a dry run they go to the system's temporary folder.
  void DecodeInto(mime::Message& message);
  // Walks the parts of the message (and of those forwarded inside it), logs them, and saves
  // every flight file. A file that cannot be saved is logged and the walk goes on.
  Result SaveFlights(const mime::Message& message);

 private:
  // Puts a flight's content into the folder under name, with the file time and clash rule
  // given (FlightFolder::Save, or the commit of a pending file).
  using Saver = std::function<SavedFile(const std::string& name, std::optional<std::time_t> mtime,
                                        ClashRule rule)>;
  void SaveFlightsOf(const mime::Message& message, mime::DateTime date, Result& result);
  // A flight part whose data was cut short, or that came in a transfer encoding that is
  // not known, is not saved and makes the message unread (true).
  bool NotSavedAsUnread(const mime::MessagePart& part, Result& result);
  // Saves with save under the plain form of file_name (shortened to fit the file system),
  // with date as file time; logs the target, what became of an older file of that name,
  // and the reason when it fails; notes the outcome in result.
  void SaveFlight(const std::u16string& file_name, mime::DateTime date, const Saver& save,
                  Result& result);
  // The saver that writes what write writes into a new file of the folder.
  Saver Writing(FlightFolder::Writer write);
  // For an attachment decoded into the folder, the commit of its pending file; for any
  // other, the copy of its content.
  Saver SaverFor(mime::Attachment& attachment);
  // What became of an older file of the saved file's name, when anything did.
  void LogPlacement(const SavedFile& saved);

  FlightFolder& folder_;
  std::u16string folder_text_;
  ActivityLog& log_;
  CycleObserver& observer_;
  Deletion deletion_;
  ClashRule on_clash_;
};

}  // namespace quillet::app
