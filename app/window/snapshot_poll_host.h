// The window's fields as they were when Start was pressed, for a cycle on the worker
// thread: the cycle reads the copy, and what it asks of the window is handed to callbacks
// that pass it on to the window's own thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "app/cli/headless_runner.h"

namespace quillet::app {

class SnapshotPollHost : public SettingsPollHost {
 public:
  using TextCall = std::function<void(const std::u16string&)>;
  // What the cycle tells of its progress: MessagesFound, MessageStarted, FlightSaved,
  // CertificateRejected and (when set) MessageKeptUnread.
  struct Progress {
    std::function<void(int count)> messages_found;
    std::function<void(int index)> message_started;
    std::function<void()> flight_saved;
    std::function<void(CertificateProblem)> certificate_rejected;
    std::function<void()> message_kept_unread;
  };
  // What the cycle asks of the polling: LoginRefused, CycleDeferred and NextPollNotBefore.
  // They are called on the worker thread, before the cycle's end is handed on.
  struct Pacing {
    std::function<void()> login_refused;
    TextCall deferred;
    std::function<void(std::chrono::seconds)> not_before;
  };
  SnapshotPollHost(SettingsValues values, TextCall set_port, std::function<void()> stop_timer,
                   TextCall show_message, TextCall cycle_failed, Progress progress,
                   Pacing pacing = {})
      : SettingsPollHost(std::move(values), nullptr),
        set_port_(std::move(set_port)),
        stop_timer_(std::move(stop_timer)),
        show_message_(std::move(show_message)),
        cycle_failed_(std::move(cycle_failed)),
        progress_(std::move(progress)),
        pacing_(std::move(pacing)) {}

  void SetPortText(const std::u16string& text) override {
    SettingsPollHost::SetPortText(text);
    set_port_(text);
  }
  void StopTimer() override {
    SettingsPollHost::StopTimer();
    stop_timer_();
  }
  // Returns at once: the box is the window's, the cycle does not wait for it.
  void ShowMessage(const std::u16string& text) override { show_message_(text); }
  void CycleFailed(const std::u16string& error) override { cycle_failed_(error); }
  void MessagesFound(int count) override { progress_.messages_found(count); }
  void MessageStarted(int index) override { progress_.message_started(index); }
  void FlightSaved() override { progress_.flight_saved(); }
  void MessageKeptUnread() override {
    if (progress_.message_kept_unread) progress_.message_kept_unread();
  }
  void CertificateRejected(CertificateProblem problem) override {
    progress_.certificate_rejected(problem);
  }
  // The window stops polling and asks for what the server refused.
  std::u16string LoginRefused() override {
    if (pacing_.login_refused) pacing_.login_refused();
    return Values().auth == AuthMethod::kOAuth2
               ? u"  login refused: polling stopped until you sign in again"
               : u"  login refused: polling stopped until the password is given";
  }
  void CycleDeferred(const std::u16string& what_next) override {
    if (pacing_.deferred) pacing_.deferred(what_next);
  }
  void NextPollNotBefore(std::chrono::seconds delay) override {
    if (pacing_.not_before) pacing_.not_before(delay);
  }

 private:
  TextCall set_port_;
  std::function<void()> stop_timer_;
  TextCall show_message_;
  TextCall cycle_failed_;
  Progress progress_;
  Pacing pacing_;
};

}  // namespace quillet::app
