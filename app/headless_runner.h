// Running the poll cycle without a window: once (--once) or at the settings' poll interval
// until SIGINT or SIGTERM (--headless). The fields come from the settings file; nothing is
// written back to it.
#pragma once

#include <cstdio>
#include <string>

#include "app/poll_cycle.h"
#include "app/settings.h"

namespace quillet {

// Exit codes of --once.
inline constexpr int kExitDone = 0;
inline constexpr int kExitCycleError = 1;
inline constexpr int kExitNoFolder = 2;
inline constexpr int kExitLogFailed = 3;
// The settings file could not be read.
inline constexpr int kExitSettings = 78;

// The window's fields as the settings give them. Stopping the timer is remembered, and a
// message box becomes a line on the error stream.
class TSettingsPollHost : public IPollHost {
 public:
  TSettingsPollHost(TSettingsValues AValues, std::FILE* AMessages);

  std::u16string HostText() const override { return FValues.Host; }
  std::u16string UserText() const override { return FValues.User; }
  std::u16string PasswordText() const override { return FValues.Password; }
  std::u16string PortText() const override { return FValues.Port; }
  void SetPortText(const std::u16string& text) override { FValues.Port = text; }
  std::u16string FolderText() const override { return FValues.Folder; }
  bool SSLChecked() const override { return FValues.SSL; }
  void StopTimer() override { FStopped = true; }
  void ShowMessage(const std::u16string& text) override;

  bool Stopped() const { return FStopped; }
  const TSettingsValues& Values() const { return FValues; }

 private:
  TSettingsValues FValues;
  std::FILE* FMessages;
  bool FStopped = false;
};

// The exit code for how a cycle ended.
int ExitCodeFor(TPollOutcome AOutcome);

// One cycle; returns its exit code. Settings errors go to stderr (kExitSettings). A session
// that the cycle left open after an error is signed off before returning, since no later
// cycle will.
int RunOnce(const TSettingsFile& ASettings, const std::string& AExecutablePath);

// Cycles at the poll interval (the first at once) until SIGINT or SIGTERM; a signal that
// arrives during a cycle ends polling once that cycle is over. Each log entry is echoed to
// standard output. Returns 0 after a signal, kExitNoFolder when a cycle stopped polling
// because the attachment folder could not be made. A session left open is signed off at
// the end, as with RunOnce.
int RunHeadless(const TSettingsFile& ASettings, const std::string& AExecutablePath);

}  // namespace quillet
