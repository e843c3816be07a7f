// Reads what a flight recorder's IGC file says about its flight: the recorder (A record),
// the headers a scorer matches a flight by (H records) and the fixes (B records). It only
// reads: the bytes of a saved flight are never touched. Real files bend the format, so the
// reading is tolerant: record letters in either case, headers missing or empty, both forms
// of the date header, names in UTF-8 or 8-bit, CR LF or LF line ends, fixes across UTC
// midnight. Memory stays bounded whatever the input: a line is kept up to kMaxLineBytes, and
// at most the asked number of fixes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace quillet::app {

// One B record: its UTC time and its two altitudes in metres (none where the field is
// missing or not a number).
struct IgcFix {
  // Seconds since midnight UTC of the day of the first fix: a time earlier than the one
  // before it is taken as the next day, so a flight across midnight keeps counting up.
  int64_t seconds = 0;
  std::optional<int32_t> pressure_altitude;
  std::optional<int32_t> gnss_altitude;
};

// The flight columns of the index. Texts are UTF-8; empty where the file says nothing.
struct IgcSummary {
  // The first line is an A record and there is at least one B record.
  bool is_igc = false;
  std::string logger;       // the A record after its "A", trailing white space removed
  std::string flight_date;  // YYYY-MM-DD from the first date header
  int flight_number = 0;    // of the day, from "HFDTEDATE:ddmmyy,nn" or the A record's FLIGHT:n
  std::string pilot;
  std::string copilot;
  std::string glider_type;
  std::string glider_id;
  std::string competition_id;
  std::string competition_class;
  std::string first_fix;  // HH:MM:SS (UTC, as written) of the first B record with a time
  std::string last_fix;   // and of the last
  int64_t fixes = 0;      // every line that starts with B
};

class IgcReader {
 public:
  // Lines beyond this are cut: no IGC record comes near it.
  static constexpr size_t kMaxLineBytes = 4096;

  // Keeps up to max_fixes fixes for Fixes(); the others are still counted.
  explicit IgcReader(size_t max_fixes = 0) : max_fixes_(max_fixes) {}

  // The next bytes of the file, in any pieces.
  void Feed(std::string_view bytes);
  // What the file said; a last line without a line end counts.
  IgcSummary Finish();
  // Whether the first line has shown that this is no IGC file: nothing more is learnt.
  bool NotIgc() const { return first_line_seen_ && !has_a_record_; }
  const std::vector<IgcFix>& Fixes() const { return fixes_; }

 private:
  void ReadLine(std::string_view line);
  void ReadHeader(std::string_view line);
  void ReadFix(std::string_view line);

  size_t max_fixes_;
  std::string line_;
  bool first_line_seen_ = false;
  bool has_a_record_ = false;
  bool date_seen_ = false;
  IgcSummary summary_;
  std::vector<std::string> seen_codes_;  // header codes whose first record was read
  std::optional<int> last_raw_seconds_;
  int64_t day_offset_ = 0;
  std::vector<IgcFix> fixes_;
};

// text as UTF-8: kept when it is UTF-8 already, else each byte read as Latin-1.
std::string TextAsUtf8(std::string_view text);

}  // namespace quillet::app
