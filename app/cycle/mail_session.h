// The mail side of a poll cycle: the POP3 client and its TLS layer, the TLS mode and the
// port rule, the login with a password or an access token, the sign-off and the drop. The
// session outlives the cycle: one that an error left logged in is signed off by the next.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/cycle/cycle_config.h"
#include "app/cycle/cycle_observer.h"
#include "app/storage/activity_log.h"
#include "net/tls_layer.h"
#include "pop3/pop3_client.h"

namespace quillet::app {

// The port a session connects to: with TLS, 995 for the regular 110 (the client moves the
// port only when its TLS mode changes; every cycle needs the same rule); otherwise as given.
uint16_t SessionPort(Security security, uint16_t port);

class MailSession {
 public:
  // Reads wait this long for the server before "Read timed out.".
  static constexpr int kDefaultReadTimeoutMs = 120000;
  // A greeting, reply or message slower than this on average, after the first two
  // minutes, ends the session as a time-out.
  static constexpr net::TransferFloor kDefaultTransferFloor{120000, 1024};
  // More messages than any club mailbox holds: a larger count is a broken server.
  static constexpr int kMaxMessages = 1000000;

  MailSession();
  ~MailSession();
  MailSession(const MailSession&) = delete;
  MailSession& operator=(const MailSession&) = delete;

  // Also bounds the connect.
  void SetReadTimeout(int milliseconds);
  void SetTransferFloor(const net::TransferFloor& floor);
  // Who hears of the refused certificates and the exchange lines from now on; nullptr: nobody.
  void SetObserver(CycleObserver* observer) { observer_ = observer; }

  // Forgets what the last cycle's login learnt.
  void BeginCycle();
  // Account, port and TLS mode for the configuration; logs the connect line.
  void Configure(const CycleConfig& config, ActivityLog& log);
  // Connects and logs in; a failed STARTTLS is explained in the log before its error. A
  // login refused for its credentials raises LoginRefusedError.
  void Open(ActivityLog& log);
  // The STAT count; raises Pop3Error for one that cannot be walked.
  int MessageCount();
  // QUIT: the server commits the session's deletions. Raises what QUIT met.
  void Close();
  // Signs off a session that an earlier cycle left connected. Raises what QUIT met, after
  // the connection is discarded.
  void SignOffLeftover();
  // Closes the connection and drops what is still buffered, so that it no longer counts as
  // connected.
  void Discard();

  // Logged in, and not yet ended by Close or Drop.
  bool LoggedIn() const { return logged_in_; }
  // The session ends without Close: no longer logged in; false when it was not.
  bool Drop();
  // Replies are in flight: no command could be matched with its reply any more.
  bool InFlight() const { return !pop_->InFlight().empty(); }
  bool Connected() { return pop_->Connected(); }

  // Whether the last Open's login was accepted, and the server's LOGIN-DELAY it learnt.
  bool LoginAccepted() const { return login_accepted_; }
  std::optional<std::chrono::seconds> LoginDelay() const { return login_delay_; }
  // The mailbox: user@host:port.
  std::string Account() const;
  pop3::Pop3Client& Client() { return *pop_; }

 private:
  void UseTlsLayer(net::UseTls mode);
  // AUTH=oauth2: logs in with an access token, and once more with a renewed one when the
  // server refuses it.
  void ConnectWithToken(ActivityLog& log);
  void UseToken(net::SecretText token);

  // The TLS layer is declared first so that it outlives the client that runs over it.
  std::unique_ptr<net::TlsLayer> tls_;
  std::unique_ptr<pop3::Pop3Client> pop_;
  CycleObserver* observer_ = nullptr;
  Security security_ = Security::kNone;
  bool certificate_rejected_ = false;  // by this cycle's handshake
  std::shared_ptr<AccessTokenSource> tokens_;
  bool logged_in_ = false;
  bool login_accepted_ = false;
  std::optional<std::chrono::seconds> login_delay_;  // of the last session's CAPA
};

}  // namespace quillet::app
