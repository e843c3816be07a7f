// Where the window was and how large, kept in the settings file's [WINDOW] section
// (LEFT, TOP, WIDTH, HEIGHT) so that it opens there again.
#pragma once

#include <optional>
#include <string>

namespace quillet::app {

struct WindowGeometry {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

// Nothing when a key is missing or not an integer, or the size is not positive.
std::optional<WindowGeometry> LoadWindowGeometry(const std::string& settings_file);
// Raises IniFileError "Unable to write to %s" when the file cannot be written.
void SaveWindowGeometry(const std::string& settings_file, const WindowGeometry& geometry);

}  // namespace quillet::app
