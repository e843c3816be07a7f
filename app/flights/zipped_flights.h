// The IGC files inside a zipped flight, read without unpacking anything to disk. An archive
// is outside input: its entries' names are only ever shown (never a path), and what is read
// is bounded however the archive is made (a zip bomb, an archive of a million entries).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/flights/igc_reader.h"
#include "net/stream.h"

namespace quillet::app {

struct ZippedFlight {
  std::string name;  // the entry's last name part, UTF-8, ":" and control characters as "_"
  std::string sha256;
  int64_t bytes = 0;
  IgcSummary summary;
};

// Entries looked at, and bytes read out of one entry and out of all: beyond them an entry
// is left out.
inline constexpr int kMaxZipEntries = 1000;
inline constexpr int64_t kMaxZippedFlightBytes = 64ll << 20;
inline constexpr int64_t kMaxZipBytesRead = 256ll << 20;

// The entries named "*.igc" (case ignored) of the zip archive in zip, in the archive's
// order; none when it is no archive libzip can read. Entries that cannot be read whole
// (encrypted, damaged, over the bounds) are left out.
std::vector<ZippedFlight> ReadZippedFlights(net::Stream& zip);
// The bytes of the entry that ReadZippedFlights names name; none when there is none.
std::optional<std::string> ZippedFlightBytes(net::Stream& zip, const std::string& name);

}  // namespace quillet::app
