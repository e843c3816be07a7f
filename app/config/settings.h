// The window's seven fields as they persist between runs: an INI file for six of them and
// the credential store for the password.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/config/app_paths.h"
#include "app/config/archive_mode.h"
#include "app/config/clash_rule.h"
#include "app/config/credential_store.h"
#include "app/config/deletion_mode.h"
#include "app/config/flight_desk_settings.h"
#include "app/config/ini_file.h"
#include "app/config/oauth2_settings.h"
#include "app/config/receipt_settings.h"
#include "app/config/security_mode.h"
#include "net/secret_text.h"

namespace quillet::app {

QUILLET_DECLARE_EXCEPTION(SettingsPrivacyError, net::Error);

// [RECEIPT] as the window shows it: the keys as written, before the mailbox's values fill in
// what is not set (an empty user or password means the mailbox's).
struct ReceiptFieldTexts {
  bool send = false;
  std::u16string host;
  std::u16string port;  // empty: the security's default
  Security security = Security::kTls;
  std::u16string user;
  // The credential store's SMTP password, else SMTP_PWD; looked up only when receipts are on
  // or an SMTP server is named, as the keyring costs time at every start.
  net::SecretText password;
  std::u16string from;
};

// The fields' texts, as the window shows them.
struct SettingsValues {
  std::u16string host;
  std::u16string user;
  net::SecretText password;
  std::u16string port;
  // SECURITY; when it is missing or empty, SSL as older files have it (ReadSecurity).
  Security security = Security::kTls;
  std::u16string folder;
  std::u16string poll_interval;
  // DELETE=0 (or false, no, off) keeps every message on the server; written by the window.
  Deletion deletion = Deletion::kDelete;
  // DELETE_AFTER_DAYS: with DELETE=0, a message first read more than this many days ago is
  // deleted; 0 never. A value the check does not take keeps mail: never.
  int delete_after_days = 0;
  // ONCLASH, which has no field: read, never written.
  ClashRule on_clash = ClashRule::kReplace;
  // ARCHIVE and ARCHIVE_DAYS, which have no field: read, never written. A value that is none
  // of those the check takes keeps more: unread, and archived messages never removed (0).
  ArchiveMode archive = ArchiveMode::kUnread;
  int archive_days = kDefaultArchiveDays;
  // AUTH: the password, or an OAuth 2.0 access token ([OAUTH2]); read, never written.
  AuthMethod auth = AuthMethod::kPassword;
  // [FLIGHTS], which has no field: read, never written.
  FlightDeskSettings flight_desk;
  // [RECEIPT] for the cycle, its defaults filled in; and as its keys read, for the window.
  ReceiptSettings receipt;
  ReceiptFieldTexts receipt_texts;
  // Set by the window, which has fields for them: Save then also writes DELETE,
  // DELETE_AFTER_DAYS and [RECEIPT] from deletion, delete_after_days and receipt_texts.
  // Otherwise those lines stay as they are.
  bool save_window_options = false;
};

// The security the file's [SERVER] asks for (ResolveSecurity).
Security ReadSecurity(const IniFile& ini);

// Where Save puts the password.
enum class PasswordPlace {
  kCredentialStore,  // the keyring; an old PWD key goes once it is stored there
  kSettingsFile,     // PWD in [SERVER], the file made readable by its owner only (0600)
  kNowhere,          // kept for this session only: no PWD key, nothing in the keyring
};

class SettingsFile {
 public:
  static constexpr int32_t kDefaultPollInterval = 60;

  SettingsFile(SettingsLocation location, std::shared_ptr<CredentialStore> store);
  const std::string& FileName() const { return location_.settings_file; }
  const std::shared_ptr<CredentialStore>& Store() const { return store_; }

  // Reads HOST, USER, the password, PORT, SECURITY (SSL when it is missing), ATTACHMENTS,
  // POLLINTERVAL and ONCLASH, in that order, into values. A missing file gives the defaults and is
  // not created. Should a read raise, the values read so far are already in values.
  void Load(SettingsValues& values) const;

  // Raises SettingsPrivacyError when the file holds a password (PWD, [RECEIPT] SMTP_PWD) or
  // a sign-in token ([OAUTH2] REFRESH_TOKEN) and other users may read it: a program that runs
  // unattended must not go on using a password that is not its own secret any more. The message
  // says how to fix it.
  void CheckPasswordIsPrivate() const;

  // Writes HOST, USER, the password, PORT, SSL, SECURITY, ATTACHMENTS and POLLINTERVAL, in
  // that order; SSL is "1" for tls only, as older copies of the program read it.
  // The password goes to the credential store and never into the file; once it is stored, an
  // old PWD key is removed. Raises IniFileError "Unable to write to %s" at the first key
  // that cannot be written (the later keys are not written). A password the store refused
  // does not stop the other keys: CredentialStoreError is raised after they are written,
  // and an old PWD key is then left as it was so that no password is lost.
  // With place other than kCredentialStore the store is not asked: kSettingsFile makes the
  // file mode 0600 before it writes PWD, kNowhere removes an old PWD key.
  // With save_window_options, the SMTP password of receipt_texts goes where the password
  // goes (the store's entry SmtpPasswordKey, or [RECEIPT] SMTP_PWD), by the same rules.
  void Save(const SettingsValues& values, PasswordPlace place = PasswordPlace::kCredentialStore);

  // [RECEIPT] as the cycle takes it, read from the file as Save wrote it, with the SMTP
  // password of values.receipt_texts when it has one, else the mailbox's of values.
  ReceiptSettings ReceiptsFor(const SettingsValues& values) const;

  // Whether the credential store is there to take the password (false without one).
  bool CredentialStoreReachable() const;

 private:
  // [RECEIPT] from the window's fields; a refused SMTP password goes to store_error, unless
  // the mailbox password was refused first.
  void SaveReceiptTexts(IniFile& ini, const ReceiptFieldTexts& texts, PasswordPlace place,
                        std::optional<CredentialStoreError>& store_error);

  SettingsLocation location_;
  std::shared_ptr<CredentialStore> store_;
};

// The poll period in milliseconds for the text of the interval field: an integer number of
// seconds, 60 when the text is not one. The timer holds 32 unsigned bits of milliseconds, so
// a negative number counts as not an integer (60) and one above 4294967 seconds is held at
// the longest period instead of wrapping round to a short one.
uint32_t PollPeriodMs(std::u16string_view interval_text);

}  // namespace quillet::app
