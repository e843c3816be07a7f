// libcurl easy handles for the program's own connections (the sign-in's HTTPS, the
// receipts' SMTP): TLS 1.2 or later, the peer's certificate and host name checked against
// the same trust as the mail connection (the system's roots, or SSL_CERT_FILE when set).
#pragma once

#include <curl/curl.h>

#include <memory>

namespace quillet::app {

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// Once per process, before any other libcurl call.
void InitCurlOnce();

// A new handle set up as above, without signals (it runs beside other threads), with the
// time-outs given in seconds (0: none). Empty when libcurl cannot make one.
CurlHandle NewVerifiedCurl(long connect_timeout_seconds, long total_timeout_seconds);

}  // namespace quillet::app
