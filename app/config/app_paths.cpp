#include "app/config/app_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "net/text_encoding.h"

namespace quillet::app {

namespace fs = std::filesystem;

std::string ExecutablePath() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

std::u16string ChangeFileExt(std::u16string_view path, std::u16string_view extension) {
  size_t slash = path.rfind(u'/');
  size_t dot = path.rfind(u'.');
  bool has_extension =
      dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash);
  std::u16string result(has_extension ? path.substr(0, dot) : path);
  return result + std::u16string(extension);
}

namespace {

// An XDG base folder: the variable when it holds an absolute path, else the fallback under
// the home folder.
fs::path XdgFolder(const char* variable, const char* fallback_under_home) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / fallback_under_home;
}

bool FolderWritable(const fs::path& folder) {
  return ::access(folder.c_str(), W_OK) == 0;
}

// The folders of the system's own programs: root may write there, but a copy there is an
// installed one, and files left beside it would outlive the package.
bool IsSystemFolder(const fs::path& folder) {
  const std::string path = folder.lexically_normal().string() + "/";
  for (const char* system : {"/usr/", "/bin/", "/sbin/", "/lib/", "/lib64/"}) {
    if (path.starts_with(system)) return true;
  }
  return false;
}

}  // namespace

SettingsLocation ResolveSettingsLocation(const std::string& executable_path) {
  return ResolveSettingsLocation(executable_path, ::geteuid() == 0);
}

SettingsLocation ResolveSettingsLocation(const std::string& executable_path, bool as_root) {
  fs::path exe = executable_path;
  fs::path folder = exe.parent_path();
  SettingsLocation location;
  if (!IsSystemFolder(folder) && FolderWritable(folder)) {
    location.settings_file = net::ToUtf8(ChangeFileExt(net::FromUtf8(exe.string()), u".INI"));
    location.default_folder = net::FromUtf8((folder / "Files").string());
  } else if (as_root) {
    // The system's own places for a service's settings and data.
    location.settings_file = "/etc/quillet/quillet.INI";
    location.default_folder = u"/var/lib/quillet/Files";
    location.create_folder_on_save = true;
  } else {
    location.settings_file =
        (XdgFolder("XDG_CONFIG_HOME", ".config") / "quillet" / "quillet.INI").string();
    location.default_folder =
        net::FromUtf8((XdgFolder("XDG_DATA_HOME", ".local/share") / "quillet" / "Files").string());
    location.create_folder_on_save = true;
  }
  return location;
}

SettingsLocation ExplicitSettingsLocation(const std::string& settings_file,
                                          const std::string& executable_path) {
  SettingsLocation location = ResolveSettingsLocation(executable_path);
  std::error_code ec;
  fs::path full = fs::absolute(settings_file, ec);
  location.settings_file = ec ? settings_file : full.lexically_normal().string();
  location.create_folder_on_save = false;
  return location;
}

}  // namespace quillet::app
