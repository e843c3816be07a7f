// quillet --sign-in [--device | --manual]: the OAuth 2.0 sign-in from a shell.
#pragma once

#include "app/config/settings.h"
#include "app/oauth/sign_in.h"

namespace quillet::app {

// Signs in for the settings file's account and stores the refresh token. Returns 0 when
// signed in, kExitCycleError (1) when the sign-in failed, kExitSettings (78) when the
// settings cannot be used for it (not AUTH=oauth2, no CLIENT_ID, ...). What the user has
// to do goes to standard output, failures to standard error as "quillet: ..." lines.
int RunSignIn(const SettingsFile& settings, SignInFlow flow);

}  // namespace quillet::app
