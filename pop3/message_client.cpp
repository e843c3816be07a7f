/*
 * Reads message headers and bodies through a mime::MessageReader built afresh for each call.
 */
#include "pop3/message_client.h"

#include "mime/message_reader.h"

namespace quillet::pop3 {

void MessageClient::ReadMessageBody(mime::Message& msg) {
  // Must come before io_handler_ is dereferenced, as it may be unset.
  CheckIOHandler();
  mime::MessageReader(*io_handler_).ReadMessageBody(msg);
}

std::u16string MessageClient::ReadMessageHeader(mime::Message& msg, std::u16string_view alt_term) {
  CheckIOHandler();
  return mime::MessageReader(*io_handler_).ReadMessageHeader(msg, alt_term);
}

}  // namespace quillet::pop3
