#include "app/oauth/curl_handle.h"

#include <cstdlib>
#include <mutex>

namespace quillet::app {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlHandle NewVerifiedCurl(long connect_timeout_seconds, long total_timeout_seconds) {
  InitCurlOnce();
  CurlHandle curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return curl;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, total_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  // The mail connection trusts SSL_CERT_FILE through OpenSSL; curl has a bundle of its own
  // unless it is told.
  if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle != nullptr && *bundle != '\0')
    curl_easy_setopt(c, CURLOPT_CAINFO, bundle);
  return curl;
}

}  // namespace quillet::app
