// The flight desk: for every flight file the poll cycle saves, what it is (who flew, which
// glider, which day), where it goes (NAMING, FOLDERS), whether it is a second copy of a
// flight already listed (DUPLICATES), and its rows in flights.csv. A row is appended right
// after its file is saved and goes to stable storage with it, at the folder's Sync.
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/config/flight_desk_settings.h"
#include "app/flights/flight_index.h"
#include "app/flights/igc_reader.h"
#include "app/storage/flight_folder.h"
#include "net/stream.h"

namespace quillet::app {

// What the message says about the flights it carries (UTF-8).
struct FlightArrival {
  std::string sender;
  std::string subject;
  std::optional<std::time_t> message_time;
  std::time_t received = 0;
};

// What becomes of one flight file, and its rows: its own first, then one per IGC file inside
// a zip.
struct FlightPlan {
  std::string name;                         // where it goes, below the attachment folder
  std::optional<std::string> duplicate_of;  // the first copy: this one is not written
  std::vector<FlightRow> rows;
  std::vector<std::string> inner_names;  // of the rows after the first
};

class FlightDesk {
 public:
  // Reads the folder's index when the settings keep one. Raises SaveError when it is there
  // but cannot be read.
  FlightDesk(FlightFolder& folder, const FlightDeskSettings& settings);

  // Reads the content from its start. name is the plain name the file would get without the
  // desk. Raises what the stream raises.
  FlightPlan Examine(const std::string& name, net::Stream& content, const FlightArrival& arrival);
  // The plan's rows, the file saved under saved_name (a duplicate's is not saved), as CSV
  // lines; with write they are appended to the index (when it is kept), on stable storage
  // after the folder's next Sync. Later copies of this content are duplicates of it. Raises
  // SaveError.
  std::vector<std::string> Record(FlightPlan& plan, const std::string& saved_name, bool write);

 private:
  // Whether a file listed under sha is still there with that content: only then may a copy
  // of it be left unwritten.
  bool StillThere(const std::string& file, const std::string& sha);
  std::string PlaceFor(const std::string& name, const FlightRow& row, bool is_igc,
                       const IgcSummary& summary) const;

  FlightFolder& folder_;
  FlightDeskSettings settings_;
  // The first copy of the content still there, when there is one.
  std::optional<std::string> FirstCopy(const std::string& sha);

  // content -> the files listed with it, oldest first
  std::map<std::string, std::vector<std::string>> files_by_sha_;
  std::map<std::string, std::string> sha_by_file_;  // the content last listed under a file
  std::set<std::string> recorded_;                  // files this desk listed itself
  bool header_written_ = false;
  bool ends_in_line_end_ = true;
};

// The IGC long file name, YYYY-MM-DD-MMM-SSS-FF.IGC, of a flight: none when its file gives
// no date or no recorder code.
std::optional<std::string> IgcFileName(const IgcSummary& summary);
// Local ISO 8601 with offset ("2024-10-07T18:02:10+02:00"), and UTC ("...Z").
std::string LocalIsoTime(std::time_t when);
std::string UtcIsoTime(std::time_t when);

}  // namespace quillet::app
