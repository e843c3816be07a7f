// The two SASL mechanisms that log in with an OAuth 2.0 access token: XOAUTH2 (the form
// Microsoft and Google document) and OAUTHBEARER (RFC 7628). Both send their whole answer
// after the server's first, empty challenge, so that AUTH goes in two steps: some servers
// refuse the long single line of an initial response. A failed login is answered by the
// server with a challenge that carries an error in JSON; the mechanism keeps that text and
// sends the reply that ends the exchange, and the server then sends -ERR.
#pragma once

#include <string>

#include "net/secret_text.h"
#include "pop3/sasl_mechanism.h"

namespace quillet::pop3 {

class BearerTokenMechanism : public SaslMechanism {
 public:
  BearerTokenMechanism(std::u16string user, net::SecretText access_token)
      : user_(std::move(user)), access_token_(std::move(access_token)) {}

  // The answer to the error challenge: each mechanism's own "I give up" message.
  net::Bytes ContinueAuthenticate(const net::Bytes& challenge, const std::u16string& host,
                                  const std::u16string& protocol_name) override;

  // The error the server sent in its challenge (its JSON as text, such as
  // {"status":"invalid_token",...}); empty when there was none.
  const std::u16string& ServerError() const { return server_error_; }

 protected:
  virtual net::Bytes GiveUpResponse() const = 0;
  const std::u16string& User() const { return user_; }
  const net::SecretText& AccessToken() const { return access_token_; }

 private:
  std::u16string user_;
  net::SecretText access_token_;
  std::u16string server_error_;
};

// "user=U ^A auth=Bearer T ^A ^A"; the error challenge is answered with an empty line.
class XOAuth2Mechanism : public BearerTokenMechanism {
 public:
  using BearerTokenMechanism::BearerTokenMechanism;
  std::u16string ServiceName() const override { return u"XOAUTH2"; }
  net::Bytes StartAuthenticate(const net::Bytes& challenge, const std::u16string& host,
                               const std::u16string& protocol_name) override;

 protected:
  net::Bytes GiveUpResponse() const override { return {}; }
};

// "n,a=U, ^A host=H ^A port=P ^A auth=Bearer T ^A ^A" (RFC 7628 section 3.1); the error
// challenge is answered with a single ^A, as section 3.2.3 asks.
class OAuthBearerMechanism : public BearerTokenMechanism {
 public:
  OAuthBearerMechanism(std::u16string user, net::SecretText access_token, uint16_t port)
      : BearerTokenMechanism(std::move(user), std::move(access_token)), port_(port) {}
  std::u16string ServiceName() const override { return u"OAUTHBEARER"; }
  net::Bytes StartAuthenticate(const net::Bytes& challenge, const std::u16string& host,
                               const std::u16string& protocol_name) override;

 protected:
  net::Bytes GiveUpResponse() const override { return {0x01}; }

 private:
  uint16_t port_;
};

}  // namespace quillet::pop3
