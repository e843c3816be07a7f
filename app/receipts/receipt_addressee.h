// Who gets a receipt for a message, judged from its header block alone. A receipt answers
// a person, never a machine (RFC 3834): a bounce, mail from a mail system, an automatic
// message and list or bulk mail get none, so that two responders cannot answer each other
// for ever and forged senders of spam get no backscatter.
#pragma once

#include <optional>
#include <string>

#include "app/config/receipt_settings.h"
#include "mime/header_list.h"

namespace quillet::app {

struct ReceiptAddressee {
  std::string address;     // local@domain in plain ASCII, safe to put into a header and RCPT TO
  std::u16string name;     // the display name, decoded; may be empty
  std::string message_id;  // the message's "<id>", empty when it has none that is usable
};

struct ReceiptDecision {
  std::optional<ReceiptAddressee> addressee;
  std::u16string no_receipt_because;  // for the log, when there is no addressee
};

// The Reply-To address, else the From address, of a message that may be answered.
// Never raises.
ReceiptDecision DecideReceipt(const mime::HeaderList& headers);

}  // namespace quillet::app
