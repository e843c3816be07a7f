/*
 * Builds the messages of two token logins. StartAuthenticate ignores the challenge and lays out
 * user name, token and, for OAUTHBEARER, host and port, with the byte 0x01 between fields.
 * ContinueAuthenticate is shared: it records the server's error text and returns the closing reply
 * that the subclass supplies.
 */
#include "pop3/bearer_token_mechanisms.h"

#include "net/text_encoding.h"

namespace quillet::pop3 {

namespace {

void Append(net::Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

void AppendUtf8(net::Bytes& out, std::u16string_view text) {
  Append(out, net::ToUtf8(std::u16string(text)));
}

// The token goes from wiped memory into the answer without a copy in an ordinary string.
void AppendToken(net::Bytes& out, const net::SecretText& token) {
  for (char16_t c : token.View())
    out.push_back(uint8_t(c));  // tokens are ASCII (RFC 6750 b64token)
}

// RFC 5801 saslname: "," and "=" are written as "=2C" and "=3D".
std::u16string SaslName(const std::u16string& user) {
  // A single pass keeps the "=" of an inserted escape from being escaped again: "a=b,c" becomes
  // "a=3Db=2Cc".
  std::u16string out;
  for (char16_t c : user) {
    if (c == u',')
      out += u"=2C";
    else if (c == u'=')
      out += u"=3D";
    else
      out += c;
  }
  return out;
}

}  // namespace

net::Bytes BearerTokenMechanism::ContinueAuthenticate(const net::Bytes& challenge,
                                                      const std::u16string& /*host*/,
                                                      const std::u16string& /*protocol_name*/) {
  // A further challenge replaces the text kept from an earlier one.
  server_error_ = net::FromUtf8(std::string(challenge.begin(), challenge.end()));
  return GiveUpResponse();
}

net::Bytes XOAuth2Mechanism::StartAuthenticate(const net::Bytes& /*challenge*/,
                                               const std::u16string& /*host*/,
                                               const std::u16string& /*protocol_name*/) {
  net::Bytes out;
  Append(out, "user=");
  AppendUtf8(out, User());
  // The literal is split because a hex escape takes in every hex digit that follows: joined,
  // "\x01a" would be the single byte 0x1A.
  Append(out, "\x01" "auth=Bearer ");
  AppendToken(out, AccessToken());
  Append(out, "\x01\x01");
  return out;
}

net::Bytes OAuthBearerMechanism::StartAuthenticate(const net::Bytes& /*challenge*/,
                                                   const std::u16string& host,
                                                   const std::u16string& /*protocol_name*/) {
  net::Bytes out;
  Append(out, "n,a=");
  // A bare comma in the name would end the "a=" field early, hence the escaping.
  AppendUtf8(out, SaslName(User()));
  Append(out, ",\x01" "host=");
  AppendUtf8(out, host);
  Append(out, "\x01" "port=" + std::to_string(port_) + "\x01" "auth=Bearer ");
  AppendToken(out, AccessToken());
  Append(out, "\x01\x01");
  return out;
}

}  // namespace quillet::pop3
