// The one kind of HTTP request OAuth 2.0 needs from a client: a form POSTed to an endpoint
// of the provider, with a JSON reply. Through libcurl, with TLS verified against the same
// trust as the mail connection: the system's roots, or SSL_CERT_FILE when it is set.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/oauth/oauth2_errors.h"

namespace quillet::app {

using FormFields = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  long status = 0;
  std::string content_type;
  std::string body;
};

// Raises OAuth2Error unless url is https, or http to a loopback address (127.0.0.0/8, ::1,
// localhost), which never leaves the machine.
void CheckEndpointUrl(const std::string& url);

// POSTs fields (form-encoded) to url. A reply is cut off at 1 MB. Raises OAuth2Error for a
// refused URL, for a redirect (never followed), and when no HTTP reply came (name not found,
// refused connection, certificate not trusted, time-out); an HTTP error status is a reply.
HttpReply PostForm(const std::string& url, const FormFields& fields);

// application/x-www-form-urlencoded, for a POST body or a query string.
std::string FormEncode(const FormFields& fields);
// The fields of a query string or form body ("+" is a blank, %XX a byte).
FormFields FormDecode(std::string_view text);

}  // namespace quillet::app
