#include "app/window/window_geometry.h"

#include <cstdint>
#include <limits>

#include "app/config/ini_file.h"
#include "net/string_helpers.h"

namespace quillet::app {

namespace {

constexpr char16_t kWindow[] = u"WINDOW";

std::optional<int> ReadInt(const IniFile& ini, std::u16string_view key) {
  constexpr int32_t kMissing = std::numeric_limits<int32_t>::min();
  const int32_t value = net::TextToIntDef(ini.ReadString(kWindow, key, u""), kMissing);
  if (value == kMissing) return std::nullopt;
  return value;
}

}  // namespace

std::optional<WindowGeometry> LoadWindowGeometry(const std::string& settings_file) {
  const IniFile ini(settings_file);
  const auto left = ReadInt(ini, u"LEFT");
  const auto top = ReadInt(ini, u"TOP");
  const auto width = ReadInt(ini, u"WIDTH");
  const auto height = ReadInt(ini, u"HEIGHT");
  if (!left || !top || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  return WindowGeometry{*left, *top, *width, *height};
}

void SaveWindowGeometry(const std::string& settings_file, const WindowGeometry& geometry) {
  IniFile ini(settings_file);
  ini.WriteString(kWindow, u"LEFT", net::IntToText(geometry.left));
  ini.WriteString(kWindow, u"TOP", net::IntToText(geometry.top));
  ini.WriteString(kWindow, u"WIDTH", net::IntToText(geometry.width));
  ini.WriteString(kWindow, u"HEIGHT", net::IntToText(geometry.height));
}

}  // namespace quillet::app
