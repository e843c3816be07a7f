// Signing in to the mail provider with OAuth 2.0, once, so that later cycles can renew their
// access tokens on their own: in the system browser with a loopback redirect (a desktop), with
// a code entered on another device (a server without a browser), or by pasting the address
// the browser was sent back to (providers that refuse the device grant for mail, such as
// Google). The refresh token goes where the password would go.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/oauth/oauth2_client.h"
#include "app/oauth/refresh_token_store.h"

namespace quillet::app {

enum class SignInFlow { kBrowser, kDevice, kManual };

// What a sign-in needs from whoever runs it.
struct SignInConsole {
  // What the user has to do, a line at a time.
  std::function<void(const std::string& line)> say;
  // The manual flow's pasted address; nothing at the end of input.
  std::function<std::optional<std::string>()> read_line;
  // Opens the address in a browser; false when none could be started (the address is shown
  // anyway).
  std::function<bool(const std::string& url)> open_browser;
  int browser_timeout_ms = 5 * 60 * 1000;
};

// Runs the sign-in and stores the refresh token; returns where it went. login_hint (the
// mailbox user) preselects the account. Raises OAuth2Error (the sign-in failed or was
// declined, the provider gave no refresh token) and IniFileError.
TokenPlace SignIn(SignInFlow flow, OAuth2Client& client, RefreshTokenStore& store,
                  const std::string& login_hint, SignInConsole& console);

// Starts $BROWSER (its first ":"-separated entry) or xdg-open with url as its one argument,
// without a shell; false when it could not be started.
bool OpenInBrowser(const std::string& url);

}  // namespace quillet::app
