// What a receipt says about one flight file that a message brought. The poll cycle knows
// the file's name and whether the same content was there already; the values read from
// an IGC file's header and fixes come from the flight desk's index, and stay empty until
// it has read them.
#pragma once

#include <string>
#include <string_view>

#include "app/storage/flight_folder.h"

namespace quillet::app {

struct ReceiptFlight {
  std::string file_name;  // as saved in the folder (UTF-8)
  std::string pilot;
  std::string glider_id;
  std::string competition_id;
  std::string flight_date;  // YYYY-MM-DD
  std::string first_fix;    // HH:MM:SS, UTC as the recorder writes it
  std::string last_fix;
  bool duplicate = false;  // the same flight had arrived before
};

// What a receipt says of a saved file until the flight desk has read it: its name, and a
// duplicate when the folder held the same content already.
ReceiptFlight ReceiptFlightFor(const SavedFile& saved);

// Whether the file name ends in ".igc" (case ignored): only such a flight earns a receipt.
bool IsIgcFileName(std::string_view file_name);

}  // namespace quillet::app
