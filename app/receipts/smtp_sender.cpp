#include "app/receipts/smtp_sender.h"

#include <cstring>

#include "app/oauth/access_token_source.h"
#include "net/text_encoding.h"

namespace quillet::app {

namespace {

struct Upload {
  const std::string* data;
  size_t sent = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const size_t n = std::min(size * count, upload->data->size() - upload->sent);
  std::memcpy(buffer, upload->data->data() + upload->sent, n);
  upload->sent += n;
  return n;
}

// Keeps the last refusal the server sent (a 4xx or 5xx line), for the log: the QUIT that
// follows a failure must not hide it. What the client sends (the login among it) is never
// looked at.
int KeepServerLine(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_IN || size == 0 || (data[0] != '4' && data[0] != '5')) return 0;
  std::string line(data, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  *static_cast<std::string*>(user) = line;
  return 0;
}

std::string Url(const SmtpServer& server) {
  const bool literal6 = server.host.find(':') != std::string::npos;
  const std::string host = literal6 ? "[" + server.host + "]" : server.host;
  return (server.security == Security::kTls ? "smtps://" : "smtp://") + host + ":" +
         std::to_string(server.port);
}

// The secret as UTF-8 for curl, which copies it; the caller wipes this copy.
std::string Utf8Secret(const net::SecretText& secret) {
  return net::ToUtf8(secret.View());
}

void Wipe(std::string& text) {
  net::Wipe(text.data(), text.capacity());
  text.clear();
}

}  // namespace

SmtpSender::SmtpSender(SmtpServer server)
    : server_(std::move(server)),
      curl_(NewVerifiedCurl(kConnectTimeoutSeconds, kTotalTimeoutSeconds)) {}

CURLcode SmtpSender::Perform(const ReceiptMail& mail, std::string& error, std::string& last_reply) {
  CURL* c = curl_.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string url = Url(server_);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(c, CURLOPT_USE_SSL,
                   long(server_.security == Security::kNone ? CURLUSESSL_NONE : CURLUSESSL_ALL));
  const std::string from = "<" + mail.envelope_from + ">";
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_slist* recipients = curl_slist_append(nullptr, ("<" + mail.envelope_to + ">").c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients);
  std::string secret;
  if (!server_.user.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, server_.user.c_str());
    if (server_.tokens) {
      secret = Utf8Secret(server_.tokens->Token());
      curl_easy_setopt(c, CURLOPT_XOAUTH2_BEARER, secret.c_str());
      curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=XOAUTH2");
    } else {
      secret = Utf8Secret(server_.password);
      curl_easy_setopt(c, CURLOPT_PASSWORD, secret.c_str());
    }
  }
  Upload upload{&mail.data};
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadUpload);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(mail.data.size()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);  // for KeepServerLine only: nothing is printed
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, KeepServerLine);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &last_reply);
  const CURLcode result = curl_easy_perform(c);
  // curl copied the secrets at setopt: its copies go when they are replaced or at cleanup.
  curl_easy_setopt(c, CURLOPT_PASSWORD, nullptr);
  curl_easy_setopt(c, CURLOPT_XOAUTH2_BEARER, nullptr);
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, nullptr);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(recipients);
  Wipe(secret);
  error = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(result));
  return result;
}

void SmtpSender::Send(const ReceiptMail& mail) {
  if (!curl_) throw SmtpError(u"The mail library could not start", false);
  std::string error;
  std::string last_reply;
  CURLcode result = Perform(mail, error, last_reply);
  if (result == CURLE_LOGIN_DENIED && server_.tokens) {
    // A token the provider still counts as valid may have been revoked at the server.
    server_.tokens->Reject();
    last_reply.clear();
    result = Perform(mail, error, last_reply);
  }
  if (result == CURLE_OK) return;
  // curl names the command whose reply failed; a refused recipient is refused for good.
  long code = 0;
  curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &code);
  const bool rejected = code >= 500 && code < 600 && error.rfind("RCPT failed", 0) == 0;
  std::string text = "SMTP server " + server_.host + ": " + error;
  if (!last_reply.empty()) text += " (the server said: " + last_reply + ")";
  throw SmtpError(net::FromUtf8(text), rejected);
}

}  // namespace quillet::app
