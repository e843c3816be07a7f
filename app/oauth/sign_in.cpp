/*
 * Runs one interactive sign-in by the chosen flow and stores the refresh token it yields. The
 * browser and manual flows make a fresh PKCE pair and state, show the authorize address, take the
 * code from the answer's query and exchange it. The device flow shows a code to enter and polls
 * until the provider grants or refuses. A flow that fails throws before anything is saved, so an
 * earlier token stays in place.
 */
#include "app/oauth/sign_in.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/oauth/loopback_redirect.h"
#include "app/oauth/oauth2_errors.h"
#include "app/oauth/pkce.h"
#include "net/text_encoding.h"

extern char** environ;

namespace quillet::app {

namespace {

// The manual flow's redirect: a loopback address that nothing answers on the machine where
// the browser runs, so the browser stops there and shows the address to copy.
constexpr char kManualRedirect[] = "http://127.0.0.1/quillet-manual";

void Say(SignInConsole& console, const std::string& text) {
  if (console.say) console.say(text);
}

// The check comes before Save, so a grant without a refresh token cannot overwrite a stored one.
// The access token is not stored.
TokenPlace Keep(TokenGrant& grant, RefreshTokenStore& store) {
  if (grant.refresh_token.Empty()) {
    throw OAuth2Error(u"The provider gave no refresh token, so Quillet could not sign in again "
                      u"on its own (for Microsoft and OpenID providers the scope needs "
                      u"offline_access, which an OpenID provider grants with PROMPT=consent)");
  }
  return store.Save(grant.refresh_token);
}

TokenGrant BrowserFlow(OAuth2Client& client, const std::string& login_hint,
                       SignInConsole& console) {
  // Comes first because the port it gets is part of the redirect address in the authorize URL. It
  // has to be listening before the browser is sent off.
  LoopbackRedirect redirect;
  const PkcePair pkce = MakePkcePair();
  const std::string state = RandomUrlSafe(16);
  const std::string url =
      client.AuthorizeUrl(redirect.RedirectUri(), state, pkce.challenge, login_hint);
  // The callbacks are optional, and calling an empty std::function would throw. Without
  // open_browser the user is simply told to open the address.
  const bool opened = console.open_browser && console.open_browser(url);
  Say(console, opened ? "Sign in in the browser window that opened. If none did, open:"
                      : "Open this address in a browser on this computer and sign in:");
  Say(console, "  " + url);
  // A provider that does not know the client or its redirect shows an error page and never
  // comes back: say what to check before the long wait.
  Say(console,
      "If the provider shows an error page instead of its sign-in, check [OAUTH2] CLIENT_ID, "
      "and that the provider lets this client return to http://127.0.0.1 on any port.");
  const std::string code = redirect.WaitForCode(state, console.browser_timeout_ms);
  return client.ExchangeCode(code, pkce.verifier, redirect.RedirectUri());
}

TokenGrant ManualFlow(OAuth2Client& client, const std::string& login_hint,
                      SignInConsole& console) {
  const PkcePair pkce = MakePkcePair();
  const std::string state = RandomUrlSafe(16);
  Say(console, "Open this address in a browser on any computer and sign in:");
  Say(console, "  " + client.AuthorizeUrl(kManualRedirect, state, pkce.challenge, login_hint));
  Say(console,
      "The browser then fails to load a page on 127.0.0.1. Copy the whole address from its "
      "address bar and paste it here:");
  const std::optional<std::string> line = console.read_line ? console.read_line() : std::nullopt;
  if (!line || line->empty()) throw OAuth2Error(u"No address was pasted; nothing was stored");
  const size_t question = line->find('?');
  if (question == std::string::npos)
    throw OAuth2Error(u"The pasted address holds no answer (nothing after \"?\")");
  // Trailing blanks or a carriage return from the paste would otherwise become part of the last
  // value, and a state that ends in one no longer matches.
  std::string query = line->substr(question + 1);
  while (!query.empty() && (query.back() == '\r' || query.back() == ' ')) query.pop_back();
  // A fragment is cut off before decoding: "code=abc&state=xyz#top" leaves "code=abc&state=xyz".
  // Without a "#", find gives npos and substr keeps the whole query.
  const std::string code = CodeFromRedirectQuery(FormDecode(query.substr(0, query.find('#'))), state);
  return client.ExchangeCode(code, pkce.verifier, kManualRedirect);
}

TokenGrant DeviceFlow(OAuth2Client& client, const std::string& login_hint,
                      SignInConsole& console) {
  DeviceAuthorization device = client.StartDeviceAuthorization(login_hint);
  Say(console, "On any device, open " + device.verification_uri + " and enter the code " +
                   device.user_code);
  if (!device.verification_uri_complete.empty())
    Say(console, "(or open " + device.verification_uri_complete + ")");
  Say(console, "Waiting for the sign-in...");
  // The steady clock keeps the deadline right when the system time is changed during the wait.
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(device.expires_in_seconds);
  while (std::chrono::steady_clock::now() < until) {
    // Sleeps before the first poll too, as nobody can have entered the code yet. The interval is
    // read anew each round because PollDeviceToken raises it after slow_down.
    std::this_thread::sleep_for(std::chrono::seconds(device.interval_seconds));
    if (std::optional<TokenGrant> grant = client.PollDeviceToken(device)) return std::move(*grant);
  }
  throw OAuth2Error(u"The code expired before it was entered: run the sign-in again");
}

}  // namespace

TokenPlace SignIn(SignInFlow flow, OAuth2Client& client, RefreshTokenStore& store,
                  const std::string& login_hint, SignInConsole& console) {
  TokenGrant grant;
  switch (flow) {
    case SignInFlow::kBrowser:
      grant = BrowserFlow(client, login_hint, console);
      break;
    case SignInFlow::kManual:
      grant = ManualFlow(client, login_hint, console);
      break;
    case SignInFlow::kDevice:
      grant = DeviceFlow(client, login_hint, console);
      break;
  }
  return Keep(grant, store);
}

bool OpenInBrowser(const std::string& url) {
  std::string program = "xdg-open";
  if (const char* browser = std::getenv("BROWSER"); browser != nullptr && *browser != '\0') {
    program = browser;
    program = program.substr(0, program.find(':'));
  }
  // The address is passed as one argument with no shell between, so the "&" in its query needs no
  // quoting. The const_cast only satisfies the signature; posix_spawnp does not change the
  // strings.
  std::vector<char*> argv = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
    return false;
  // Reaped in the background: xdg-open returns at once, a browser may run for hours.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  // Says that a process was started, not that a page opened, which is why BrowserFlow prints the
  // address either way.
  return true;
}

}  // namespace quillet::app
