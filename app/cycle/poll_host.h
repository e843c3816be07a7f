// What a poll cycle needs from whatever runs it: the window, the headless runner or a test.
// It reads its whole configuration through this interface at every run, and acts on the
// user interface only through it.
#pragma once

#include <chrono>
#include <string>

#include "app/config/archive_mode.h"
#include "app/config/clash_rule.h"
#include "app/config/deletion_mode.h"
#include "app/config/security_mode.h"
#include "net/secret_text.h"

namespace quillet::app {

// Why the server's certificate was refused.
enum class CertificateProblem {
  kUntrusted,  // no trusted issuer, expired, or otherwise not valid
  kOtherHost,  // valid, but issued for another host name or address
};

class AccessTokenSource;

class PollHost {
 public:
  virtual ~PollHost() = default;

  virtual std::u16string HostText() const = 0;
  virtual std::u16string UserText() const = 0;
  // In wiped memory: the password is copied as little as possible and never left behind.
  virtual net::SecretText PasswordText() const = 0;
  virtual std::u16string PortText() const = 0;
  // The cycle writes back the port number it used.
  virtual void SetPortText(const std::u16string& text) = 0;
  virtual std::u16string FolderText() const = 0;
  virtual Security SecurityMode() const = 0;
  // What a flight file does to an older file of the same name.
  virtual ClashRule OnClash() const = 0;
  // What becomes of a message once it is read; deleted unless the host says otherwise.
  virtual Deletion DeletionMode() const { return Deletion::kDelete; }
  // Which messages are kept whole in the folder's unread/ before they are deleted, and for
  // how many days (0: for good).
  virtual ArchiveMode Archive() const { return ArchiveMode::kUnread; }
  virtual int ArchiveDays() const { return kDefaultArchiveDays; }
  // With AUTH=oauth2, where the access token for the login comes from (the password is
  // then not used); nothing for a password login.
  virtual AccessTokenSource* TokenSource() { return nullptr; }

  // Ends polling (the window's Stop button); the cycle under way still runs to its end.
  virtual void StopTimer() = 0;
  // A modal message box; returns once the user has dismissed it.
  virtual void ShowMessage(const std::u16string& text) = 0;
  // The error that ended the cycle, once it is in the log: for a host that shows it.
  virtual void CycleFailed(const std::u16string& /*error*/) {}
  // How far the cycle is, for a host that shows it: the message count once it is known,
  // each message as its retrieval starts, each flight file once it is saved.
  virtual void MessagesFound(int /*count*/) {}
  virtual void MessageStarted(int /*index*/) {}
  virtual void FlightSaved() {}
  // A message was kept whole in unread/ because it could not be read cleanly or held no
  // flight; told before its deletion.
  virtual void MessageKeptUnread() {}
  // The TLS handshake refused the certificate; the error that ends the cycle follows.
  virtual void CertificateRejected(CertificateProblem /*problem*/) {}
  // The server refused the login for its credentials, after the error is in the log. Asking
  // again at every poll would be refused as often, and some providers lock the account for
  // it: the host stops or slows its polling. Returns the log line that says what happens
  // next; empty for the cycle's own.
  virtual std::u16string LoginRefused() { return {}; }
  // The cycle ended on a failure that passes (the mailbox or the folder in use, a login too
  // soon, the server busy): what happens next, for a host that shows it instead of the error.
  virtual void CycleDeferred(const std::u16string& /*what_next*/) {}
  // The server wants this long between two logins (LOGIN-DELAY): the next poll starts no
  // sooner. Told at the end of every cycle that learnt it.
  virtual void NextPollNotBefore(std::chrono::seconds /*delay*/) {}
};

// One poll cycle. The object lives as long as its host and keeps what persists between
// cycles (the POP3 client with its connection, the message object, the TLS handler).
class CycleRunner {
 public:
  virtual ~CycleRunner() = default;
  // Runs one cycle to its end. Errors of the mail exchange are the cycle's own business;
  // nothing is raised to the host.
  virtual void Execute(PollHost& host) = 0;
};

}  // namespace quillet::app
