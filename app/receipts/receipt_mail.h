// The receipt itself: a short plain-text message (UTF-8, quoted-printable) that answers
// the message that brought flights, marked as an automatic reply (RFC 3834) so that no
// responder answers it in turn.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "app/receipts/receipt_addressee.h"
#include "app/receipts/receipt_flight.h"

namespace quillet::app {

struct ReceiptMail {
  std::string envelope_from;  // MAIL FROM
  std::string envelope_to;    // RCPT TO
  std::string data;           // the whole message, CR LF line ends
};

// A receipt lists at most this many flights and counts the rest: a message with thousands
// of attachments must not make a receipt of megabytes.
inline constexpr size_t kMaxListedFlights = 100;

// The receipt from from (an address IsUsableAddress takes) to the addressee for the
// flights, dated now. The subject is "Flight received: <file>" for one flight and
// "Flights received: <n> files" for more. Raises HeaderInjectionError when a header
// cannot be written safely.
ReceiptMail ComposeReceipt(const ReceiptAddressee& to, const std::vector<ReceiptFlight>& flights,
                           const std::string& from, std::time_t now);

// The plain text of the body, before the transfer encoding.
std::string ReceiptBody(const std::vector<ReceiptFlight>& flights, std::time_t now);

// now as an RFC 5322 date in the local time zone: "Fri, 01 Jan 2027 19:26:02 +0100".
std::string InternetDate(std::time_t now);

// text (UTF-8, lines ending in CR LF) in quoted-printable (RFC 2045), lines of at most 76.
std::string QuotedPrintable(std::string_view text);

}  // namespace quillet::app
