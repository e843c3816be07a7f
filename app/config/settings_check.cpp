/*
 * Turns a settings file into a SettingsCheck for a run nobody watches: names the program does not
 * read become warnings, and a value it cannot use becomes the error. The file is first opened and
 * read from, then its section and key names are compared with the table in KnownSections, then its
 * values are judged one after another. Refuse ends the work by throwing SettingsError, which
 * CheckSettingsFile catches, so one call reports the first bad value only. The name warnings
 * gathered before it are still returned.
 */
#include "app/config/settings_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/config/archive_mode.h"
#include "app/config/deletion_mode.h"
#include "app/config/flight_desk_settings.h"
#include "app/config/nearest_name.h"
#include "app/config/settings.h"
#include "app/config/ini_file.h"
#include "app/config/oauth2_settings.h"
#include "app/config/receipt_settings.h"
#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet::app {

namespace {

// One row of the table of known names. The pointers go to string literals, which live as long as
// the program, so they can be copied into other vectors freely.
struct KnownSection {
  const char16_t* name;
  std::vector<const char16_t*> keys;
};

// Every key any part of the program reads.
const std::vector<KnownSection>& KnownSections() {
  // Built at the first call and kept. FindSection hands out pointers into it, so it must not
  // change afterwards. A key that the program starts to read has to be added here too, or files
  // that use it get a warning.
  static const std::vector<KnownSection> sections = {
      {u"SERVER", {u"HOST", u"USER", u"PWD", u"PORT", u"SSL", u"SECURITY", u"AUTH"}},
      {u"OPTIONS",
       {u"ATTACHMENTS", u"POLLINTERVAL", u"ONCLASH", u"DELETE", u"DELETE_AFTER_DAYS", u"ARCHIVE",
        u"ARCHIVE_DAYS"}},
      {u"OAUTH2",
       {u"PROVIDER", u"CLIENT_ID", u"CLIENT_SECRET", u"TENANT", u"AUTHORIZE_URL", u"TOKEN_URL",
        u"DEVICE_URL", u"SCOPE", u"MECHANISM", u"REFRESH_TOKEN"}},
      {u"WINDOW", {u"LEFT", u"TOP", u"WIDTH", u"HEIGHT"}},
      {u"FLIGHTS", {u"INDEX", u"DUPLICATES", u"NAMING", u"FOLDERS"}},
      {u"RECEIPT",
       {u"SEND", u"SMTP_HOST", u"SMTP_PORT", u"SMTP_SECURITY", u"SMTP_USER", u"SMTP_PWD", u"FROM"}},
  };
  return sections;
}

std::u16string Nearest(std::u16string_view name,
                       const std::vector<const char16_t*>& names) {
  return FindNearestName(name, std::vector<std::u16string_view>(names.begin(), names.end())).name;
}

std::vector<const char16_t*> SectionNames() {
  std::vector<const char16_t*> names;
  for (const KnownSection& section : KnownSections())
    names.push_back(section.name);
  return names;
}

// Ignores letter case, so [server] finds SERVER. Returns null for an unknown name; otherwise the
// pointer stays valid, as the table is static.
const KnownSection* FindSection(std::u16string_view name) {
  for (const KnownSection& section : KnownSections()) {
    if (net::SameTextIgnoringCase(name, section.name)) return &section;
  }
  return nullptr;
}

void CheckNames(const IniFile& ini, SettingsCheck& check) {
  const std::vector<const char16_t*> section_names = SectionNames();
  for (const IniEntry& entry : ini.Entries()) {
    const KnownSection* section = FindSection(entry.section);
    // An entry with an empty key stands for the section's header. Warning there, and not at the
    // keys, gives one warning for a misspelt header however many keys follow it.
    if (entry.key.empty()) {
      if (section == nullptr) {
        check.warnings.push_back(u"unknown section [" + entry.section + u"]; did you mean [" +
                                 Nearest(entry.section, section_names) + u"]?");
      }
      continue;
    }
    if (section == nullptr) continue;  // reported with its header
    // Only this section's own keys count: PORT is known in [SERVER] but gets a warning in
    // [WINDOW].
    const bool known = std::any_of(section->keys.begin(), section->keys.end(), [&](auto key) {
      return net::SameTextIgnoringCase(entry.key, key);
    });
    if (!known) {
      check.warnings.push_back(u"unknown key " + entry.key + u" in [" + entry.section +
                               u"]; did you mean " + Nearest(entry.key, section->keys) + u"?");
    }
  }
}

// Puts the path before the reason, so a message read in a log names its file. As it does not
// return, callers need no return after it: CheckReadable uses fd below its call knowing that the
// open succeeded.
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
  // Opening a directory for reading succeeds on Linux and only the read fails, so one byte is
  // asked for. An empty file gives 0 and passes here.
  const bool readable = ::read(fd, &byte, 1) >= 0;
  // Taken before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (!readable) Refuse(path, u"cannot be read (" + net::FromUtf8(std::strerror(error)) + u")");
}

// An unknown section that was probably meant to be [OPTIONS], preferring one that holds an
// ATTACHMENTS key; empty when there is none.
std::u16string MisspeltOptions(const IniFile& ini) {
  const std::vector<const char16_t*> names = SectionNames();
  std::u16string guess;
  for (const IniEntry& entry : ini.Entries()) {
    if (FindSection(entry.section) != nullptr) continue;
    // An ATTACHMENTS key is the stronger sign and wins at once, even over an earlier guess: with
    // an unknown [OPTOINS] header first and ATTACHMENTS under an unknown [MISC], the answer is
    // MISC.
    if (net::SameTextIgnoringCase(entry.key, u"ATTACHMENTS")) return entry.section;
    // Without such a key, the first unknown header whose nearest known name is OPTIONS is kept.
    if (guess.empty() && entry.key.empty() &&
        net::SameTextIgnoringCase(Nearest(entry.section, names), u"OPTIONS"))
      guess = entry.section;
  }
  return guess;
}

// Without ATTACHMENTS the flights would go to a default folder nobody chose (beside the
// executable, say, inside a build folder) and their messages would be deleted.
void CheckFolder(const std::string& path, const IniFile& ini, bool needs_folder) {
  // No value holds a line break: the default marks a missing key.
  const std::u16string folder = ini.ReadString(u"OPTIONS", u"ATTACHMENTS", u"\n");
  if (folder == u"\n") {
    // A caller that does not need the folder may leave the key out. A key that is there but blank
    // is still refused below.
    if (!needs_folder) return;
    const std::u16string section = MisspeltOptions(ini);
    Refuse(path, u"ATTACHMENTS is not set in [OPTIONS]" +
                     (section.empty() ? std::u16string()
                                      : u" ([" + section + u"] looks like a misspelt [OPTIONS])") +
                     u"; set it to the folder for the flight files");
  }
  if (net::TrimBlanks(folder).empty())
    Refuse(path, u"ATTACHMENTS is empty; set it to the folder for the flight files");
}

// What each key may hold is decided by its ...For function, and this only words the refusal, so a
// new accepted value needs its message changed as well. A missing key is passed on as an empty
// text.
void CheckFlightDesk(const std::string& path, const IniFile& ini) {
  const auto value = [&ini](const char16_t* key) { return ini.ReadString(u"FLIGHTS", key, u""); };
  if (!FlightIndexFor(value(u"INDEX")))
    Refuse(path, u"[FLIGHTS] INDEX=" + value(u"INDEX") + u" is neither 1 nor 0");
  if (!DuplicateRuleFor(value(u"DUPLICATES")))
    Refuse(path, u"[FLIGHTS] DUPLICATES=" + value(u"DUPLICATES") + u" is neither skip nor keep");
  if (!FlightNamingFor(value(u"NAMING")))
    Refuse(path, u"[FLIGHTS] NAMING=" + value(u"NAMING") + u" is neither original nor igc");
  if (!FlightFoldersFor(value(u"FOLDERS")))
    Refuse(path, u"[FLIGHTS] FOLDERS=" + value(u"FOLDERS") + u" is neither flat nor date");
}

// [RECEIPT] with SEND on: a server to send to, a port, a known security mode and a sender
// address. A receipt that could never go out would only fill the outbox.
void CheckReceipt(const std::string& path, const IniFile& ini) {
  const std::u16string send = ini.ReadString(kReceiptSection, u"SEND", u"");
  // A missing or blank SEND is no error; other text has to be a plain on or off value.
  if (!net::TrimBlanks(send).empty() && !IsOnValue(send) && !IsOffValue(send))
    Refuse(path, u"SEND=" + send + u" is none of 1 or 0");
  // With SEND off the rest of [RECEIPT] is not judged, so a half-filled section does not stop the
  // run.
  if (!IsOnValue(send)) return;
  const std::u16string security = ini.ReadString(kReceiptSection, u"SMTP_SECURITY", u"");
  const std::u16string mode = net::TrimBlanks(security);
  // The comparison uses the trimmed text, while the message quotes the value as written.
  if (!mode.empty() && !net::SameTextIgnoringCase(mode, u"tls") &&
      !net::SameTextIgnoringCase(mode, u"starttls") && !net::SameTextIgnoringCase(mode, u"none"))
    Refuse(path, u"SMTP_SECURITY=" + security + u" is none of tls, starttls or none");
  const std::u16string port = ini.ReadString(kReceiptSection, u"SMTP_PORT", u"");
  const std::optional<int32_t> number = net::ParseInteger(net::TrimBlanks(port));
  // A blank port passes and leaves the choice to the security mode. Otherwise 1 and 65535 pass, 0
  // and 65536 do not.
  if (!net::TrimBlanks(port).empty() && (!number || *number < 1 || *number > 65535))
    Refuse(path, u"SMTP_PORT=" + port + u" is not a port number from 1 to 65535");
  // Reads the section the way the cycle does, so that host and sender are judged after the
  // defaults are filled in. The password is left empty because no check below looks at it.
  const ReceiptSettings receipt =
      ReadReceiptSettings(ini, ini.ReadString(u"SERVER", u"USER", u""), net::SecretText(),
                          ReadAuthMethod(ini), std::nullopt);
  if (receipt.host.empty())
    Refuse(path, u"SEND=1 needs SMTP_HOST, the server that sends the receipts");
  if (!IsUsableAddress(receipt.from)) {
    Refuse(path, receipt.from.empty()
                     ? u"SEND=1 needs FROM, the address the receipts come from (the user name " +
                           receipt.user + u" is not one)"
                     : u"FROM=" + receipt.from + u" is not an address receipts can come from");
  }
}

// The order of the checks decides which error is reported when several values are bad: sign-in and
// server first, then the folder, the options, [FLIGHTS] and [RECEIPT], and the interval last.
void CheckValues(const std::string& path, const IniFile& ini, bool needs_interval,
                 bool needs_folder) {
  const bool oauth2 = ReadAuthMethod(ini) == AuthMethod::kOAuth2;
  // A bearer token opens the mailbox as a password does.
  if (oauth2 && ReadSecurity(ini) == Security::kNone)
    Refuse(path, u"AUTH=oauth2 with SECURITY=none would send the access token in the clear; "
                 u"use SECURITY=tls or starttls");
  const std::u16string provider = net::TrimBlanks(ini.ReadString(u"OAUTH2", u"PROVIDER", u""));
  // PROVIDER matters only with AUTH=oauth2. A blank one passes here, and is caught below if no
  // token URL results.
  if (oauth2 && !provider.empty() && !net::SameTextIgnoringCase(provider, u"microsoft") &&
      !net::SameTextIgnoringCase(provider, u"google") &&
      !net::SameTextIgnoringCase(provider, u"custom")) {
    Refuse(path, u"PROVIDER=" + provider + u" is none of microsoft, google or custom");
  }
  // With a password login this stays at its defaults, so a PROVIDER left over in [OAUTH2] cannot
  // excuse an empty HOST.
  const OAuth2Settings sign_in = oauth2 ? ReadOAuth2Settings(ini) : OAuth2Settings();
  // A provider's preset names its mail server.
  if (net::TrimBlanks(ini.ReadString(u"SERVER", u"HOST", u"")).empty() &&
      PresetServer(sign_in.provider).host.empty())
    Refuse(path, u"HOST is empty; set it to the mail server's name");
  if (oauth2 && sign_in.client_id.empty()) {
    Refuse(path,
           u"AUTH=oauth2 needs [OAUTH2] CLIENT_ID; register Quillet with the provider "
           u"(see the README) and enter the client ID");
  }
  if (oauth2 && sign_in.token_url.empty())
    Refuse(path, u"AUTH=oauth2 needs [OAUTH2] PROVIDER=microsoft or google, or TOKEN_URL");
  const std::u16string port = ini.ReadString(u"SERVER", u"PORT", u"110");
  const std::optional<int32_t> number = net::ParseInteger(net::TrimBlanks(port));
  // A missing PORT reads as 110 and passes. The range is checked here because PortNumber, used for
  // the cycle, would turn 70000 into 4464 without a word.
  if (!number || *number < 1 || *number > 65535)
    Refuse(path, u"PORT=" + port + u" is not a port number from 1 to 65535");
  CheckFolder(path, ini, needs_folder);
  const std::u16string archive = ini.ReadString(u"OPTIONS", u"ARCHIVE", u"");
  if (!ArchiveModeFor(archive))
    Refuse(path, u"ARCHIVE=" + archive + u" is none of unread, all or none");
  const std::u16string days = ini.ReadString(u"OPTIONS", u"ARCHIVE_DAYS", u"");
  if (!ArchiveDaysFor(days))
    Refuse(path, u"ARCHIVE_DAYS=" + days + u" is not a number of days (0 or more)");
  const std::u16string after = ini.ReadString(u"OPTIONS", u"DELETE_AFTER_DAYS", u"");
  if (!DeleteAfterDaysFor(after))
    Refuse(path, u"DELETE_AFTER_DAYS=" + after + u" is not a number of days (0 or more)");
  CheckFlightDesk(path, ini);
  CheckReceipt(path, ini);
  // Runs that do not poll repeatedly stop here, so a bad POLLINTERVAL does not keep them from
  // working.
  if (!needs_interval) return;
  const std::u16string interval = ini.ReadString(u"OPTIONS", u"POLLINTERVAL", u"60");
  const std::optional<int32_t> seconds = net::ParseInteger(net::TrimBlanks(interval));
  // 0 is refused and 1 passes. No upper limit is needed, as PollPeriodMs holds long intervals at
  // the longest period.
  if (!seconds || *seconds < 1)
    Refuse(path, u"POLLINTERVAL=" + interval + u" is not a positive number of seconds");
}

}  // namespace

SettingsCheck CheckSettingsFile(const std::string& path, bool needs_interval,
                                bool needs_folder) {
  SettingsCheck check;
  try {
    CheckReadable(path);
    const IniFile ini(path);
    // Has to come before CheckValues, which may throw: the warnings are then already in check and
    // reach the caller together with the error.
    CheckNames(ini, check);
    CheckValues(path, ini, needs_interval, needs_folder);
  } catch (const SettingsError& error) {
    // Only SettingsError becomes a result; other exceptions go on to the caller.
    check.error = error.Message();
  }
  return check;
}

}  // namespace quillet::app
