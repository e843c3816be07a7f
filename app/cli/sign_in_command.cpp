/*
 * Runs the OAuth 2.0 sign-in from the command line. The settings are loaded and checked for
 * AUTH=oauth2 first; then a client, a token store and a console of callbacks are handed to SignIn,
 * whose result decides which closing message is printed.
 */
#include "app/cli/sign_in_command.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "app/cli/headless_runner.h"
#include "app/config/oauth2_settings.h"
#include "net/text_encoding.h"

namespace quillet::app {

namespace {

// End of input gives nullopt, which stays distinct from an empty line.
std::optional<std::string> ReadStandardInputLine() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

}  // namespace

int RunSignIn(const SettingsFile& settings, SignInFlow flow) {
  // The last false skips the empty-password check in LoadCheckedSettings, which matters only to a
  // poll cycle.
  std::optional<SettingsValues> values = LoadCheckedSettings(settings, false, false);
  if (!values) return kExitSettings;
  const IniFile ini(settings.FileName());
  if (values->auth != AuthMethod::kOAuth2) {
    std::fprintf(stderr, "quillet: %s: --sign-in needs AUTH=oauth2 in [SERVER]\n",
                 settings.FileName().c_str());
    return kExitSettings;
  }
  OAuth2Client client(ReadOAuth2Settings(ini));
  RefreshTokenStore store(settings.FileName(), settings.Store());
  SignInConsole console;
  console.say = [](const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Piped output is block buffered; without the flush a prompt could stay unseen while read_line
    // waits.
    std::fflush(stdout);
  };
  console.read_line = ReadStandardInputLine;
  console.open_browser = OpenInBrowser;
  try {
    const TokenPlace place = SignIn(flow, client, store, net::ToUtf8(values->user), console);
    if (place == TokenPlace::kKeyring) {
      std::printf("Signed in. The sign-in is kept in the keyring.\n");
    } else {
      std::printf("Signed in. The sign-in is kept in %s, readable by its owner only.\n",
                  settings.FileName().c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quillet: %s\n", error.what());
    return kExitCycleError;
  }
  return kExitDone;
}

}  // namespace quillet::app
