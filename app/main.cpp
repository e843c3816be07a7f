// Program entry: the window by default; --once and --headless run the poll cycle without one.
#include <QApplication>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_paths.h"
#include "app/credential_store.h"
#include "app/form_main.h"
#include "app/headless_runner.h"
#include "app/poll_cycle.h"
#include "app/settings.h"
#include "message/startup.h"

namespace {

constexpr const char* kUsage =
    "Usage: quillet [--settings FILE] [--once | --headless]\n"
    "Collects flight-log attachments from a POP3 mailbox.\n"
    "\n"
    "  --settings FILE  use FILE as the settings file instead of the default one\n"
    "  --once           run one poll cycle without a window and exit: 0 done, 1 an error\n"
    "                   was logged, 2 no attachment folder, 3 no activity log\n"
    "  --headless       poll at the configured interval without a window until stopped\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Other arguments are passed on to the Qt toolkit (for example -platform offscreen).\n";

constexpr const char* kVersion = "0.1.0";

constexpr int kExitUsage = 64;

enum class TRunMode { rmWindow, rmOnce, rmHeadless };

struct TCommandLine {
  TRunMode Mode = TRunMode::rmWindow;
  std::optional<std::string> SettingsFile;
  bool Help = false;
  bool Version = false;
  std::vector<char*> ToolkitArgs;  // argv[0] and whatever is not ours, for QApplication
  std::string Error;
};

TCommandLine ParseCommandLine(int argc, char** argv) {
  TCommandLine line;
  line.ToolkitArgs.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      line.Help = true;
    } else if (arg == "--version") {
      line.Version = true;
    } else if (arg == "--once" || arg == "--headless") {
      TRunMode mode = arg == "--once" ? TRunMode::rmOnce : TRunMode::rmHeadless;
      if (line.Mode != TRunMode::rmWindow && line.Mode != mode)
        line.Error = "--once and --headless exclude each other";
      line.Mode = mode;
    } else if (arg == "--settings") {
      if (i + 1 >= argc) {
        line.Error = "--settings needs a file name";
      } else {
        line.SettingsFile = argv[++i];
      }
    } else if (arg.starts_with("--settings=")) {
      line.SettingsFile = arg.substr(std::strlen("--settings="));
    } else {
      line.ToolkitArgs.push_back(argv[i]);
    }
  }
  if (line.SettingsFile && line.SettingsFile->empty()) line.Error = "--settings needs a file name";
  return line;
}

quillet::TSettingsLocation SettingsLocationFor(const TCommandLine& line) {
  const std::string exe = quillet::ExecutablePath();
  return line.SettingsFile ? quillet::ExplicitSettingsLocation(*line.SettingsFile, exe)
                           : quillet::ResolveSettingsLocation(exe);
}

quillet::TSettingsFile SettingsFor(const quillet::TSettingsLocation& location) {
  return quillet::TSettingsFile(location, quillet::DefaultCredentialStore());
}

// Runs one poll cycle without a window; the exit code tells how it ended.
int RunOnce(const quillet::TSettingsLocation& location) {
  return quillet::RunOnce(SettingsFor(location), quillet::ExecutablePath());
}

// Polls until SIGINT or SIGTERM, echoing the log to standard output.
int RunHeadless(const quillet::TSettingsLocation& location) {
  return quillet::RunHeadless(SettingsFor(location), quillet::ExecutablePath());
}

int RunWindow(const quillet::TSettingsLocation& location, std::vector<char*> toolkitArgs) {
  int toolkitArgc = int(toolkitArgs.size());
  toolkitArgs.push_back(nullptr);
  QApplication app(toolkitArgc, toolkitArgs.data());
  QApplication::setApplicationName("quillet");
  QApplication::setApplicationDisplayName("Quillet");
  QApplication::setApplicationVersion(kVersion);
  // QApplication takes out the arguments it knows; anything left is unknown to everyone.
  if (toolkitArgc > 1) {
    std::fprintf(stderr, "quillet: unknown argument %s\n%s", toolkitArgs[1], kUsage);
    return kExitUsage;
  }
  auto cycle = std::make_unique<quillet::TPollCycle>(quillet::ExecutablePath());
  quillet::TFormMain window(SettingsFor(location), std::move(cycle));
  window.show();
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  TCommandLine line = ParseCommandLine(argc, argv);
  if (!line.Error.empty()) {
    std::fprintf(stderr, "quillet: %s\n%s", line.Error.c_str(), kUsage);
    return kExitUsage;
  }
  if (line.Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (line.Version) {
    std::printf("quillet %s\n", kVersion);
    return 0;
  }
  // The decoder and coder registries, before any mail is read.
  quillet::InitializeQuillet();
  const quillet::TSettingsLocation location = SettingsLocationFor(line);
  switch (line.Mode) {
    case TRunMode::rmOnce:
      return RunOnce(location);
    case TRunMode::rmHeadless:
      return RunHeadless(location);
    case TRunMode::rmWindow:
      break;
  }
  return RunWindow(location, std::move(line.ToolkitArgs));
}
