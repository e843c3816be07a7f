// The receipts not sent yet, in the attachment folder's outbox/ beside the activity log:
// one owner-only file per receipt, written and flushed before the session's deletions are
// committed, removed once the receipt is sent or given up. Bounded in count and size, so
// that an SMTP server that stays away cannot fill the disk.
//
// A file is named "<queued: seconds since 1970>-<clock in ns>-<random>.receipt" (the names
// sort in the order the receipts were queued) and holds two envelope
// lines, "MAIL FROM:<address>" and "RCPT TO:<address>" (CR LF), then the receipt as sent.
#pragma once

#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/receipts/receipt_mail.h"
#include "app/storage/flight_folder.h"

namespace quillet::app {

class ReceiptOutbox {
 public:
  static constexpr size_t kMaxQueued = 100;
  static constexpr size_t kMaxFileBytes = 256 * 1024;
  // A receipt that could not go out within a day tells the pilot nothing any more.
  static constexpr std::time_t kGiveUpAfterSeconds = 24 * 60 * 60;
  static constexpr char kFolderName[] = "outbox";

  struct Entry {
    std::string name;
    std::time_t queued = 0;
  };

  // folder: the attachment folder, which outlives the outbox.
  explicit ReceiptOutbox(FlightFolder& folder);

  // Puts mail into the outbox (made owner-only when missing); it is on stable storage after
  // the next Sync. False, nothing written, when kMaxQueued receipts wait already. Raises
  // SaveError.
  bool Queue(const ReceiptMail& mail, std::time_t now);
  // The receipts waiting, oldest first; none when there is no outbox. Files of other names
  // are not the outbox's and stay as they are.
  std::vector<Entry> Entries();
  // Raises SaveError when the file cannot be read or is not a receipt.
  ReceiptMail Read(const Entry& entry);
  // Removes the entry; a name that is gone is no error. Raises SaveError.
  void Remove(const Entry& entry);
  // Puts what was queued and removed since the last Sync on stable storage, in one flush.
  // Raises SaveError.
  void Sync();

 private:
  // outbox/, opened (and made, with create) at first need; null when it is not there.
  FlightFolder* Folder(bool create);

  FlightFolder& parent_;
  std::unique_ptr<FlightFolder> folder_;
};

// The queued time of an outbox file's name; nothing for a name that is not one.
std::optional<std::time_t> QueuedTimeOf(const std::string& name);

}  // namespace quillet::app
