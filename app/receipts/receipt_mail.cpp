#include "app/receipts/receipt_mail.h"

#include <array>

#include "app/oauth/pkce.h"
#include "app/receipts/header_words.h"

namespace quillet::app {

namespace {

constexpr size_t kQuotedPrintableLine = 76;

// One line of the flight's block, or nothing when the value is not known.
void AddValue(std::string& body, const char* label, const std::string& value) {
  if (value.empty()) return;
  body += std::string("  ") + label + value + "\r\n";
}

void AddFlight(std::string& body, const ReceiptFlight& flight) {
  AddValue(body, "file:            ", flight.file_name);
  AddValue(body, "pilot:           ", flight.pilot);
  AddValue(body, "glider id:       ", flight.glider_id);
  AddValue(body, "competition id:  ", flight.competition_id);
  AddValue(body, "flight date:     ", flight.flight_date);
  AddValue(body, "first fix:       ", flight.first_fix.empty() ? "" : flight.first_fix + " UTC");
  AddValue(body, "last fix:        ", flight.last_fix.empty() ? "" : flight.last_fix + " UTC");
  if (flight.duplicate) body += "  DUPLICATE: the same flight had arrived before\r\n";
  body += "\r\n";
}

std::string Subject(const std::vector<ReceiptFlight>& flights) {
  if (flights.size() == 1) return "Flight received: " + flights.front().file_name;
  return "Flights received: " + std::to_string(flights.size()) + " files";
}

std::string Domain(const std::string& address) {
  return address.substr(address.rfind('@') + 1);
}

void AddHeader(std::string& block, const char* name, const std::string& value) {
  block += std::string(name) + ": " + value + "\r\n";
}

// Where a soft break must come: a line of more than 76 encoded characters, the "=" of the
// soft break counted.
void AppendEncoded(std::string& out, size_t& column, const std::string& piece) {
  if (column + piece.size() > kQuotedPrintableLine - 1) {
    out += "=\r\n";
    column = 0;
  }
  out += piece;
  column += piece.size();
}

std::string Escaped(unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  return {'=', kHex[c >> 4], kHex[c & 0xF]};
}

}  // namespace

std::string InternetDate(std::time_t now) {
  std::tm local{};
  ::localtime_r(&now, &local);
  std::array<char, 64> text{};
  // The C locale's names, whatever the user's locale.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const long offset = local.tm_gmtoff / 60;
  std::snprintf(text.data(), text.size(), "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[local.tm_wday], local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900,
                local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                std::labs(offset) / 60, std::labs(offset) % 60);
  return text.data();
}

std::string QuotedPrintable(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    size_t column = 0;
    for (size_t i = start; i < end; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      // A blank at the end of a line would be lost on the way: it is encoded there.
      const bool blank_at_end = (c == ' ' || c == '\t') && i + 1 == end;
      const bool plain =
          (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !blank_at_end);
      AppendEncoded(out, column, plain ? std::string(1, char(c)) : Escaped(c));
    }
    if (!last) out += "\r\n";
    start = last ? end : end + 2;
  }
  return out;
}

std::string ReceiptBody(const std::vector<ReceiptFlight>& flights, std::time_t now) {
  std::string body = flights.size() == 1
                         ? "Your flight arrived on " + InternetDate(now) + " and is saved:\r\n\r\n"
                         : "Your " + std::to_string(flights.size()) + " flights arrived on " +
                               InternetDate(now) + " and are saved:\r\n\r\n";
  const size_t listed = std::min(flights.size(), kMaxListedFlights);
  for (size_t i = 0; i < listed; ++i)
    AddFlight(body, flights[i]);
  if (listed < flights.size())
    body += "  ... and " + std::to_string(flights.size() - listed) + " more files\r\n\r\n";
  body += "This receipt was sent automatically; a reply to it is not read.\r\n";
  return body;
}

ReceiptMail ComposeReceipt(const ReceiptAddressee& to, const std::vector<ReceiptFlight>& flights,
                           const std::string& from, std::time_t now) {
  std::string block;
  AddHeader(block, "From", AddressHeaderValue(u"", from));
  AddHeader(block, "To", AddressHeaderValue(to.name, to.address));
  AddHeader(block, "Subject", UnstructuredHeaderValue(Subject(flights)));
  AddHeader(block, "Date", InternetDate(now));
  AddHeader(block, "Message-ID",
            "<" + std::to_string(now) + "." + RandomUrlSafe(12) + "@" + Domain(from) + ">");
  if (!to.message_id.empty()) {
    AddHeader(block, "In-Reply-To", to.message_id);
    AddHeader(block, "References", to.message_id);
  }
  AddHeader(block, "Auto-Submitted", "auto-replied");
  AddHeader(block, "MIME-Version", "1.0");
  AddHeader(block, "Content-Type", "text/plain; charset=UTF-8");
  AddHeader(block, "Content-Transfer-Encoding", "quoted-printable");
  CheckHeaderBlock(block);
  return {from, to.address, block + "\r\n" + QuotedPrintable(ReceiptBody(flights, now))};
}

}  // namespace quillet::app
