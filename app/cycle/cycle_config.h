// What one poll cycle is told to do: the account, the folder and the rules, as typed values
// built once from the settings (or the window's fields) before the cycle runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/config/archive_mode.h"
#include "app/config/clash_rule.h"
#include "app/config/deletion_mode.h"
#include "app/config/flight_desk_settings.h"
#include "app/config/receipt_settings.h"
#include "app/config/security_mode.h"
#include "app/config/settings.h"
#include "net/secret_text.h"

namespace quillet::app {

class AccessTokenSource;

struct CycleConfig {
  std::u16string host;
  std::u16string user;
  // In wiped memory; not used when tokens is set.
  net::SecretText password;
  // As the user gave it: the session moves 110 to 995 for TLS itself.
  uint16_t port = 110;
  Security security = Security::kNone;
  // The folder field's text; the cycle ends it in "/".
  std::u16string folder;
  Deletion deletion = Deletion::kDelete;
  // What a flight file does to an older file of the same name.
  ClashRule on_clash = ClashRule::kReplace;
  // Which messages are kept whole in the folder's unread/ before they are deleted, and for
  // how many days (0: for good).
  ArchiveMode archive = ArchiveMode::kUnread;
  int archive_days = kDefaultArchiveDays;
  // With DELETE=0 or --keep: a message first read more than this many days ago is deleted
  // (0: never), and with refetch every message is read as new this once (--refetch).
  int delete_after_days = 0;
  bool refetch = false;
  // The [FLIGHTS] section: flights.csv, duplicates, naming and folders.
  FlightDeskSettings flight_desk;
  // With AUTH=oauth2, where the access token for the login comes from; nothing for a
  // password login.
  std::shared_ptr<AccessTokenSource> tokens;
  // The log line after a refused login that says what happens to polling; empty for none.
  std::u16string login_refused_note;
  // [RECEIPT]: receipts to the senders of flights when send is on.
  ReceiptSettings receipts;
};

// The port for the port field's text: an integer (110 when the text is not one), stored in
// 16 bits as the client holds it (70000 is 4464).
uint16_t PortNumber(std::u16string_view text);

// The cycle's configuration from the settings' values and, for AUTH=oauth2, the token source.
// The password moves into the configuration: no copy of it is left behind in values.
CycleConfig CycleConfigFor(SettingsValues values,
                           std::shared_ptr<AccessTokenSource> tokens = nullptr);

}  // namespace quillet::app
