#include "app/oauth/loopback_redirect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "net/text_encoding.h"

namespace quillet::app {

namespace {

constexpr size_t kMaxRequest = 16 * 1024;
constexpr int kRequestTimeoutMs = 10000;

std::string Field(const FormFields& fields, const std::string& name) {
  for (const auto& [key, value] : fields)
    if (key == name) return value;
  return {};
}

[[noreturn]] void Fail(const std::string& text) {
  throw OAuth2Error(net::FromUtf8(text));
}

// Reads the request head (up to the blank line) from a connected browser.
std::string ReadRequestHead(int fd) {
  std::string head;
  char buffer[2048];
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequest) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, size_t(n));
  }
  return head;
}

void Answer(int fd, const char* status, const std::string& text) {
  const std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quillet"
      "</title></head><body><p>" +
      text + "</p></body></html>";
  const std::string reply = std::string("HTTP/1.1 ") + status +
                            "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                            std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
  size_t sent = 0;
  while (sent < reply.size()) {
    const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += size_t(n);
  }
}

}  // namespace

std::string CodeFromRedirectQuery(const FormFields& query, const std::string& expected_state) {
  // The state is checked first: an answer to another sign-in says nothing about this one.
  if (Field(query, "state") != expected_state)
    Fail(
        "The sign-in answer does not belong to this sign-in (its state differs); nothing was "
        "stored");
  const std::string error = Field(query, "error");
  if (!error.empty()) {
    const std::string description = Field(query, "error_description");
    Fail("The sign-in was refused: " + ProviderText(error) +
         (description.empty() ? "" : " (" + ProviderText(description) + ")"));
  }
  std::string code = Field(query, "code");
  if (code.empty()) Fail("The sign-in answer holds no authorization code");
  return code;
}

LoopbackRedirect::LoopbackRedirect() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) Fail(std::string("No socket for the sign-in: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 4) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(listener_);
    Fail(std::string("No local port for the sign-in: ") + std::strerror(error));
  }
  port_ = ntohs(address.sin_port);
}

LoopbackRedirect::~LoopbackRedirect() {
  if (listener_ >= 0) ::close(listener_);
}

std::string LoopbackRedirect::RedirectUri() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string LoopbackRedirect::WaitForCode(const std::string& expected_state, int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{listener_, POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&p, 1, int(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) Fail("No answer from the browser in time; run the sign-in again");
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const std::string head = ReadRequestHead(fd);
    // "GET /?code=...&state=... HTTP/1.1"
    const size_t space = head.find(' ');
    const size_t end = head.find(' ', space + 1);
    const std::string target = space == std::string::npos || end == std::string::npos
                                   ? std::string()
                                   : head.substr(space + 1, end - space - 1);
    const size_t question = target.find('?');
    const std::string path = target.substr(0, question);
    if (!head.starts_with("GET ") || path != "/") {
      Answer(fd, "404 Not Found", "Not found.");
      ::close(fd);
      continue;
    }
    const FormFields query =
        FormDecode(question == std::string::npos ? std::string() : target.substr(question + 1));
    try {
      std::string code = CodeFromRedirectQuery(query, expected_state);
      Answer(fd, "200 OK", "Quillet is signed in. You can close this page.");
      ::close(fd);
      return code;
    } catch (const OAuth2Error& error) {
      Answer(fd, "400 Bad Request", "Quillet was not signed in: see the program's message.");
      ::close(fd);
      throw;
    }
  }
}

}  // namespace quillet::app
