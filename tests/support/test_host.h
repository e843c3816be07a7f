// What the cycle tests run a cycle with: the settings' fields as plain members, turned into
// the cycle's configuration as the program does it, and an observer that records what the
// cycle reported.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cycle/cycle_config.h"
#include "app/cycle/cycle_observer.h"

namespace quillet::test {

class TestHost : public app::CycleObserver {
 public:
  std::u16string host = u"127.0.0.1", user = u"pilot", password = u"secret", port, folder;
  app::Security security = app::Security::kNone;
  app::ClashRule on_clash = app::ClashRule::kReplace;
  app::Deletion deletion = app::Deletion::kDelete;
  // The tests of the cycle without the archive see what ARCHIVE=none does; the archive's
  // own tests set it.
  app::ArchiveMode archive = app::ArchiveMode::kNone;
  int archive_days = app::kDefaultArchiveDays;
  int delete_after_days = 0;
  bool refetch = false;
  // The tests of the cycle run without flights.csv (INDEX=0); the flight desk's own tests
  // turn it on.
  app::FlightDeskSettings flight_desk{false};
  std::u16string login_refused_line;  // the configuration's login_refused_note
  std::shared_ptr<app::AccessTokenSource> tokens;
  app::ReceiptSettings receipts;  // [RECEIPT]; off unless a test sets send

  app::CycleConfig Config() const {
    app::SettingsValues values;
    values.host = host;
    values.user = user;
    values.password = net::SecretText(password);
    values.port = port;
    values.security = security;
    values.folder = folder;
    values.deletion = deletion;
    values.on_clash = on_clash;
    values.archive = archive;
    values.archive_days = archive_days;
    values.delete_after_days = delete_after_days;
    values.flight_desk = flight_desk;
    values.receipt = receipts;
    app::CycleConfig config = app::CycleConfigFor(values, tokens);
    config.login_refused_note = login_refused_line;
    config.refetch = refetch;
    return config;
  }

  // What the cycle reported.
  int kept_unread = 0;  // MessageKeptUnread calls
  bool stopped = false;
  std::vector<std::u16string> messages;  // FolderProblem texts
  int login_refusals = 0;
  std::vector<std::u16string> deferred;
  std::optional<std::chrono::seconds> not_before;
  std::vector<std::u16string> exchange;  // the command and reply lines

  void Exchanged(const std::u16string& line) override { exchange.push_back(line); }
  void MessageKeptUnread() override { ++kept_unread; }
  void FolderProblem(const std::u16string& text) override {
    stopped = true;
    messages.push_back(text);
  }
  void LoginRefused() override { ++login_refusals; }
  void CycleDeferred(const std::u16string& what_next) override { deferred.push_back(what_next); }
  void NextPollNotBefore(std::chrono::seconds delay) override { not_before = delay; }
};

}  // namespace quillet::test
