/*
 * Picks the closest of a list of names by Levenshtein distance, computing the distance to each
 * candidate in turn and keeping the smallest.
 */
#include "app/config/nearest_name.h"

#include <algorithm>
#include <cstdint>

#include "net/string_helpers.h"

namespace quillet::app {

size_t EditDistanceIgnoringCase(std::u16string_view a, std::u16string_view b) {
  // One row of the table is enough: before round i, row[j] is the distance from the first i - 1
  // letters of a to the first j of b.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const bool same = net::SameTextIgnoringCase(a.substr(i - 1, 1), b.substr(j - 1, 1));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

NearestName FindNearestName(std::u16string_view name,
                            const std::vector<std::u16string_view>& names) {
  NearestName best{u"", SIZE_MAX};
  for (std::u16string_view candidate : names) {
    const size_t d = EditDistanceIgnoringCase(name, candidate);
    if (d < best.distance) best = {std::u16string(candidate), d};
  }
  // With no candidates the SIZE_MAX start value would otherwise reach the caller.
  if (best.name.empty()) best.distance = 0;
  return best;
}

}  // namespace quillet::app
