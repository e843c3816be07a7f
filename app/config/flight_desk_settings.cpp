/*
 * Reads one settings section into a struct, with a separate file lookup for each value. The
 * parsers return nothing for text they do not know, and ReadFlightDeskSettings then takes the
 * struct's own default. The two-way choices share one template, while the on/off value has its own
 * word lists.
 */
#include "app/config/flight_desk_settings.h"

#include "app/config/deletion_mode.h"
#include "net/string_helpers.h"

namespace quillet::app {

namespace {

constexpr const char16_t* kFlights = u"FLIGHTS";

// value when text names first or is empty, other when it names second.
template <class T>
std::optional<T> Either(std::u16string_view text, const char16_t* first, T value,
                        const char16_t* second, T other) {
  // With skip and keep as the names, " KEEP " gives other and "both" gives nothing.
  const std::u16string trimmed = net::TrimBlanks(text);
  if (trimmed.empty() || net::SameTextIgnoringCase(trimmed, first)) return value;
  if (net::SameTextIgnoringCase(trimmed, second)) return other;
  return std::nullopt;
}

}  // namespace

std::optional<bool> FlightIndexFor(std::u16string_view text) {
  const std::u16string trimmed = net::TrimBlanks(text);
  if (IsOffValue(trimmed)) return false;
  for (const char16_t* on : {u"", u"1", u"true", u"yes", u"on"}) {
    if (net::SameTextIgnoringCase(trimmed, on)) return true;
  }
  return std::nullopt;
}

std::optional<DuplicateRule> DuplicateRuleFor(std::u16string_view text) {
  return Either(text, u"skip", DuplicateRule::kSkip, u"keep", DuplicateRule::kKeep);
}

std::optional<FlightNaming> FlightNamingFor(std::u16string_view text) {
  return Either(text, u"original", FlightNaming::kOriginal, u"igc", FlightNaming::kIgc);
}

std::optional<FlightFolders> FlightFoldersFor(std::u16string_view text) {
  return Either(text, u"flat", FlightFolders::kFlat, u"date", FlightFolders::kDate);
}

FlightDeskSettings ReadFlightDeskSettings(const IniFile& ini) {
  const FlightDeskSettings defaults;
  FlightDeskSettings settings;
  settings.index = FlightIndexFor(ini.ReadString(kFlights, u"INDEX", u"")).value_or(defaults.index);
  // The parsers built on Either choose their own value for empty text, and value_or covers only
  // unknown text. Changing one of these defaults therefore means changing the struct and the
  // parser's argument order together.
  settings.duplicates =
      DuplicateRuleFor(ini.ReadString(kFlights, u"DUPLICATES", u"")).value_or(defaults.duplicates);
  settings.naming =
      FlightNamingFor(ini.ReadString(kFlights, u"NAMING", u"")).value_or(defaults.naming);
  settings.folders =
      FlightFoldersFor(ini.ReadString(kFlights, u"FOLDERS", u"")).value_or(defaults.folders);
  return settings;
}

}  // namespace quillet::app
