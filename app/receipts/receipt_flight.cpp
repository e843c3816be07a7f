#include "app/receipts/receipt_flight.h"

#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet::app {

ReceiptFlight ReceiptFlightFor(const SavedFile& saved) {
  ReceiptFlight flight;
  flight.file_name = saved.name;
  flight.duplicate = saved.placement == SavedFile::Placement::kIdentical;
  return flight;
}

bool IsIgcFileName(std::string_view file_name) {
  return net::EndsWithIgnoringCase(net::FromUtf8(file_name), u".igc");
}

}  // namespace quillet::app
