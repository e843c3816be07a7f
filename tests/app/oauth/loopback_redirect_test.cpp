// The sign-in's one-time listener and the answer it takes from the browser.
#include "app/oauth/loopback_redirect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/oauth/oauth2_errors.h"
#include "net/text_encoding.h"
#include "tests/support/raised_message.h"

namespace quillet::app {
namespace {

TEST(RedirectAnswer, OnlyTheExpectedStateWithACodeCounts) {
  EXPECT_EQ(CodeFromRedirectQuery({{"code", "c1"}, {"state", "s1"}}, "s1"), "c1");
  struct Case {
    FormFields query;
    const char* message;
  } cases[] = {
      {{{"code", "c1"}, {"state", "other"}}, "(its state differs)"},
      {{{"code", "c1"}}, "(its state differs)"},
      {{{"state", "s1"}}, "holds no authorization code"},
      // The provider's words reach a terminal: no escape sequence gets through.
      {{{"state", "s1"}, {"error", "access_denied"}, {"error_description", "no\x1b[2Jway"}},
       "The sign-in was refused: access_denied (no [2Jway)"},
  };
  for (const Case& c : cases) {
    const std::u16string message =
        test::RaisedMessage<OAuth2Error>([&] { CodeFromRedirectQuery(c.query, "s1"); });
    EXPECT_NE(message.find(net::FromUtf8(c.message)), std::u16string::npos)
        << net::ToUtf8(message);
  }
}

// What a browser sends: a request for another path first (a favicon), then the redirect.
std::string Request(uint16_t port, const std::string& target) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "";
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), 0);
  std::string reply;
  char buffer[512];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    reply.append(buffer, size_t(n));
  ::close(fd);
  return reply;
}

TEST(LoopbackRedirect, TheRedirectsCodeComesBackAndOtherPathsAreNotFound) {
  LoopbackRedirect redirect;
  const std::string uri = redirect.RedirectUri();
  ASSERT_TRUE(uri.starts_with("http://127.0.0.1:")) << uri;
  const uint16_t port = uint16_t(std::stoi(uri.substr(17)));
  std::string favicon, answer;
  std::thread browser([&] {
    favicon = Request(port, "/favicon.ico");
    answer = Request(port, "/?code=the%2Bcode&state=s1");
  });
  EXPECT_EQ(redirect.WaitForCode("s1", 5000), "the+code");
  browser.join();
  EXPECT_TRUE(favicon.starts_with("HTTP/1.1 404")) << favicon;
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_NE(answer.find("Quillet is signed in"), std::string::npos);
}

// The local address of the socket listening on port, as the kernel lists it
// (/proc/net/tcp: "0100007F" is 127.0.0.1, "00000000" every interface); empty if none.
std::string ListeningAddress(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", unsigned(port));
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.ends_with(wanted)) return local.substr(0, local.find(':'));
  }
  return "";
}

// The code comes back to this machine only: nothing on the network can hand in an answer.
TEST(LoopbackRedirect, ListensOnTheLoopbackInterfaceOnly) {
  LoopbackRedirect redirect;
  const uint16_t port = uint16_t(std::stoi(redirect.RedirectUri().substr(17)));
  EXPECT_EQ(ListeningAddress(port), "0100007F");
}

TEST(LoopbackRedirect, NoAnswerInTimeIsAnError) {
  LoopbackRedirect redirect;
  EXPECT_NE(test::RaisedMessage<OAuth2Error>([&] { redirect.WaitForCode("s", 100); })
                .find(u"No answer from the browser in time"),
            std::u16string::npos);
}

}  // namespace
}  // namespace quillet::app
