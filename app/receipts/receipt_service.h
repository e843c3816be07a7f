// The receipts of the poll cycle: noted as a session disposes of each message with flights,
// put into the outbox once the session's files are flushed, and sent after the session ends,
// together with any the outbox still holds from earlier cycles. Nothing here can hold up a
// flight or a deletion: a receipt that cannot be written, queued or sent is logged and the
// cycle goes on.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/config/receipt_settings.h"
#include "app/receipts/receipt_addressee.h"
#include "app/receipts/receipt_flight.h"
#include "app/storage/flight_folder.h"
#include "mime/header_list.h"

namespace quillet::app {

class AccessTokenSource;

class ReceiptService {
 public:
  using LogLine = std::function<void(const std::u16string& entry)>;

  // settings.send must be on; log takes the entries for the activity log.
  ReceiptService(ReceiptSettings settings, LogLine log);

  // The message is to be deleted, its flights safe in the folder: a receipt is due when one
  // of them is an IGC flight and its headers let it be answered; otherwise the log says
  // why not.
  void MessageDone(int index, const mime::HeaderList& headers, std::vector<ReceiptFlight> flights);
  // After the session's flush: the receipts due go into the attachment folder's outbox,
  // except for the messages kept on the server (their next retrieval answers them).
  void Queue(FlightFolder& folder, const std::vector<int>& kept, std::time_t now);
  // Sends what the outbox holds, oldest first; gives up what waited longer than a day and
  // what the server refused for good. A failure that may pass ends the round: the rest
  // waits for the next cycle. tokens: the mailbox's sign-in with AUTH=oauth2, else null.
  void Deliver(FlightFolder& folder, AccessTokenSource* tokens, std::time_t now);

 private:
  struct Due {
    ReceiptAddressee addressee;
    std::vector<ReceiptFlight> flights;
  };

  ReceiptSettings settings_;
  LogLine log_;
  std::map<int, Due> due_;  // by message number, of this session
};

}  // namespace quillet::app
