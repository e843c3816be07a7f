// The one-shot listener a desktop sign-in redirects the browser to (RFC 8252, section 7.3):
// 127.0.0.1 at a port the system picks, for one request that carries the authorization
// code, checked against the sign-in's state.
#pragma once

#include <string>

#include "app/oauth/http_form_post.h"

namespace quillet::app {

// The code from a redirect's query ("code=...&state=..."), when its state is the expected
// one. Raises OAuth2Error when the state differs (an answer to another sign-in, or forged),
// when the provider sent an error instead (error, error_description) or no code.
std::string CodeFromRedirectQuery(const FormFields& query, const std::string& expected_state);

class LoopbackRedirect {
 public:
  // Raises OAuth2Error when no port can be had.
  LoopbackRedirect();
  ~LoopbackRedirect();
  LoopbackRedirect(const LoopbackRedirect&) = delete;
  LoopbackRedirect& operator=(const LoopbackRedirect&) = delete;

  // "http://127.0.0.1:PORT/"
  std::string RedirectUri() const;
  // Answers requests until one for the redirect path comes, and gives its code (the
  // browser gets a page that says how it went). Other paths (a browser's favicon) get 404
  // and the wait goes on. Raises OAuth2Error as CodeFromRedirectQuery does, and when
  // nothing came within timeout_ms.
  std::string WaitForCode(const std::string& expected_state, int timeout_ms);

 private:
  int listener_ = -1;
  int port_ = 0;
};

}  // namespace quillet::app
