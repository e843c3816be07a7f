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
#include "app/settings.h"

namespace {

constexpr const char* kUsage =
    "Usage: quillet [--settings FILE] [--once | --headless]\n"
    "Collects flight-log attachments from a POP3 mailbox.\n"
    "\n"
    "  --settings FILE  use FILE as the settings file instead of the default one\n"
    "  --once           run one poll cycle without a window and exit\n"
    "  --headless       poll at the configured interval without a window until stopped\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Other arguments are passed on to the Qt toolkit (for example -platform offscreen).\n";

constexpr const char* kVersion = "0.1.0";

// Exit code when a requested mode cannot run in this build.
constexpr int kExitUnavailable = 69;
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

// Runs one poll cycle without a window. Not available until the poll cycle is built in.
int RunOnce(const quillet::TSettingsLocation& /*location*/) {
  std::fputs("quillet: --once is not available yet: this build has no poll cycle\n", stderr);
  return kExitUnavailable;
}

// Polls until SIGINT or SIGTERM. Not available until the poll cycle is built in.
int RunHeadless(const quillet::TSettingsLocation& /*location*/) {
  std::fputs("quillet: --headless is not available yet: this build has no poll cycle\n", stderr);
  return kExitUnavailable;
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
  // The poll cycle is plugged in here once it exists; until then Start and the timer run
  // without one.
  std::unique_ptr<quillet::IPollCycle> cycle;
  quillet::TFormMain window(quillet::TSettingsFile(location, quillet::DefaultCredentialStore()),
                            std::move(cycle));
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
