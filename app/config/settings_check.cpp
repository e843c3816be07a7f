#include "app/config/settings_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/config/archive_mode.h"
#include "app/config/ini_file.h"
#include "app/config/oauth2_settings.h"
#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet::app {

namespace {

struct KnownSection {
  const char16_t* name;
  std::vector<const char16_t*> keys;
};

// Every key any part of the program reads.
const std::vector<KnownSection>& KnownSections() {
  static const std::vector<KnownSection> sections = {
      {u"SERVER", {u"HOST", u"USER", u"PWD", u"PORT", u"SSL", u"SECURITY", u"AUTH"}},
      {u"OPTIONS",
       {u"ATTACHMENTS", u"POLLINTERVAL", u"ONCLASH", u"DELETE", u"ARCHIVE", u"ARCHIVE_DAYS"}},
      {u"OAUTH2",
       {u"PROVIDER", u"CLIENT_ID", u"CLIENT_SECRET", u"TENANT", u"AUTHORIZE_URL", u"TOKEN_URL",
        u"DEVICE_URL", u"SCOPE", u"MECHANISM", u"REFRESH_TOKEN"}},
      {u"WINDOW", {u"LEFT", u"TOP", u"WIDTH", u"HEIGHT"}},
  };
  return sections;
}

// Edit distance, letter case ignored.
size_t Distance(std::u16string_view a, std::u16string_view b) {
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

template <class Names>
std::u16string Nearest(std::u16string_view name, const Names& names) {
  std::u16string best;
  size_t best_distance = SIZE_MAX;
  for (std::u16string_view candidate : names) {
    const size_t d = Distance(name, candidate);
    if (d < best_distance) {
      best_distance = d;
      best = candidate;
    }
  }
  return best;
}

const KnownSection* FindSection(std::u16string_view name) {
  for (const KnownSection& section : KnownSections()) {
    if (net::SameTextIgnoringCase(name, section.name)) return &section;
  }
  return nullptr;
}

void CheckNames(const IniFile& ini, SettingsCheck& check) {
  std::vector<const char16_t*> section_names;
  for (const KnownSection& section : KnownSections())
    section_names.push_back(section.name);
  for (const IniEntry& entry : ini.Entries()) {
    const KnownSection* section = FindSection(entry.section);
    if (entry.key.empty()) {
      if (section == nullptr) {
        check.warnings.push_back(u"unknown section [" + entry.section + u"]; did you mean [" +
                                 Nearest(entry.section, section_names) + u"]?");
      }
      continue;
    }
    if (section == nullptr) continue;  // reported with its header
    const bool known = std::any_of(section->keys.begin(), section->keys.end(), [&](auto key) {
      return net::SameTextIgnoringCase(entry.key, key);
    });
    if (!known) {
      check.warnings.push_back(u"unknown key " + entry.key + u" in [" + entry.section +
                               u"]; did you mean " + Nearest(entry.key, section->keys) + u"?");
    }
  }
}

[[noreturn]] void Refuse(const std::string& path, const std::u16string& what) {
  throw SettingsError(net::FromUtf8(path) + u": " + what);
}

// A missing file would quietly run with the defaults: the reason it cannot be read.
void CheckReadable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Refuse(path, u"cannot be read (" + net::FromUtf8(std::strerror(errno)) +
                     u"); give the settings file with --settings FILE");
  }
  char byte;
  const bool readable = ::read(fd, &byte, 1) >= 0;
  const int error = errno;
  ::close(fd);
  if (!readable) Refuse(path, u"cannot be read (" + net::FromUtf8(std::strerror(error)) + u")");
}

void CheckValues(const std::string& path, const IniFile& ini, bool needs_interval) {
  const bool oauth2 = ReadAuthMethod(ini) == AuthMethod::kOAuth2;
  const std::u16string provider = net::TrimBlanks(ini.ReadString(u"OAUTH2", u"PROVIDER", u""));
  if (oauth2 && !provider.empty() && !net::SameTextIgnoringCase(provider, u"microsoft") &&
      !net::SameTextIgnoringCase(provider, u"google") &&
      !net::SameTextIgnoringCase(provider, u"custom")) {
    Refuse(path, u"PROVIDER=" + provider + u" is none of microsoft, google or custom");
  }
  const OAuth2Settings sign_in = oauth2 ? ReadOAuth2Settings(ini) : OAuth2Settings();
  // A provider's preset names its mail server.
  if (net::TrimBlanks(ini.ReadString(u"SERVER", u"HOST", u"")).empty() &&
      PresetServer(sign_in.provider).host.empty())
    Refuse(path, u"HOST is empty; set it to the mail server's name");
  if (oauth2 && sign_in.client_id.empty()) {
    Refuse(path, u"AUTH=oauth2 needs [OAUTH2] CLIENT_ID; register Quillet with the provider "
                 u"(see the README) and enter the client ID");
  }
  if (oauth2 && sign_in.token_url.empty())
    Refuse(path, u"AUTH=oauth2 needs [OAUTH2] PROVIDER=microsoft or google, or TOKEN_URL");
  const std::u16string port = ini.ReadString(u"SERVER", u"PORT", u"110");
  const std::optional<int32_t> number = net::ParseInteger(net::TrimBlanks(port));
  if (!number || *number < 1 || *number > 65535)
    Refuse(path, u"PORT=" + port + u" is not a port number from 1 to 65535");
  if (net::TrimBlanks(ini.ReadString(u"OPTIONS", u"ATTACHMENTS", u"-")).empty())
    Refuse(path, u"ATTACHMENTS is empty; set it to the folder for the flight files");
  const std::u16string archive = ini.ReadString(u"OPTIONS", u"ARCHIVE", u"");
  if (!ArchiveModeFor(archive))
    Refuse(path, u"ARCHIVE=" + archive + u" is none of unread, all or none");
  const std::u16string days = ini.ReadString(u"OPTIONS", u"ARCHIVE_DAYS", u"");
  if (!ArchiveDaysFor(days))
    Refuse(path, u"ARCHIVE_DAYS=" + days + u" is not a number of days (0 or more)");
  if (!needs_interval) return;
  const std::u16string interval = ini.ReadString(u"OPTIONS", u"POLLINTERVAL", u"60");
  const std::optional<int32_t> seconds = net::ParseInteger(net::TrimBlanks(interval));
  if (!seconds || *seconds < 1)
    Refuse(path, u"POLLINTERVAL=" + interval + u" is not a positive number of seconds");
}

}  // namespace

SettingsCheck CheckSettingsFile(const std::string& path, bool needs_interval) {
  SettingsCheck check;
  try {
    CheckReadable(path);
    const IniFile ini(path);
    CheckNames(ini, check);
    CheckValues(path, ini, needs_interval);
  } catch (const SettingsError& error) {
    check.error = error.Message();
  }
  return check;
}

}  // namespace quillet::app
