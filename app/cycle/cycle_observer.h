// Everything a poll cycle reports while it runs, to whoever runs it: the window, the
// headless runner or a test. The cycle calls these on its own thread; every method has a
// default that ignores the report.
#pragma once

#include <chrono>
#include <string>

#include "app/storage/entry_level.h"

namespace quillet::app {

// Why the server's certificate was refused.
enum class CertificateProblem {
  kUntrusted,  // no trusted issuer, expired, or otherwise not valid
  kOtherHost,  // valid, but issued for another host name or address
};

class CycleObserver {
 public:
  virtual ~CycleObserver() = default;

  // Each activity log entry once it is written (time stamp included, without the CR LF).
  virtual void LogEntry(const std::u16string& /*entry*/) {}
  // Each entry again, with how much it matters: for the journal's priorities.
  virtual void LeveledLogEntry(const std::u16string& /*entry*/, EntryLevel /*level*/) {}
  // Each command and reply line of the POP3 exchange, secrets masked.
  virtual void Exchanged(const std::u16string& /*line*/) {}
  // The attachment folder could not be made: polling ends. text is what to tell the user
  // (the window's message box); the cycle ends without a log.
  virtual void FolderProblem(const std::u16string& /*text*/) {}
  // The error that ended the cycle, once it is in the log.
  virtual void CycleFailed(const std::u16string& /*error*/) {}
  // How far the cycle is: the message count once it is known, each message as its retrieval
  // starts, each flight file once it is saved.
  virtual void MessagesFound(int /*count*/) {}
  virtual void MessageStarted(int /*index*/) {}
  virtual void FlightSaved() {}
  // A message was kept whole in unread/ because it could not be read cleanly or held no
  // flight; told before its deletion.
  virtual void MessageKeptUnread() {}
  // The TLS handshake refused the certificate; the error that ends the cycle follows.
  virtual void CertificateRejected(CertificateProblem /*problem*/) {}
  // The server refused the login for its credentials, after the error and the
  // configuration's login_refused_note are in the log. Asking again at every poll would be
  // refused as often, and some providers lock the account for it: polling stops or slows.
  virtual void LoginRefused() {}
  // The cycle ended on a failure that passes (the mailbox or the folder in use, a login too
  // soon, the server busy): what happens next, for whoever shows it instead of the error.
  virtual void CycleDeferred(const std::u16string& /*what_next*/) {}
  // The server wants this long between two logins (LOGIN-DELAY): the next poll starts no
  // sooner. Told at the end of every cycle that learnt it.
  virtual void NextPollNotBefore(std::chrono::seconds /*delay*/) {}
};

}  // namespace quillet::app
