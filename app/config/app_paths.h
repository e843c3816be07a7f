// Where the program finds itself and keeps its files.
#pragma once

#include <string>
#include <string_view>

namespace quillet::app {

// The running executable's full path (UTF-8).
std::string ExecutablePath();

// The path with its extension replaced by the given one (which includes the dot). The
// extension is the text from the last "." after the last "/"; a name without one gets the
// new extension appended. "/opt/fetch.bin" + ".INI" gives "/opt/fetch.INI".
std::u16string ChangeFileExt(std::u16string_view path, std::u16string_view extension);

struct SettingsLocation {
  std::string settings_file;           // UTF-8 path of the INI file
  std::u16string default_folder;       // the attachment folder used when the file names none
  bool create_folder_on_save = false;  // the settings file's folder may not exist yet
};

// A portable copy (its folder is writable and not a system folder such as /usr/bin) keeps
// the settings file beside the executable, named after it with ".INI", and its attachments
// in "Files" beside it. An installed copy uses $XDG_CONFIG_HOME/quillet/quillet.INI and
// $XDG_DATA_HOME/quillet/Files (by default under ~/.config and ~/.local/share), or, run as
// root, /etc/quillet/quillet.INI and /var/lib/quillet/Files.
SettingsLocation ResolveSettingsLocation(const std::string& executable_path);
SettingsLocation ResolveSettingsLocation(const std::string& executable_path, bool as_root);

// The location for an explicitly named settings file; the default attachment folder stays
// that of the executable's location.
SettingsLocation ExplicitSettingsLocation(const std::string& settings_file,
                                          const std::string& executable_path);

}  // namespace quillet::app
