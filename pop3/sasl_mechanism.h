// A SASL mechanism (RFC 4422) as the POP3 AUTH command (RFC 5034) drives it: the client's
// side of a challenge-and-response exchange. This program configures none; the interface
// lets a caller plug one in.
#pragma once

#include <string>

#include "net/text_encoding.h"

namespace quillet::pop3 {

class SaslMechanism {
 public:
  virtual ~SaslMechanism() = default;

  // The name sent after AUTH, such as "PLAIN".
  virtual std::u16string ServiceName() const = 0;
  // The answer to the server's first challenge (often empty). host is the server's name,
  // protocol_name the service name ("pop").
  virtual net::Bytes StartAuthenticate(const net::Bytes& challenge, const std::u16string& host,
                                       const std::u16string& protocol_name) = 0;
  // The answer to each further challenge.
  virtual net::Bytes ContinueAuthenticate(const net::Bytes& challenge, const std::u16string& host,
                                          const std::u16string& protocol_name) = 0;
};

}  // namespace quillet::pop3
