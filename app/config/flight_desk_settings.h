// The [FLIGHTS] section: the index of the flights that arrived, what a second copy of a
// flight does, and how saved flights are named and filed.
#pragma once

#include <optional>
#include <string_view>

#include "app/config/ini_file.h"

namespace quillet::app {

enum class DuplicateRule {
  kSkip,  // a flight with the same content as one already listed is not written again
  kKeep,  // it is saved as any other flight
};

enum class FlightNaming {
  kOriginal,  // the attachment's name
  kIgc,       // the IGC long file name YYYY-MM-DD-MMM-SSS-FF.IGC, where the file gives it
};

enum class FlightFolders {
  kFlat,  // the attachment folder itself
  kDate,  // a YYYY-MM-DD subfolder by flight date, or by message date where there is none
};

struct FlightDeskSettings {
  bool index = true;  // INDEX: flights.csv in the attachment folder
  DuplicateRule duplicates = DuplicateRule::kSkip;
  FlightNaming naming = FlightNaming::kOriginal;
  FlightFolders folders = FlightFolders::kFlat;
};

// Each value, case and surrounding blanks ignored (INDEX takes 1, true, yes, on and 0, false,
// no, off); missing or empty gives the default
// (INDEX=1, DUPLICATES=skip, NAMING=original, FOLDERS=flat). Nothing for any other value.
std::optional<bool> FlightIndexFor(std::u16string_view text);
std::optional<DuplicateRule> DuplicateRuleFor(std::u16string_view text);
std::optional<FlightNaming> FlightNamingFor(std::u16string_view text);
std::optional<FlightFolders> FlightFoldersFor(std::u16string_view text);

// The section as the file has it; a value that is none of those named gives its default.
FlightDeskSettings ReadFlightDeskSettings(const IniFile& ini);

}  // namespace quillet::app
