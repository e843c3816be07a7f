// The program's command line, run as a child process.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/storage/instance_lock.h"
#include "app/version.h"

namespace {

struct Result {
  int exit_code = -1;
  std::string output;  // standard output and standard error together
};

// env: the environment the program runs in, as arguments of env(1).
Result RunQuillet(const std::string& args, const std::string& env = "QT_QPA_PLATFORM=offscreen") {
  std::string command =
      "env " + env + " '" + std::string(QUILLET_EXECUTABLE) + "' " + args + " 2>&1 </dev/null";
  Result result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 512> buffer{};
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    result.output.append(buffer.data(), n);
  int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(CommandLineTest, ExitCodesAndMessages) {
  // Without a display, as on a server or in a cron job.
  const std::string no_display = "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";
  struct Case {
    const char* args;
    int exit_code;
    const char* output;
    std::string env = "QT_QPA_PLATFORM=offscreen";
  };
  const std::string version = std::string("quillet ") + quillet::app::kVersion + "\n";
  const Case cases[] = {
      {"--help", 0, "Usage: quillet [--settings FILE]"},
      {"--version", 0, version.c_str()},
      {"--settings", 64, "--settings needs a file name"},
      {"--once --headless", 64, "exclude each other"},
      {"--no-such-option", 64, "quillet: unknown option --no-such-option; see quillet --help\n"},
      {"--once --kep", 64,
       "quillet: unknown option --kep; did you mean --keep? see quillet --help"},
      {"--setings x", 64, "quillet: unknown option --setings; did you mean --settings?",
       no_display},
      {"extra", 64, "quillet: unknown argument extra; see quillet --help"},
      {"--once --quiet", 64, "quillet: --quiet goes with --headless"},
      {"--keep", 64, "quillet: --keep, --dry-run and --verbose go with --once or --headless"},
      {"--once --keep --dry-run", 64, "quillet: --keep and --dry-run exclude each other"},
      {"--once -platform offscreen", 64,
       "quillet: the toolkit's -platform applies to the window only"},
      {"", 69,
       "quillet: no display to show the window on (DISPLAY is not set); run without a "
       "window with --once or --headless",
       no_display},
  };
  for (const Case& c : cases) {
    Result r = RunQuillet(c.args, c.env);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.output), std::string::npos) << c.args << "\n" << r.output;
    // A mistyped argument gets one line, not the whole help.
    if (c.exit_code == 64) {
      EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 1) << c.args;
    }
  }
}

// An unattended run refuses a password that other users can read, and says how to fix it.
TEST(CommandLineTest, APasswordOthersCanReadIsRefusedUntilTheFileIsPrivate) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("open_pwd_" + std::to_string(::getpid()) + ".INI");
  std::ofstream(file) << "[SERVER]\nHOST=127.0.0.1\nPORT=1\nUSER=u\nPWD=secret\n"
                      << "[OPTIONS]\nATTACHMENTS=" << file.string() << ".files\n";
  std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_read);
  Result r = RunQuillet("--once --settings '" + file.string() + "'");
  EXPECT_EQ(r.exit_code, 78) << r.output;
  EXPECT_NE(r.output.find("quillet: " + file.string() +
                          " holds a password (PWD) that other users can read; make it private "
                          "with: chmod 600 " +
                          file.string()),
            std::string::npos)
      << r.output;
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".files"));

  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  r = RunQuillet("--once --settings '" + file.string() + "'");
  EXPECT_EQ(r.exit_code, 1) << r.output;  // on to the cycle, which finds no server
  std::filesystem::remove_all(file.string() + ".files");
  std::filesystem::remove(file);
}

// A cron job or a service must not run on with defaults after a typo: each mistake gives
// exit 78 (or a warning naming the key that was meant) and one "quillet: " line.
TEST(CommandLineTest, UnattendedRunsReadTheSettingsStrictly) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("strict_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "q.INI").string();
  const std::string good_options = "[OPTIONS]\nATTACHMENTS=" + (dir / "files").string() + "\n";
  const std::string account = "USER=u\nPWD=p\nSECURITY=none\n";
  const struct {
    const char* name;
    std::string settings;  // empty: no file at all
    const char* mode;
    int exit_code;
    std::string output;
  } cases[] = {
      {"missing file", "", "--once", 78,
       "quillet: " + file + ": cannot be read (No such file or directory)"},
      {"misspelt key", "[SERVER]\nHSOT=127.0.0.1\nPORT=1\n" + account + good_options, "--once", 78,
       "quillet: warning: " + file + ": unknown key HSOT in [SERVER]; did you mean HOST?"},
      {"misspelt section",
       "[SEVER]\nHOST=x\n[SERVER]\nHOST=127.0.0.1\nPORT=1\n" + account + good_options, "--once",
       1, "quillet: warning: " + file + ": unknown section [SEVER]; did you mean [SERVER]?"},
      // The flights would go to a folder nobody chose, and their mail would be deleted.
      {"misspelt options section",
       "[SERVER]\nHOST=127.0.0.1\nPORT=1\n" + account + "[OPTION]\nATTACHMENTS=" +
           (dir / "files").string() + "\n",
       "--once", 78,
       "quillet: " + file +
           ": ATTACHMENTS is not set in [OPTIONS] ([OPTION] looks like a misspelt [OPTIONS]); "
           "set it to the folder for the flight files"},
      {"no folder", "[SERVER]\nHOST=127.0.0.1\nPORT=1\n" + account, "--headless", 78,
       "quillet: " + file + ": ATTACHMENTS is not set in [OPTIONS]; set it to the folder"},
      {"no password", "[SERVER]\nHOST=127.0.0.1\nPORT=1\nUSER=u\n" + good_options, "--once", 78,
       "quillet: " + file +
           ": no password: store one with the window, or set PWD in a file only you can read"},
      {"token in the clear",
       "[SERVER]\nHOST=127.0.0.1\nPORT=1\nUSER=u\nAUTH=oauth2\nSSL=0\n[OAUTH2]\n"
       "PROVIDER=google\nCLIENT_ID=c\n" + good_options,
       "--once", 78,
       "quillet: " + file + ": AUTH=oauth2 with SECURITY=none would send the access token in "
       "the clear; use SECURITY=tls or starttls"},
      {"port with a letter", "[SERVER]\nHOST=127.0.0.1\nPORT=48845x\n" + good_options, "--once", 78,
       "quillet: " + file + ": PORT=48845x is not a port number from 1 to 65535"},
      {"port too large", "[SERVER]\nHOST=127.0.0.1\nPORT=70000\n" + good_options, "--once", 78,
       "PORT=70000 is not a port number"},
      {"port zero", "[SERVER]\nHOST=127.0.0.1\nPORT=0\n" + good_options, "--once", 78,
       "PORT=0 is not a port number"},
      {"empty folder", "[SERVER]\nHOST=127.0.0.1\nPORT=1\n[OPTIONS]\nATTACHMENTS=\n", "--once", 78,
       "ATTACHMENTS is empty"},
      {"no interval", "[SERVER]\nHOST=127.0.0.1\nPORT=1\n" + good_options + "POLLINTERVAL=0\n",
       "--headless", 78, "POLLINTERVAL=0 is not a positive number of seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file);
    std::filesystem::remove_all(dir / "files");
    if (!c.settings.empty()) {
      std::ofstream(file) << c.settings;
      std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write);
    }
    const Result r = RunQuillet(std::string(c.mode) + " --settings '" + file + "'");
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
    if (c.exit_code == 78) {
      EXPECT_FALSE(std::filesystem::exists(dir / "files"));
    }
  }
  // The section the window keeps its place in is known, though only the window reads it.
  std::ofstream(file) << "[SERVER]\nHOST=127.0.0.1\nPORT=1\n" + account + good_options +
                             "[WINDOW]\nLEFT=10\nTOP=20\nWIDTH=560\nHEIGHT=520\n";
  const Result r = RunQuillet("--once --settings '" + file + "'");
  EXPECT_EQ(r.output.find("warning"), std::string::npos) << r.output;
  std::filesystem::remove_all(dir);
}

// A second Quillet on one settings file says which one runs and ends with 73 before it
// touches the mailbox; a dry run changes nothing and may run beside it.
TEST(CommandLineTest, ASecondCopyOnOneSettingsFileEndsWith73) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("quillet_second_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "quillet.INI").string();
  // Port 1 on the loopback: a copy that got past the lock would fail to connect (1).
  std::ofstream(file) << "[SERVER]\nHOST=127.0.0.1\nPORT=1\nUSER=u\nPWD=p\nSECURITY=none\n"
                         "[OPTIONS]\nATTACHMENTS=" + (dir / "files").string() + "\n";
  std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
  {
    const quillet::app::InstanceLock first(file);
    for (const char* mode : {"--once", "--headless"}) {
      SCOPED_TRACE(mode);
      const Result r = RunQuillet(std::string(mode) + " --settings '" + file + "'");
      EXPECT_EQ(r.exit_code, 73) << r.output;
      EXPECT_EQ(r.output, "quillet: another Quillet (process " + std::to_string(::getpid()) +
                              ") is running with the settings file " + file + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "files")) << "nothing was touched";
    const Result dry = RunQuillet("--once --dry-run --settings '" + file + "'");
    EXPECT_NE(dry.exit_code, 73) << dry.output;
  }
  const Result alone = RunQuillet("--once --settings '" + file + "'");
  EXPECT_EQ(alone.exit_code, 1) << alone.output;
  std::filesystem::remove_all(dir);
}

}  // namespace

// The modes without a window start without Qt's widget and GUI libraries (the window is a
// module loaded only in window mode); the window mode, here failing to find its platform,
// loads them, which shows that the dynamic loader's report sees them.
TEST(CommandLineTest, OnlyTheWindowLoadsQtsWidgetAndGuiLibraries) {
  const std::string missing = " --settings /nonexistent/quillet.INI";
  for (const std::string& args :
       std::vector<std::string>{"--version", "--help", "--once" + missing, "--headless" + missing,
                                "--sign-in" + missing}) {
    SCOPED_TRACE(args);
    const Result result = RunQuillet(args, "LD_DEBUG=libs");
    EXPECT_NE(result.output.find("libc.so"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("libQt6Widgets"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("libQt6Gui"), std::string::npos) << result.output;
  }
  const Result window = RunQuillet("-platform no-such-platform", "LD_DEBUG=libs");
  EXPECT_NE(window.output.find("libQt6Widgets"), std::string::npos) << window.output;
}
