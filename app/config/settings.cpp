/*
 * Moves the settings between the INI file, the credential store and a SettingsValues. Load reads
 * the mailbox keys first, because the receipt settings and the provider's server build on them;
 * Save writes the keys back one by one and puts the passwords where PasswordPlace says. The path
 * of the settings file identifies its entries in the store, and the store pointer may be null.
 * During Save a store error is held back until the other keys are written, while a write error of
 * the file ends it at once.
 */
#include "app/config/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet::app {

namespace {

constexpr char16_t kServer[] = u"SERVER";
constexpr char16_t kOptions[] = u"OPTIONS";

// The decimal form of an integer value, or of the default when the text is not an integer.
std::u16string IntegerText(std::u16string_view text, int32_t default_value) {
  return net::IntToText(net::TextToIntDef(text, default_value));
}

}  // namespace

// A missing key is passed on as empty text, which ResolveSecurity takes as not set.
Security ReadSecurity(const IniFile& ini) {
  return ResolveSecurity(ini.ReadString(kServer, u"SECURITY", u""),
                         ini.ReadString(kServer, u"SSL", u""),
                         ini.ReadString(kServer, u"PORT", u""));
}

SettingsFile::SettingsFile(SettingsLocation location, std::shared_ptr<CredentialStore> store)
    : location_(std::move(location)), store_(std::move(store)) {}

// Fills values in place, with a default for each key that is missing, so a missing file still
// gives usable fields. save_window_options is not touched and stays as the caller set it.
void SettingsFile::Load(SettingsValues& values) const {
  IniFile ini(location_.settings_file);
  values.host = ini.ReadString(kServer, u"HOST", u"");
  values.user = ini.ReadString(kServer, u"USER", u"");
  std::optional<std::u16string> stored;
  if (store_) stored = store_->Lookup(location_.settings_file);
  // An entry in the store, even an empty one, hides a PWD in the file.
  if (stored) {
    values.password = *stored;
    // Wiped by capacity, not length, so that the whole buffer is covered. This has to come after
    // the password was taken from it.
    net::Wipe(stored->data(), stored->capacity() * sizeof(char16_t));
  } else {
    // A file from before the credential store may still hold the password.
    values.password = ini.ReadSecret(kServer, u"PWD");
  }
  const std::u16string port = ini.ReadString(kServer, u"PORT", u"");
  values.security = ReadSecurity(ini);
  // The default port needs the security resolved just before: PORT=abc without SECURITY and SSL
  // gives tls, and so 995.
  values.port = IntegerText(port, DefaultPortFor(values.security));
  values.folder = ini.ReadString(kOptions, u"ATTACHMENTS", location_.default_folder);
  values.poll_interval =
      IntegerText(ini.ReadString(kOptions, u"POLLINTERVAL", u""), kDefaultPollInterval);
  values.on_clash = ClashRuleFor(ini.ReadString(kOptions, u"ONCLASH", u""));
  values.deletion =
      IsOffValue(ini.ReadString(kOptions, u"DELETE", u"")) ? Deletion::kKeep : Deletion::kDelete;
  // Text that names no valid number of days becomes 0.
  values.delete_after_days =
      DeleteAfterDaysFor(ini.ReadString(kOptions, u"DELETE_AFTER_DAYS", u"")).value_or(0);
  values.archive =
      ArchiveModeFor(ini.ReadString(kOptions, u"ARCHIVE", u"")).value_or(ArchiveMode::kUnread);
  values.archive_days = ArchiveDaysFor(ini.ReadString(kOptions, u"ARCHIVE_DAYS", u"")).value_or(0);
  values.auth = ReadAuthMethod(ini);
  values.flight_desk = ReadFlightDeskSettings(ini);
  // The section is read in two forms: receipt_texts keeps the fields without the mailbox's values
  // filled in, which is what Save writes back, and receipt below holds the resolved settings.
  ReceiptFieldTexts& texts = values.receipt_texts;
  texts.send = IsOnValue(ini.ReadString(kReceiptSection, u"SEND", u""));
  texts.host = ini.ReadString(kReceiptSection, u"SMTP_HOST", u"");
  texts.port = ini.ReadString(kReceiptSection, u"SMTP_PORT", u"");
  const std::u16string smtp_security = ini.ReadString(kReceiptSection, u"SMTP_SECURITY", u"");
  texts.security =
      net::TrimBlanks(smtp_security).empty() ? Security::kTls : SecurityFor(smtp_security);
  texts.user = ini.ReadString(kReceiptSection, u"SMTP_USER", u"");
  texts.from = ini.ReadString(kReceiptSection, u"FROM", u"");
  // The keyring is asked only when receipts go out or were set up: a probe costs time at
  // every start. An empty entry is what the window stores for "the mailbox's password".
  std::optional<std::u16string> smtp_password;
  if (store_ && (texts.send || !net::TrimBlanks(texts.host).empty()))
    smtp_password = store_->Lookup(SmtpPasswordKey(location_.settings_file));
  // An empty entry has to become none, because ReadReceiptSettings lets any value it is given win
  // over SMTP_PWD and the mailbox's password.
  if (smtp_password && smtp_password->empty()) smtp_password.reset();
  texts.password =
      smtp_password ? net::SecretText(*smtp_password) : ini.ReadSecret(kReceiptSection, u"SMTP_PWD");
  // The user, password and auth read above are the fallbacks here, so this must follow them. It
  // also reads smtp_password once more, which is why the wipe comes after it.
  values.receipt =
      ReadReceiptSettings(ini, values.user, values.password, values.auth, smtp_password);
  if (smtp_password) net::Wipe(smtp_password->data(), smtp_password->capacity() * sizeof(char16_t));
  if (values.auth == AuthMethod::kOAuth2 && net::TrimBlanks(values.host).empty()) {
    // Microsoft 365 and Google: the mailbox goes with the provider.
    const ServerPreset preset = PresetServer(ReadOAuth2Settings(ini).provider);
    // The preset replaces port and security along with the host: PROVIDER=google with an empty
    // HOST and PORT=110 gives pop.gmail.com, 995 and tls. A custom provider has no preset host,
    // and the values stay as read.
    if (!preset.host.empty()) {
      values.host = preset.host;
      values.port = net::IntToText(preset.port);
      values.security = preset.security;
    }
  }
}

// Raises SettingsPrivacyError when group or others may read the file and it holds a password or a
// refresh token. Mode 0640 with PWD set raises; mode 0600 returns before the file is read, and so
// does a missing file.
void SettingsFile::CheckPasswordIsPrivate() const {
  const std::string& path = location_.settings_file;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) return;
  const IniFile ini(path);
  const std::u16string key = !ini.ReadSecret(kServer, u"PWD").Empty()                ? u"PWD"
                             : !ini.ReadSecret(kReceiptSection, u"SMTP_PWD").Empty() ? u"SMTP_PWD"
                                                                                     : u"";
  // The token counts only when neither password key is set; an empty key from here on means that
  // the token is the reason.
  if (key.empty() && ini.ReadSecret(u"OAUTH2", u"REFRESH_TOKEN").Empty()) return;
  const std::u16string name = net::FromUtf8(path);
  throw SettingsPrivacyError(
      name +
      (!key.empty() ? u" holds a password (" + key + u")"
                    : std::u16string(u" holds a sign-in token (REFRESH_TOKEN)")) +
      u" that other users can read; make it private with: chmod 600 " + name);
}

// Each key is written on its own, so an exception on the way leaves the earlier keys already
// changed.
void SettingsFile::Save(const SettingsValues& values, PasswordPlace place) {
  if (location_.create_folder_on_save) {
    // A failure shows up as the write error of the first key.
    std::error_code ec;
    std::filesystem::create_directories(
        std::filesystem::path(location_.settings_file).parent_path(), ec);
  }
  IniFile ini(location_.settings_file);
  ini.WriteString(kServer, u"HOST", values.host);
  ini.WriteString(kServer, u"USER", values.user);
  // Kept until the end, so that a failing store does not cost the user the remaining settings.
  std::optional<CredentialStoreError> store_error;
  switch (place) {
    case PasswordPlace::kCredentialStore:
      try {
        if (!store_) throw CredentialStoreError(u"The password was not saved: no credential store");
        store_->Store(location_.settings_file, std::u16string(values.password.View()));
        // Only after Store has returned: when it throws, the old PWD stays in the file.
        ini.DeleteKey(kServer, u"PWD");
      } catch (const CredentialStoreError& e) {
        store_error = e;
      }
      break;
    // The chmod needs an existing file, which the writes of HOST and USER above have seen to.
    case PasswordPlace::kSettingsFile:
      // Private before the password is in it; the writer keeps the file's mode.
      if (::chmod(location_.settings_file.c_str(), S_IRUSR | S_IWUSR) != 0)
        throw IniFileError(u"Unable to write to " + net::FromUtf8(location_.settings_file));
      ini.WriteString(kServer, u"PWD", values.password.View());
      break;
    case PasswordPlace::kNowhere:
      ini.DeleteKey(kServer, u"PWD");
      break;
  }
  ini.WriteString(kServer, u"PORT", values.port);
  // SSL can name only tls or none, so it stays empty for starttls. When the file is read again
  // SECURITY decides, as it is never written empty.
  ini.WriteString(kServer, u"SSL", values.security == Security::kTls ? u"1" : u"");
  ini.WriteString(kServer, u"SECURITY", SecurityText(values.security));
  ini.WriteString(kOptions, u"ATTACHMENTS", values.folder);
  // An interval that is not an integer is saved as the default.
  ini.WriteString(kOptions, u"POLLINTERVAL",
                  IntegerText(values.poll_interval, kDefaultPollInterval));
  if (values.save_window_options) {
    ini.WriteString(kOptions, u"DELETE", values.deletion == Deletion::kKeep ? u"0" : u"1");
    ini.WriteString(kOptions, u"DELETE_AFTER_DAYS", net::IntToText(values.delete_after_days));
    SaveReceiptTexts(ini, values.receipt_texts, place, store_error);
  }
  if (store_error) throw *store_error;
}

// Writes [RECEIPT] and its password. A store error goes into store_error instead of being thrown,
// and one left there by the mailbox password is not replaced.
void SettingsFile::SaveReceiptTexts(IniFile& ini, const ReceiptFieldTexts& texts,
                                    PasswordPlace place,
                                    std::optional<CredentialStoreError>& store_error) {
  // A club that never set up receipts gets no section for them in its file.
  const bool nothing_set = !texts.send && net::TrimBlanks(texts.host).empty() &&
                           texts.user.empty() && texts.from.empty() && texts.password.Empty();
  // An existing section is rewritten even when everything is empty; otherwise fields that the user
  // cleared would keep their old values in the file.
  if (nothing_set) {
    const std::vector<IniEntry> entries = ini.Entries();
    if (std::none_of(entries.begin(), entries.end(), [](const IniEntry& entry) {
          return net::SameTextIgnoringCase(entry.section, kReceiptSection);
        }))
      return;
  }
  ini.WriteString(kReceiptSection, u"SEND", texts.send ? u"1" : u"0");
  ini.WriteString(kReceiptSection, u"SMTP_HOST", texts.host);
  ini.WriteString(kReceiptSection, u"SMTP_PORT", texts.port);
  ini.WriteString(kReceiptSection, u"SMTP_SECURITY", SecurityText(texts.security));
  ini.WriteString(kReceiptSection, u"SMTP_USER", texts.user);
  ini.WriteString(kReceiptSection, u"FROM", texts.from);
  switch (place) {
    case PasswordPlace::kCredentialStore:
      // Stored empty too while receipts are on, so that a password taken out of the field
      // is gone from the keyring: the mailbox's is used then.
      if (!texts.send && texts.password.Empty()) break;
      // As with the mailbox password, the key in the file goes only after the store has taken the
      // new one.
      try {
        if (!store_) throw CredentialStoreError(u"The password was not saved: no credential store");
        store_->Store(SmtpPasswordKey(location_.settings_file),
                      std::u16string(texts.password.View()));
        ini.DeleteKey(kReceiptSection, u"SMTP_PWD");
      } catch (const CredentialStoreError& e) {
        if (!store_error) store_error = e;
      }
      break;
    case PasswordPlace::kSettingsFile:
      // The file was made private above, before the mailbox password went in.
      if (texts.password.Empty())
        ini.DeleteKey(kReceiptSection, u"SMTP_PWD");
      else
        ini.WriteString(kReceiptSection, u"SMTP_PWD", texts.password.View());
      break;
    case PasswordPlace::kNowhere:
      ini.DeleteKey(kReceiptSection, u"SMTP_PWD");
      break;
  }
}

// Resolves the receipt settings with the login and receipt password in values, which need not be
// saved yet. Everything else, such as the server and the sender, comes from the file, so changes
// to the other receipt_texts count only after Save.
ReceiptSettings SettingsFile::ReceiptsFor(const SettingsValues& values) const {
  std::optional<std::u16string> own;
  // An empty field passes none, so that SMTP_PWD or the mailbox's password is used.
  if (!values.receipt_texts.password.Empty())
    own = std::u16string(values.receipt_texts.password.View());
  ReceiptSettings receipts = ReadReceiptSettings(IniFile(location_.settings_file), values.user,
                                                 values.password, values.auth, own);
  if (own) net::Wipe(own->data(), own->capacity() * sizeof(char16_t));
  return receipts;
}

// False also when there is no store at all.
bool SettingsFile::CredentialStoreReachable() const {
  return store_ && store_->Reachable();
}

// Gives the period in milliseconds. The product is formed in 64 bits and capped instead of
// wrapping: 60 gives 60000, and 5000000 gives 4294967295. Negative or unreadable text gives the
// default, while 0 stays 0.
uint32_t PollPeriodMs(std::u16string_view interval_text) {
  int64_t seconds = net::TextToIntDef(interval_text, SettingsFile::kDefaultPollInterval);
  if (seconds < 0) seconds = SettingsFile::kDefaultPollInterval;
  return uint32_t(std::min<int64_t>(seconds * 1000, UINT32_MAX));
}

}  // namespace quillet::app
