// Sends mail through an SMTP server with libcurl: TLS from the first byte, STARTTLS that
// never falls back to the clear, or (only when the settings say so) no encryption; the
// server's certificate is always checked. Logs in with the user and password, or with
// XOAUTH2 and the mailbox's access token.
#pragma once

#include <cstdint>
#include <string>

#include "app/config/security_mode.h"
#include "app/oauth/curl_handle.h"
#include "app/receipts/receipt_mail.h"
#include "net/error.h"
#include "net/secret_text.h"

namespace quillet::app {

class AccessTokenSource;

// A mail that did not go out. Rejected(): the server refused its recipient for good (a 5xx
// answer to RCPT), so sending it again would only be refused again; any other failure may
// pass (no connection, TLS, the login, a busy server).
class SmtpError : public net::Error {
 public:
  SmtpError(std::u16string message, bool rejected)
      : net::Error(std::move(message)), rejected_(rejected) {}
  bool Rejected() const { return rejected_; }

 private:
  bool rejected_;
};

struct SmtpServer {
  std::string host;
  uint16_t port = 0;
  Security security = Security::kTls;
  std::string user;  // empty: no login
  net::SecretText password;
  AccessTokenSource* tokens = nullptr;  // set: XOAUTH2 with its token instead of the password
};

class SmtpSender {
 public:
  static constexpr long kConnectTimeoutSeconds = 30;
  static constexpr long kTotalTimeoutSeconds = 120;

  explicit SmtpSender(SmtpServer server);

  // Sends mail; the connection of one send is used again by the next. With a token that
  // the server refuses, the token is renewed once. Raises SmtpError, whose message holds
  // the server's last words; what AccessTokenSource::Token raises goes on unchanged.
  void Send(const ReceiptMail& mail);

 private:
  // One attempt; the curl result and the server's last reply line, for the caller to judge.
  CURLcode Perform(const ReceiptMail& mail, std::string& error, std::string& last_reply);

  SmtpServer server_;
  CurlHandle curl_;
};

}  // namespace quillet::app
