/*
 * Converts between rows and the lines of the CSV index. CsvLine and ParseFlightIndex mirror each
 * other: Quoted takes line breaks out of values and doubles quotes, which lets the parser split at
 * line feeds first and hand each line to Fields. The column order is shared by the header, the
 * writer and the parser, all of which count up to kFlightColumns or walk kColumnNames.
 */
#include "app/flights/flight_index.h"

#include <optional>

namespace quillet::app {

namespace {

// The order must match FlightColumn, whose values index the fields. A name too few would still
// compile, but leave a null pointer that FlightIndexHeader cannot make a string of.
constexpr std::array<const char*, kFlightColumns> kColumnNames = {"received",
                                                                  "file",
                                                                  "status",
                                                                  "duplicate_of",
                                                                  "sha256",
                                                                  "bytes",
                                                                  "sender",
                                                                  "subject",
                                                                  "message_date",
                                                                  "logger",
                                                                  "flight_date",
                                                                  "pilot",
                                                                  "copilot",
                                                                  "glider_type",
                                                                  "glider_id",
                                                                  "competition_id",
                                                                  "competition_class",
                                                                  "first_fix",
                                                                  "last_fix",
                                                                  "fixes"};

std::string Quoted(std::string value) {
  for (char& c : value) {
    // Each character is replaced by itself, so a CR LF pair becomes two blanks.
    if (c == '\r' || c == '\n') c = ' ';
  }
  if (value.find_first_of(",\"") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    // The value A "B", C is written as "A ""B"", C".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// One line's fields; nothing when a quote is left open (a line cut short).
std::optional<std::vector<std::string>> Fields(std::string_view line) {
  // It starts with one field and each comma outside quotes opens another, so "a,,b" gives three,
  // the middle one empty.
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        fields.back() += c;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        // Skips the second quote of a pair, which would otherwise be taken as the closing one.
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (quoted) return std::nullopt;
  return fields;
}

}  // namespace

std::string FlightIndexHeader() {
  std::string line;
  // An empty line marks the first name here, which works because no name is empty; CsvLine has to
  // test the index instead, as its first value may be empty.
  for (const char* name : kColumnNames)
    line += (line.empty() ? "" : ",") + std::string(name);
  return line + "\r\n";
}

std::string CsvLine(const FlightRow& row) {
  std::string line;
  for (size_t i = 0; i < kFlightColumns; ++i)
    line += (i ? "," : "") + Quoted(row.Fields()[i]);
  return line + "\r\n";
}

std::vector<FlightRow> ParseFlightIndex(std::string_view bytes) {
  std::vector<FlightRow> rows;
  // The header row, also one that a later version widened.
  const std::string header = FlightIndexHeader().substr(0, FlightIndexHeader().size() - 2);
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    // Without a line feed end is npos: substr then takes all that is left, and the next statement
    // empties bytes, which ends the loop.
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The comma after header keeps a line whose last name merely begins like the last known column
    // from passing as a header.
    if (line.empty() || line == header || line.starts_with(header + ",")) continue;
    const std::optional<std::vector<std::string>> fields = Fields(line);
    // Fewer fields than columns would make the copy below read past the end of the vector.
    if (!fields || fields->size() < kFlightColumns) continue;
    FlightRow row;
    for (size_t i = 0; i < kFlightColumns; ++i)
      row[FlightColumn(i)] = (*fields)[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace quillet::app
