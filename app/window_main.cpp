// The window module's entry: what the program runs in window mode, once it has loaded the
// module (see app/window/window_module.h).
#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/config/app_paths.h"
#include "app/config/credential_store.h"
#include "app/config/settings.h"
#include "app/cycle/poll_cycle.h"
#include "app/storage/instance_lock.h"
#include "app/window/instance_beacon.h"
#include "app/window/main_window.h"
#include "app/window/window_module.h"
#include "mime/startup.h"

namespace {

namespace app = quillet::app;

constexpr int kExitUsage = 64;
constexpr int kExitRunning = 73;  // another Quillet runs with the same settings file

app::SettingsLocation LocationFor(const char* settings_file) {
  const std::string exe = app::ExecutablePath();
  return settings_file ? app::ExplicitSettingsLocation(settings_file, exe)
                       : app::ResolveSettingsLocation(exe);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int QuilletRunWindow(
    const QuilletWindowStart* start) {
  // The module has registries of its own, filled as the program fills its.
  quillet::mime::InitializeQuillet();
  int toolkit_argc = start->argc;
  QApplication application(toolkit_argc, start->argv);
  QApplication::setApplicationName("quillet");
  QApplication::setApplicationDisplayName("Quillet");
  QApplication::setApplicationVersion(start->version);
  // Wayland desktops find the taskbar icon through the desktop entry of this name.
  QApplication::setDesktopFileName("quillet");
  // QApplication takes out the arguments it knows; anything left is unknown to everyone.
  if (toolkit_argc > 1) {
    // One line, as for any usage error.
    std::fprintf(stderr, "quillet: unknown argument %s; see quillet --help\n", start->argv[1]);
    return kExitUsage;
  }
  const app::SettingsLocation location = LocationFor(start->settings_file);
  // The lock sits beside the settings: an installed copy's folder may not be there yet.
  if (location.create_folder_on_save) {
    std::error_code ec;
    std::filesystem::create_directories(
        std::filesystem::path(location.settings_file).parent_path(), ec);
  }
  const app::InstanceLock lock(location.settings_file);
  if (lock.InUse()) {
    const QString running = "Quillet is already running with the settings file " +
                            QString::fromStdString(location.settings_file);
    if (app::InstanceBeacon::AskToShow(location.settings_file)) {
      std::fprintf(stderr, "quillet: %s; its window is brought to the front\n",
                   running.toUtf8().constData());
      return kExitRunning;
    }
    // Said where the user looks, and on standard error for a start from a terminal.
    const QString text =
        running + ",\nwithout a window (as a service, or with --headless or --once).";
    std::fprintf(stderr, "quillet: %s\n", text.toUtf8().replace('\n', ' ').constData());
    QMessageBox::information(nullptr, "Quillet", text);
    return kExitRunning;
  }
  app::MainWindow window(
      app::SettingsFile(location, app::DefaultCredentialStore()),
      std::make_unique<app::PollCycle>(app::ExecutablePath()));
  const app::InstanceBeacon beacon(location.settings_file, [&window] { window.BringToFront(); });
  window.show();
  return application.exec();
}
