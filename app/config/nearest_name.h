// The known name a mistyped one was probably meant to be: for the warnings about a settings
// file and for an option the command line does not know.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::app {

// The number of letters to insert, remove or change to turn a into b, letter case ignored.
size_t EditDistanceIgnoringCase(std::u16string_view a, std::u16string_view b);

struct NearestName {
  std::u16string name;  // empty when there are no names
  size_t distance = 0;
};

// The name of names closest to name (the first of equally close ones).
NearestName FindNearestName(std::u16string_view name,
                            const std::vector<std::u16string_view>& names);

}  // namespace quillet::app
