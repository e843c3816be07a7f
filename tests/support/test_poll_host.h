// A poll host for the cycle tests: the window's fields as plain members, and a record of
// what the cycle asked of the user interface.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/cycle/poll_host.h"

namespace quillet::test {

class TestHost : public app::PollHost {
 public:
  std::u16string host = u"127.0.0.1", user = u"pilot", password = u"secret", port, folder;
  app::Security security = app::Security::kNone;
  app::ClashRule on_clash = app::ClashRule::kReplace;
  app::Deletion deletion = app::Deletion::kDelete;
  // The tests of the cycle without the archive see what ARCHIVE=none does; the archive's
  // own tests set it.
  app::ArchiveMode archive = app::ArchiveMode::kNone;
  int archive_days = app::kDefaultArchiveDays;
  int kept_unread = 0;  // MessageKeptUnread calls
  bool stopped = false;
  std::vector<std::u16string> messages;

  std::u16string HostText() const override { return host; }
  std::u16string UserText() const override { return user; }
  net::SecretText PasswordText() const override { return net::SecretText(password); }
  std::u16string PortText() const override { return port; }
  void SetPortText(const std::u16string& text) override { port = text; }
  std::u16string FolderText() const override { return folder; }
  app::Security SecurityMode() const override { return security; }
  app::ClashRule OnClash() const override { return on_clash; }
  app::Deletion DeletionMode() const override { return deletion; }
  app::ArchiveMode Archive() const override { return archive; }
  int ArchiveDays() const override { return archive_days; }
  void MessageKeptUnread() override { ++kept_unread; }
  void StopTimer() override { stopped = true; }
  void ShowMessage(const std::u16string& text) override { messages.push_back(text); }

  // What the cycle told of how polling goes on.
  int login_refusals = 0;
  std::u16string login_refused_line;  // returned by LoginRefused
  std::vector<std::u16string> deferred;
  std::optional<std::chrono::seconds> not_before;
  std::u16string LoginRefused() override {
    ++login_refusals;
    return login_refused_line;
  }
  void CycleDeferred(const std::u16string& what_next) override { deferred.push_back(what_next); }
  void NextPollNotBefore(std::chrono::seconds delay) override { not_before = delay; }
};

}  // namespace quillet::test
