// flights.csv: one row for every flight file saved into the attachment folder, or refused as a
// second copy of one, so that a scorer sees whose flights have arrived. UTF-8, RFC 4180, a
// header row; columns are only ever added at the end.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::app {

inline constexpr const char* kFlightIndexName = "flights.csv";

// The columns, in their order.
enum class FlightColumn {
  kReceived,     // local ISO 8601 with offset
  kFile,         // below the attachment folder; "archive.zip:inner.igc" inside a zip
  kStatus,       // kSaved, kDuplicate or kNotIgc
  kDuplicateOf,  // the file of the first row with the same content
  kSha256,       // lower-case hex
  kBytes,
  kSender,
  kSubject,
  kMessageDate,  // ISO 8601 UTC
  kLogger,
  kFlightDate,
  kPilot,
  kCopilot,
  kGliderType,
  kGliderId,
  kCompetitionId,
  kCompetitionClass,
  kFirstFix,
  kLastFix,
  kFixes,
};
inline constexpr size_t kFlightColumns = 20;

inline constexpr std::string_view kSaved = "saved";
inline constexpr std::string_view kDuplicate = "duplicate";
inline constexpr std::string_view kNotIgc = "not igc";

class FlightRow {
 public:
  const std::string& operator[](FlightColumn column) const { return fields_[size_t(column)]; }
  std::string& operator[](FlightColumn column) { return fields_[size_t(column)]; }
  const std::array<std::string, kFlightColumns>& Fields() const { return fields_; }

 private:
  std::array<std::string, kFlightColumns> fields_;
};

// The header row, with its line end.
std::string FlightIndexHeader();
// The row as one CSV line with its CR LF: fields quoted where RFC 4180 needs it. A line
// break inside a value becomes a blank, so that every row is one line and a row cut short
// by a crash spoils no other.
std::string CsvLine(const FlightRow& row);
// The rows of an index file's bytes, oldest first: the header row, and lines that are no
// whole row (one cut short), are left out; columns beyond the known ones are ignored.
std::vector<FlightRow> ParseFlightIndex(std::string_view bytes);

}  // namespace quillet::app
