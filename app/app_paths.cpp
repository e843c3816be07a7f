/*
 * Works out the settings file's path and the default folder from the executable's path. A writable
 * program folder keeps both beside the program; otherwise they go under the user's XDG folders. An
 * explicitly given settings file replaces only that path, and the default folder still follows the
 * executable.
 */
#include "app/app_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "net/text_encoding.h"

namespace quillet {

namespace fs = std::filesystem;

std::string ExecutablePath() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

// A dot counts only after the last slash: in "/a.b/quillet" the dot at 2 comes before the slash at
// 4, so ".INI" is appended, while "/a/quillet.bin" becomes "/a/quillet.INI".
std::u16string ChangeFileExt(std::u16string_view path, std::u16string_view extension) {
  size_t slash = path.rfind(u'/');
  size_t dot = path.rfind(u'.');
  bool hasExtension =
      dot != std::u16string_view::npos && (slash == std::u16string_view::npos || dot > slash);
  std::u16string result(hasExtension ? path.substr(0, dot) : path);
  return result + std::u16string(extension);
}

namespace {

// An XDG base folder: the variable when it holds an absolute path, else the fallback under
// the home folder.
fs::path XdgFolder(const char* variable, const char* fallbackUnderHome) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / fallbackUnderHome;
}

// access tests the real user id, not the effective one. A missing folder or an empty path counts
// as not writable, so an empty executable path leads to the XDG folders.
bool FolderWritable(const fs::path& folder) {
  return ::access(folder.c_str(), W_OK) == 0;
}

}  // namespace

TSettingsLocation ResolveSettingsLocation(const std::string& executablePath) {
  fs::path exe = executablePath;
  fs::path folder = exe.parent_path();
  TSettingsLocation location;
  if (FolderWritable(folder)) {
    location.SettingsFile = ToUtf8(ChangeFileExt(FromUtf8(exe.string()), u".INI"));
    location.DefaultFolder = FromUtf8((folder / "Files").string());
  } else {
    location.SettingsFile =
        (XdgFolder("XDG_CONFIG_HOME", ".config") / "quillet" / "quillet.INI").string();
    location.DefaultFolder =
        FromUtf8((XdgFolder("XDG_DATA_HOME", ".local/share") / "quillet" / "Files").string());
    location.CreateFolderOnSave = true;
  }
  return location;
}

TSettingsLocation ExplicitSettingsLocation(const std::string& settingsFile,
                                           const std::string& executablePath) {
  TSettingsLocation location = ResolveSettingsLocation(executablePath);
  std::error_code ec;
  fs::path full = fs::absolute(settingsFile, ec);
  // Made absolute so that a later change of working directory cannot redirect it; symlinks are not
  // resolved.
  location.SettingsFile = ec ? settingsFile : full.lexically_normal().string();
  location.CreateFolderOnSave = false;
  return location;
}

}  // namespace quillet
