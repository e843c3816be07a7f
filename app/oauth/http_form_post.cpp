#include "app/oauth/http_form_post.h"

#include <arpa/inet.h>
#include <memory>

#include "app/oauth/curl_handle.h"
#include "net/text_encoding.h"

namespace quillet::app {

namespace {

constexpr size_t kMaxReply = 1 << 20;
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kTotalTimeoutSeconds = 60;

[[noreturn]] void Fail(const std::string& text) {
  throw OAuth2Error(net::FromUtf8(text));
}

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using CurlString = std::unique_ptr<char, decltype(&curl_free)>;

std::string UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  CurlString owned(text, curl_free);
  return owned.get();
}

// The host of url, for messages (a URL may carry more than its host should show).
std::string UrlHost(const std::string& url) {
  UrlHandle parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  return UrlPart(parsed.get(), CURLUPART_HOST);
}

// A name that only looks like an address ("127.0.0.1.example.org") is no loopback.
bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]" || host == "::1") return true;
  in_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 &&
         (ntohl(address.s_addr) >> 24) == 127;
}

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t n = size * count;
  if (body->size() + n > kMaxReply) return 0;  // ends the transfer with an error
  body->append(data, n);
  return n;
}

}  // namespace

void CheckEndpointUrl(const std::string& url) {
  UrlHandle parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    Fail("Not a usable address for the sign-in: \"" + url + "\"");
  const std::string scheme = UrlPart(parsed.get(), CURLUPART_SCHEME);
  if (scheme == "https") return;
  if (scheme == "http" && IsLoopbackHost(UrlPart(parsed.get(), CURLUPART_HOST))) return;
  Fail("The sign-in address must start with https://: \"" + url + "\"");
}

std::string FormEncode(const FormFields& fields) {
  InitCurlOnce();
  std::string out;
  for (const auto& [name, value] : fields) {
    CurlString n(curl_easy_escape(nullptr, name.data(), int(name.size())), curl_free);
    CurlString v(curl_easy_escape(nullptr, value.data(), int(value.size())), curl_free);
    if (!out.empty()) out += '&';
    out += std::string(n.get()) + "=" + v.get();
  }
  return out;
}

FormFields FormDecode(std::string_view text) {
  InitCurlOnce();
  FormFields fields;
  while (!text.empty()) {
    const size_t amp = text.find('&');
    std::string part(text.substr(0, amp));
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    for (char& c : part)
      if (c == '+') c = ' ';
    const size_t eq = part.find('=');
    auto decode = [](const std::string& s) {
      int length = 0;
      CurlString out(curl_easy_unescape(nullptr, s.data(), int(s.size()), &length), curl_free);
      return out ? std::string(out.get(), size_t(length)) : std::string();
    };
    if (part.empty()) continue;
    fields.emplace_back(decode(part.substr(0, eq)),
                        eq == std::string::npos ? std::string() : decode(part.substr(eq + 1)));
  }
  return fields;
}

HttpReply PostForm(const std::string& url, const FormFields& fields) {
  CheckEndpointUrl(url);
  CurlHandle curl = NewVerifiedCurl(kConnectTimeoutSeconds, kTotalTimeoutSeconds);
  if (!curl) Fail("The HTTP library could not start");
  const std::string body = FormEncode(fields);
  HttpReply reply;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
  curl_easy_setopt(c, CURLOPT_USERAGENT, "quillet");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  struct curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  const CURLcode result = curl_easy_perform(c);
  curl_slist_free_all(headers);
  if (result != CURLE_OK) {
    Fail("The sign-in server " + UrlHost(url) + " could not be reached: " +
         (error[0] ? std::string(error) : std::string(curl_easy_strerror(result))));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  // The form may hold a refresh token or a client secret: it goes to the address the user
  // set and to no other.
  if (reply.status >= 300 && reply.status < 400)
    Fail("The sign-in server " + UrlHost(url) + " sent the request to another address (HTTP " +
         std::to_string(reply.status) + "), which Quillet does not follow: check the address "
         "in [OAUTH2]");
  char* type = nullptr;
  if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) reply.content_type = type;
  return reply;
}

}  // namespace quillet::app
