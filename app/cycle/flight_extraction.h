// What a poll cycle takes out of a message: every flight-log attachment (and inline flight
// log) of the message and of the messages forwarded inside it goes into the attachment folder
// under its plain name, with the message date as file time; each part is logged. Works on a
// message and a folder alone, without a mail session.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/config/clash_rule.h"
#include "app/config/deletion_mode.h"
#include "app/config/flight_desk_settings.h"
#include "app/cycle/cycle_observer.h"
#include "app/flights/flight_desk.h"
#include "app/receipts/receipt_flight.h"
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
    // The flights saved (or found in the folder already), as a receipt lists them.
    std::vector<ReceiptFlight> flights;
  };

  // folder_text is the folder as the log names it (ending in "/"). A dry run (kDryRun)
  // writes nothing into the folder and logs what it would save, and the rows flights.csv
  // would get. Reads the folder's flights.csv (desk): raises SaveError when it is there but
  // cannot be read.
  FlightExtraction(FlightFolder& folder, std::u16string folder_text, ActivityLog& log,
                   CycleObserver& observer, Deletion deletion, ClashRule on_clash,
                   const FlightDeskSettings& desk);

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
  // Hands a part's decoded content, from its start, to read.
  using ContentSource = std::function<void(const std::function<void(net::Stream&)>& read)>;
  static ContentSource ContentOf(mime::Attachment& attachment);
  static ContentSource ContentOf(const mime::TextPart& text);
  // Saves with save under the plain form of file_name (shortened to fit the file system),
  // with date as file time; logs the target, what became of an older file of that name,
  // and the reason when it fails; notes the outcome in result. The flight desk reads
  // content first: it names the file (NAMING, FOLDERS), or finds it a copy of a flight
  // already in the folder (then nothing is written); the file's rows go to flights.csv once
  // it is saved.
  void SaveFlight(const std::u16string& file_name, mime::DateTime date, const Saver& save,
                  const ContentSource& content, Result& result);
  // What a receipt is to say of the flights a plan's rows name, the file saved as saved.
  static void NoteForReceipt(const FlightPlan& plan, const SavedFile& saved, Result& result);
  // A dry run shows the rows it would write.
  void LogRows(const std::vector<std::string>& rows);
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
  bool index_;                 // flights.csv is kept
  FlightDesk desk_;
  FlightArrival arrival_;      // of the message whose flights are being saved
};

}  // namespace quillet::app
