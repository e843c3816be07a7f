// The window's fields as they were when Start was pressed, for a cycle on the worker
// thread: the cycle reads the copy, and what it asks of the window is handed to callbacks
// that pass it on to the window's own thread.
#pragma once

#include <functional>
#include <string>

#include "app/headless_runner.h"

namespace quillet::app {

class SnapshotPollHost : public SettingsPollHost {
 public:
  using TextCall = std::function<void(const std::u16string&)>;
  // What the cycle tells of its progress: MessagesFound, MessageStarted, FlightSaved and
  // CertificateRejected.
  struct Progress {
    std::function<void(int count)> messages_found;
    std::function<void(int index)> message_started;
    std::function<void()> flight_saved;
    std::function<void(CertificateProblem)> certificate_rejected;
  };
  SnapshotPollHost(SettingsValues values, TextCall set_port, std::function<void()> stop_timer,
                   TextCall show_message, TextCall cycle_failed, Progress progress)
      : SettingsPollHost(std::move(values), nullptr),
        set_port_(std::move(set_port)),
        stop_timer_(std::move(stop_timer)),
        show_message_(std::move(show_message)),
        cycle_failed_(std::move(cycle_failed)),
        progress_(std::move(progress)) {}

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
  void CertificateRejected(CertificateProblem problem) override {
    progress_.certificate_rejected(problem);
  }

 private:
  TextCall set_port_;
  std::function<void()> stop_timer_;
  TextCall show_message_;
  TextCall cycle_failed_;
  Progress progress_;
};

}  // namespace quillet::app
