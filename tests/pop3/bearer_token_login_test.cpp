// Logging in with an OAuth 2.0 access token (XOAUTH2, OAUTHBEARER) against a scripted peer:
// the exact exchange, the server's error challenge, and no token in what --verbose shows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mime/startup.h"
#include "pop3/bearer_token_mechanisms.h"
#include "pop3/pop3_client.h"
#include "tests/support/raised_message.h"
#include "tests/support/scripted_peer.h"

namespace quillet::pop3 {
namespace {

using test::RaisedMessage;
using test::ScriptedPeer;

// Lines marked S: are sent by the peer and lines marked C: are what the client has to send, in
// this order. The list names both token mechanisms, so a script that starts with it leaves the
// choice to what the client was given.
constexpr char kOpenWithSasl[] =
    "S: +OK POP3 ready\n"
    "C: CAPA\n"
    "S: +OK\n"
    "S: USER\n"
    "S: SASL PLAIN XOAUTH2 OAUTHBEARER\n"
    "S: .\n";
// base64 of {"status":"invalid_token","schemes":"bearer"}
constexpr char kErrorChallenge[] =
    "S: + eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NoZW1lcyI6ImJlYXJlciJ9\n";

// The peer is started before the client is set up, because the client's port comes from
// peer.Port(). The on_exchange callback captures this, so a session has to stay where it was
// built; the tests keep each one as a local.
struct TokenSession {
  TokenSession(const std::string& script, std::unique_ptr<BearerTokenMechanism> use) {
    mime::InitializeQuillet();
    peer.Transcript(script);
    peer.Close();
    peer.Start();
    client.SetHost(u"127.0.0.1");
    client.SetPort(peer.Port());
    client.SetUsername(u"pilot");
    client.SetReadTimeout(5000);
    client.SetAuthType(Pop3AuthenticationType::kSasl);
    // Taken before the move below empties use. The client's list then owns the mechanism, and this
    // pointer only looks at it.
    mechanism = use.get();
    client.SASLMechanisms().push_back(std::move(use));
    client.on_exchange = [this](const std::u16string& line) { shown.push_back(line); };
  }
  // "ya29" begins the token that both factories below use, so one search serves either mechanism.
  // A different token there needs a different text here.
  bool ShownTextHoldsToken() const {
    for (const std::u16string& line : shown)
      if (line.find(u"ya29") != std::u16string::npos) return true;
    return false;
  }

  ScriptedPeer peer;
  Pop3Client client;
  BearerTokenMechanism* mechanism = nullptr;
  std::vector<std::u16string> shown;
};

std::unique_ptr<BearerTokenMechanism> XOAuth2(const char16_t* user = u"pilot") {
  return std::make_unique<XOAuth2Mechanism>(user, net::SecretText(u"ya29.tok"));
}

// 995 goes into the answer as port=995, whatever port the peer listens on, so the expected base64
// is the same in each run.
std::unique_ptr<BearerTokenMechanism> OAuthBearer(const char16_t* user) {
  return std::make_unique<OAuthBearerMechanism>(user, net::SecretText(u"ya29.tok"), 995);
}

// One mechanism and the exchange expected of it after the opening.
struct Case {
  const char* name;
  std::unique_ptr<BearerTokenMechanism> mechanism;
  const char* exchange;
};

// The user held by the mechanism is the one sent: the client is set to pilot, yet the OAUTHBEARER
// answer carries pi,lot= with its comma as =2C and its equals sign as =3D.
TEST(BearerTokenLogin, TheAnswerFollowsTheServersEmptyChallenge) {
  Case cases[] = {
      {"XOAUTH2: user=pilot^Aauth=Bearer ya29.tok^A^A", XOAuth2(),
       "C: AUTH XOAUTH2\nS: + \nC: dXNlcj1waWxvdAFhdXRoPUJlYXJlciB5YTI5LnRvawEB\n"},
      {"OAUTHBEARER: n,a=pi=2Clot=3D,^Ahost=127.0.0.1^Aport=995^Aauth=Bearer ya29.tok^A^A",
       OAuthBearer(u"pi,lot="),
       "C: AUTH OAUTHBEARER\nS: + \n"
       "C: bixhPXBpPTJDbG90PTNELAFob3N0PTEyNy4wLjAuMQFwb3J0PTk5NQFhdXRoPUJlYXJlciB5YTI5LnRvawEB\n"},
  };
  // Not const, because the mechanism is moved out of the case into its session; a case can
  // therefore run only once.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TokenSession s(std::string(kOpenWithSasl) + c.exchange + "S: +OK logged in\nC: QUIT\nS: +OK\n",
                   std::move(c.mechanism));
    s.client.Connect();
    s.client.Disconnect();
    EXPECT_TRUE(s.peer.Finished());
    EXPECT_FALSE(s.ShownTextHoldsToken());
  }
}

TEST(BearerTokenLogin, AnErrorChallengeGetsTheClosingAnswerAndTheLoginIsRefused) {
  // XOAUTH2 ends the exchange with an empty line, OAUTHBEARER with a single ^A ("AQ==").
  Case cases[] = {
      {"XOAUTH2", XOAuth2(),
       "C: AUTH XOAUTH2\nS: + \nC: dXNlcj1waWxvdAFhdXRoPUJlYXJlciB5YTI5LnRvawEB\n%sC: \n"},
      {"OAUTHBEARER", OAuthBearer(u"pilot"),
       "C: AUTH OAUTHBEARER\nS: + \n"
       "C: bixhPXBpbG90LAFob3N0PTEyNy4wLjAuMQFwb3J0PTk5NQFhdXRoPUJlYXJlciB5YTI5LnRvawEB\n%sC: "
       "AQ==\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string exchange = c.exchange;
    // Puts the error challenge between the token answer and the closing answer. This is a plain
    // text replacement, not printf, so an exchange without the two characters %s would make
    // replace throw.
    exchange.replace(exchange.find("%s"), 2, kErrorChallenge);
    TokenSession s(
        std::string(kOpenWithSasl) + exchange + "S: -ERR [AUTH] Authentication failed.\n",
        std::move(c.mechanism));
    // The expected text comes without -ERR and the [AUTH] code but keeps its line end.
    EXPECT_EQ(RaisedMessage<Pop3ReplyError>([&] { s.client.Connect(); }),
              u"Authentication failed.\r\n");
    EXPECT_TRUE(s.peer.Finished());
    // The challenge is available in decoded form even though Connect() threw, since the client
    // still owns the mechanism.
    EXPECT_EQ(s.mechanism->ServerError(), u"{\"status\":\"invalid_token\",\"schemes\":\"bearer\"}");
    EXPECT_FALSE(s.ShownTextHoldsToken());
  }
}

// The server lists OAUTHBEARER and the client holds it as its second choice, but the script ends
// with the refusal of XOAUTH2. A second AUTH command would have no place in it.
TEST(BearerTokenLogin, ARefusedTokenIsNotOfferedAgainThroughTheNextMechanism) {
  TokenSession s(std::string(kOpenWithSasl) +
                     "C: AUTH XOAUTH2\nS: + \nC: dXNlcj1waWxvdAFhdXRoPUJlYXJlciB5YTI5LnRvawEB\n" +
                     kErrorChallenge + "C: \nS: -ERR [AUTH] Authentication failed.\n",
                 XOAuth2());
  s.client.SASLMechanisms().push_back(OAuthBearer(u"pilot"));
  EXPECT_EQ(RaisedMessage<Pop3ReplyError>([&] { s.client.Connect(); }),
            u"Authentication failed.\r\n");
  EXPECT_TRUE(s.peer.Finished());
}

// The script stops after the capability list, so no AUTH may follow. The error is expected as a
// Pop3Error with the client's own text, as there is no server reply to report.
TEST(BearerTokenLogin, AMechanismTheServerDoesNotListIsNotTried) {
  TokenSession s("S: +OK POP3 ready\nC: CAPA\nS: +OK\nS: USER\nS: SASL PLAIN OAUTHBEARER\nS: .\n",
                 XOAuth2());
  EXPECT_EQ(RaisedMessage<Pop3Error>([&] { s.client.Connect(); }),
            u"The server does not offer the login method XOAUTH2");
  EXPECT_TRUE(s.peer.Finished());
}

}  // namespace
}  // namespace quillet::pop3
