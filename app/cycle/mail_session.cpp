#include "app/cycle/mail_session.h"

#include "app/cycle/certificate_verdict.h"
#include "app/cycle/cycle_failure.h"
#include "app/cycle/log_text.h"
#include "app/cycle/next_poll.h"
#include "app/oauth/access_token_source.h"
#include "net/string_helpers.h"
#include "net/tcp_connection.h"
#include "pop3/bearer_token_mechanisms.h"

namespace quillet::app {

namespace {

constexpr uint16_t kRegularPort = pop3::kPortPop3;
constexpr uint16_t kImplicitTlsPort = pop3::kPortPop3s;
// Said when a login is refused for want of TLS: how to log in anyway, and what it costs.
constexpr char16_t kNoTlsAdvice[] =
    u"; if the server has no TLS at all, choose None (SECURITY=none): the password then "
    u"travels in the clear";

}  // namespace

uint16_t SessionPort(Security security, uint16_t port) {
  return security == Security::kTls && port == kRegularPort ? kImplicitTlsPort : port;
}

MailSession::MailSession()
    : tls_(std::make_unique<net::TlsLayer>()), pop_(std::make_unique<pop3::Pop3Client>()) {
  net::ApplyClientSecurity(tls_->Options());
  pop_->SetAutoLogin(true);
  pop_->SetStatWithLogin(true);
  SetReadTimeout(kDefaultReadTimeoutMs);
  SetTransferFloor(kDefaultTransferFloor);
  WatchCertificateVerdict(*tls_, [this](CertificateProblem problem) {
    certificate_rejected_ = true;
    if (observer_) observer_->CertificateRejected(problem);
  });
  pop_->on_exchange = [this](const std::u16string& line) {
    if (observer_) observer_->Exchanged(line);
  };
}

MailSession::~MailSession() = default;

void MailSession::SetReadTimeout(int milliseconds) {
  // The client passes it on to its handler.
  pop_->SetReadTimeout(milliseconds);
  // A server that never answers the connect is as silent as one that never sends.
  pop_->SetConnectTimeout(milliseconds);
}

void MailSession::SetTransferFloor(const net::TransferFloor& floor) {
  pop_->SetTransferFloor(floor);
}

void MailSession::BeginCycle() {
  login_delay_.reset();
  login_accepted_ = false;
}

void MailSession::Configure(const CycleConfig& config, ActivityLog& log) {
  pop_->SetHost(config.host);
  pop_->SetUsername(config.user);
  tokens_ = config.tokens;
  pop_->SetAuthType(tokens_ ? pop3::Pop3AuthenticationType::kSasl
                            : pop3::Pop3AuthenticationType::kUserPass);
  if (!tokens_) pop_->SetPassword(config.password);
  security_ = config.security;
  certificate_rejected_ = false;
  // A bearer token opens the mailbox as a password does.
  if (tokens_ && security_ == Security::kNone)
    throw net::Error(u"AUTH=oauth2 needs TLS: the access token would travel in the clear; "
                     u"choose TLS or STARTTLS (SECURITY=tls or starttls)");
  switch (security_) {
    case Security::kTls:
      UseTlsLayer(net::UseTls::kImplicit);
      log.WriteLog(u"POP SSL connect");
      break;
    case Security::kStartTls:
      // STLS or no login at all: the client never falls back to the clear.
      UseTlsLayer(net::UseTls::kRequire);
      log.WriteLog(u"POP STARTTLS connect");
      break;
    case Security::kNone:
      pop_->SetTls(nullptr);
      log.WriteLog(u"POP connect");
      log.WriteLog(u"  WARNING: the password is sent unencrypted");
      break;
  }
  // After the mode: the client moves the port when its TLS mode changes.
  pop_->SetPort(SessionPort(config.security, config.port));
}

void MailSession::UseTlsLayer(net::UseTls mode) {
  pop_->SetTls(tls_.get());
  pop_->SetUseTLS(mode);
}

void MailSession::Open(ActivityLog& log) {
  logged_in_ = false;
  // However the login ends, the next cycle takes the password afresh from its configuration.
  struct ForgetPassword {
    pop3::Pop3Client& pop;
    ~ForgetPassword() {
      pop.ClearPassword();
      pop.SASLMechanisms().clear();  // and the access token they hold
    }
  } forget{*pop_};
  // The server's wish between two logins holds whether this login is taken or not.
  struct NoteLoginDelay {
    MailSession& session;
    ~NoteLoginDelay() {
      if (session.pop_->HasCAPA())
        session.login_delay_ = app::LoginDelay(session.pop_->Capabilities());
    }
  } note_delay{*this};
  try {
    if (tokens_) {
      ConnectWithToken(log);
    } else {
      pop_->Connect();
    }
  } catch (const net::TlsClientError&) {
    // The error's own text speaks of SSL in general; this line says what it means here.
    if (security_ == Security::kStartTls) {
      log.WriteLog(
          pop_->SupportsTLS()
              ? u"  STARTTLS failed: no TLS session; the login was not sent"
              : u"  STARTTLS failed: the server does not offer STLS; the login was not sent" +
                    std::u16string(kNoTlsAdvice));
    }
    throw;
  } catch (const net::OpenSslError&) {
    // A server that does not speak TLS at all fails the handshake; one whose certificate
    // was refused does speak it, and must not be talked to in the clear instead.
    if (security_ == Security::kTls && !certificate_rejected_)
      log.WriteLog(u"  TLS failed: no TLS session; the login was not sent" +
                   std::u16string(kNoTlsAdvice));
    throw;
  } catch (const pop3::Pop3ReplyError& refusal) {
    // Past the greeting, a refusal answers the login; the next cycles treat one that is about
    // the credentials apart from a passing one.
    if (pop_->LoginStarted() && RefusesCredentials(refusal)) throw LoginRefusedError(refusal);
    throw;
  }
  login_accepted_ = true;
  if (pop_->HasCAPA()) {
    if (const auto delay = app::LoginDelay(pop_->Capabilities())) {
      log.WriteLog(u"  the server allows one login every " +
                   net::IntToText(int64_t(delay->count())) +
                   u" seconds: the next poll comes no sooner");
    }
  }
  logged_in_ = true;
}

void MailSession::ConnectWithToken(ActivityLog& log) {
  for (int attempt = 1;; ++attempt) {
    UseToken(tokens_->Token());
    try {
      pop_->Connect();
      return;
    } catch (const pop3::Pop3ReplyError& refusal) {
      // A token the provider still counts as valid may have been revoked at the server, or
      // the clocks differ: one renewal, then the refusal stands. A refusal for another
      // cause (the mailbox in use, the server busy) is no reason to doubt the token.
      if (attempt > 1 || !pop_->LoginStarted() || !RefusesCredentials(refusal)) throw;
      std::u16string why;
      for (const auto& mechanism : pop_->SASLMechanisms()) {
        const auto* bearer = dynamic_cast<const pop3::BearerTokenMechanism*>(mechanism.get());
        if (bearer && !bearer->ServerError().empty()) why = bearer->ServerError();
      }
      log.WriteLog(u"  the server refused the access token" +
                   (why.empty() ? std::u16string() : u" (" + LogText(why) + u")") +
                   u"; renewing it");
      tokens_->Reject();
    }
  }
}

void MailSession::UseToken(net::SecretText token) {
  const std::u16string& user = pop_->Username();
  auto& mechanisms = pop_->SASLMechanisms();
  mechanisms.clear();
  // Unless MECHANISM says, XOAUTH2 (which every provider takes), then OAUTHBEARER; the
  // client skips what the server's SASL line does not name.
  const BearerMechanism choice = tokens_->Settings().mechanism;
  if (choice != BearerMechanism::kOAuthBearer)
    mechanisms.push_back(std::make_unique<pop3::XOAuth2Mechanism>(user, token));
  if (choice != BearerMechanism::kXOAuth2)
    mechanisms.push_back(std::make_unique<pop3::OAuthBearerMechanism>(user, token, pop_->Port()));
}

int MailSession::MessageCount() {
  const int count = pop_->CheckMessages();
  const net::StringList& text = pop_->LastCmdResult().Text();
  // A count that is missing, negative or beyond any real mailbox cannot be walked: the
  // server is broken, and fetching nothing would still end in "DONE".
  if (text.empty() || net::TrimBlanks(text[0]).empty() || count < 0 || count > kMaxMessages) {
    throw pop3::Pop3Error(u"The server's message count cannot be used: \"" +
                          (text.empty() ? std::u16string() : text[0]) + u"\"");
  }
  return count;
}

void MailSession::Close() {
  pop_->Disconnect();
  logged_in_ = false;
}

void MailSession::SignOffLeftover() {
  try {
    pop_->Disconnect();
  } catch (...) {
    Discard();
    throw;
  }
  // A sign-off that worked can still leave unread bytes that would keep it "connected".
  if (net::IoHandler* io = pop_->IOHandler()) io->InputBuffer().Clear();
}

void MailSession::Discard() {
  try {
    pop_->Disconnect(false);
  } catch (const net::Error&) {
    // Closing is all that is wanted here.
  }
  if (net::IoHandler* io = pop_->IOHandler()) io->InputBuffer().Clear();
}

bool MailSession::Drop() {
  if (!logged_in_) return false;
  logged_in_ = false;
  return true;
}

std::string MailSession::Account() const {
  return net::ToUtf8(pop_->Username() + u"@" + pop_->Host() + u":" + net::IntToText(pop_->Port()));
}

}  // namespace quillet::app
