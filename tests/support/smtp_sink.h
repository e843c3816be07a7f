// The SMTP sink of scripts/test-servers.sh (tests/support/smtp_sink.py) as the tests see it:
// where it listens, who may log in, and the mails it has kept, with their header and
// decoded text. Header-only; needs nlohmann_json.
//
//   QUILLET_REQUIRE_SMTP_SINK(sink);   // skips when the sink is not running
//   ... send as sink.user to sink.host : sink.starttls_port ...
//   for (const SinkMail& mail : MailsFrom(sink, "scorer-x@club.test")) ...
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillet::test {

struct SmtpSink {
  std::string host;
  uint16_t starttls_port = 0;  // in the clear, STARTTLS offered, a login only after it
  uint16_t tls_port = 0;       // TLS from the first byte
  std::string user;
  std::string password;
  std::filesystem::path spool;
};

inline std::optional<SmtpSink> FindSmtpSink() {
  auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  if (env("QUILLET_SMTP_PORT").empty() || env("QUILLET_SMTP_SPOOL").empty()) return std::nullopt;
  return SmtpSink{env("QUILLET_SMTP_HOST"),
                  uint16_t(std::stoi(env("QUILLET_SMTP_PORT"))),
                  uint16_t(std::stoi(env("QUILLET_SMTPS_PORT"))),
                  env("QUILLET_SMTP_USER"),
                  env("QUILLET_SMTP_PASSWORD"),
                  env("QUILLET_SMTP_SPOOL")};
}

struct SinkMail {
  std::string mail_from;
  std::vector<std::string> rcpt_tos;
  std::string login;      // empty without one
  std::string mechanism;  // PLAIN, LOGIN, XOAUTH2
  bool tls = false;
  std::string data;  // as the client sent it, CR LF line ends

  // The header block, up to the empty line.
  std::string Header() const { return data.substr(0, data.find("\r\n\r\n") + 2); }
  std::string Body() const {
    const size_t end = data.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : data.substr(end + 4);
  }
};

// The mails the sink kept whose envelope sender is mail_from, in the order they came.
inline std::vector<SinkMail> MailsFrom(const SmtpSink& sink, const std::string& mail_from) {
  std::vector<std::pair<std::string, SinkMail>> found;
  for (const auto& entry : std::filesystem::directory_iterator(sink.spool)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    const nlohmann::json record = nlohmann::json::parse(in, nullptr, false);
    if (record.is_discarded() || record.value("mail_from", "") != mail_from) continue;
    SinkMail mail;
    mail.mail_from = record.value("mail_from", "");
    mail.rcpt_tos = record.value("rcpt_tos", std::vector<std::string>());
    mail.login = record["login"].is_string() ? record["login"].get<std::string>() : "";
    mail.mechanism = record["mechanism"].is_string() ? record["mechanism"].get<std::string>() : "";
    mail.tls = record.value("tls", false);
    mail.data = record.value("data", "");
    found.emplace_back(entry.path().filename().string(), std::move(mail));
  }
  // "<pid>-<n>.json": the sink's counter orders them.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    const auto number = [](const std::string& name) {
      return std::stol(name.substr(name.find('-') + 1));
    };
    return number(a.first) < number(b.first);
  });
  std::vector<SinkMail> mails;
  for (auto& [name, mail] : found)
    mails.push_back(std::move(mail));
  return mails;
}

}  // namespace quillet::test

#define QUILLET_REQUIRE_SMTP_SINK(name)                                \
  const auto name##_found = ::quillet::test::FindSmtpSink();           \
  if (!name##_found)                                                   \
    GTEST_SKIP() << "SMTP sink not running (python3-aiosmtpd and "     \
                    "eval \"$(bash scripts/test-servers.sh start)\")"; \
  const ::quillet::test::SmtpSink& name = *name##_found
