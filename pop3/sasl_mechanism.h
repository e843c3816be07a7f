// A SASL mechanism (RFC 4422) as the POP3 AUTH command (RFC 5034) drives it: the client's
// side of a challenge-and-response exchange. This program configures none; the interface
// lets a caller plug one in.
#pragma once

#include <string>

#include "net/text_encoding.h"

namespace quillet {

class TIdSASL {
 public:
  virtual ~TIdSASL() = default;

  // The name sent after AUTH, such as "PLAIN".
  virtual std::u16string ServiceName() const = 0;
  // The answer to the server's first challenge (often empty). AHost is the server's name,
  // AProtocolName the service name ("pop").
  virtual TIdBytes StartAuthenticate(const TIdBytes& AChallenge, const std::u16string& AHost,
                                     const std::u16string& AProtocolName) = 0;
  // The answer to each further challenge.
  virtual TIdBytes ContinueAuthenticate(const TIdBytes& AChallenge, const std::u16string& AHost,
                                        const std::u16string& AProtocolName) = 0;
};

}  // namespace quillet
