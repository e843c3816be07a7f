// What the sending tests send to the SMTP sink, and as whom.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/receipts/smtp_sender.h"
#include "net/text_encoding.h"
#include "tests/support/smtp_sink.h"

namespace quillet::test {

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A sender address of this test alone: the sink's spool is shared.
inline std::string SenderFor(const std::string& what) {
  return "scores-" + what + "-" + std::to_string(::getpid()) + "@club.test";
}

// The first lines say who it is from, a line that starts with a dot must come through
// unchanged (SMTP doubles such dots on the way), and so must 8-bit-free long text.
inline app::ReceiptMail Mail(const std::string& from, const std::string& to = "anna@club.example") {
  return {from, to,
          "From: <" + from + ">\r\nTo: <" + to +
              ">\r\nSubject: Flight received: a.igc\r\n\r\n"
              ".hidden line\r\n..two dots\r\n" +
              std::string(900, 'x') + "\r\n"};
}

inline app::SmtpServer Server(const SmtpSink& sink, uint16_t port, app::Security security) {
  app::SmtpServer server;
  server.host = sink.host;
  server.port = port;
  server.security = security;
  server.user = sink.user;
  server.password = net::SecretText(net::FromUtf8(sink.password));
  return server;
}

}  // namespace quillet::test
