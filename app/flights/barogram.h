// The barogram of a flight: altitude over UTC time, as a scorer looks at it to see a
// flight's climbs, its glides and its landing.
#pragma once

#include <cstdint>
#include <vector>

#include "app/flights/igc_reader.h"

namespace quillet::app {

struct BarogramPoint {
  int64_t seconds;   // as IgcFix::seconds
  int32_t altitude;  // metres
};

struct Barogram {
  std::vector<BarogramPoint> points;
  // Whether the altitudes are pressure altitudes; false when the recorder had no pressure
  // sensor (every pressure altitude 0 or missing) and GNSS altitudes are drawn instead.
  bool pressure = true;
};

// Pressure altitude where the fix has one, GNSS altitude where it has not; fixes with
// neither are left out.
Barogram BarogramOf(const std::vector<IgcFix>& fixes);

}  // namespace quillet::app
