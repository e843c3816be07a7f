/*
 * Chooses one altitude source for the whole flight, then makes a point of each fix that has an
 * altitude, in the order given.
 */
#include "app/flights/barogram.h"

#include <algorithm>

namespace quillet::app {

Barogram BarogramOf(const std::vector<IgcFix>& fixes) {
  Barogram barogram;
  // A recorder without a pressure sensor writes 00000 in every fix.
  barogram.pressure = std::any_of(fixes.begin(), fixes.end(), [](const IgcFix& fix) {
    return fix.pressure_altitude.value_or(0) != 0;
  });
  barogram.points.reserve(fixes.size());
  for (const IgcFix& fix : fixes) {
    // One non-zero pressure altitude in the flight is enough: a fix with pressure 0 then gives 0,
    // not its GNSS altitude.
    const std::optional<int32_t> altitude =
        barogram.pressure && fix.pressure_altitude ? fix.pressure_altitude : fix.gnss_altitude;
    if (altitude) barogram.points.push_back({fix.seconds, *altitude});
  }
  return barogram;
}

}  // namespace quillet::app
