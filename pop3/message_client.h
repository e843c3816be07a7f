// The reading side of a mail client: a connection whose retrieved messages are read, as they
// arrive after the server accepted the retrieve command, by the message reader over the
// connection's I/O handler.
#pragma once

#include <string>
#include <string_view>

#include "mime/message.h"
#include "net/explicit_tls_client.h"

namespace quillet::pop3 {

class MessageClient : public net::ExplicitTlsClient {
 public:
  MessageClient() = default;

  // mime::MessageReader's, over this connection; NotConnectedError "Not Connected" without
  // an I/O handler.
  void ReadMessageBody(mime::Message& msg);
  std::u16string ReadMessageHeader(mime::Message& msg, std::u16string_view alt_term = u"");
};

}  // namespace quillet::pop3
