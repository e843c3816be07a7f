// The private Dovecot servers that scripts/test-servers.sh starts, seen from a test: their
// settings (from the environment that the script's export lines set) and the test user's
// Maildir, which a test fills and empties directly so that POP3 sees exactly its messages.
//
//   TEST(Pop3, RetrievesOneMessage) {
//     QUILLET_REQUIRE_DOVECOT(dovecot);       // skips when the servers are not running
//     MailboxLock lock(dovecot);              // other test programs keep out meanwhile
//     EmptyMailbox(dovecot);
//     PutMessage(dovecot, "Subject: x\r\n\r\nbody\r\n");
//     ... connect to dovecot.host : dovecot.plain_port as dovecot.user ...
//   }
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace quillet::test {

struct DovecotServers {
  std::string host;              // 127.0.0.1
  std::string host6;             // ::1 when the servers listen there as well, else empty
  uint16_t plain_port = 0;       // POP3 in the clear
  uint16_t tls_port = 0;         // POP3 over implicit TLS, certificate from the trusted test CA
  uint16_t untrusted_port = 0;   // implicit TLS, certificate from a CA nobody trusts
  uint16_t wrong_name_port = 0;  // implicit TLS, trusted CA, issued for another host name
  uint16_t tls13_port = 0;       // implicit TLS, TLS 1.3 only
  uint16_t weak_port = 0;        // implicit TLS 1.2 with AES256-SHA alone (no forward secrecy)
  uint16_t no_stls_port = 0;     // POP3 in the clear on a server without TLS: no STLS
  std::string user;
  std::string password;
  std::string maildir;  // the user's Maildir (with new/, cur/, tmp/)
  std::string ca_file;  // the test CA; SSL_CERT_FILE names it as well
  // The main server's certificate and key (for localhost and 127.0.0.1, from the test CA),
  // for tests that play a TLS server of their own.
  std::string server_cert_file;
  std::string server_key_file;
  std::string log_dir;  // one log per instance: main, untrusted, wrongname, tls13, weak, nostls
};

// The servers' settings, or nothing when the environment does not describe running
// servers (the script was not run, or its Maildir is gone).
std::optional<DovecotServers> FindDovecotServers();

// Test programs run in parallel (ctest -j) and share the one mailbox, so a test that fills,
// empties or reads it holds this lock for its whole length. Waits for the lock (an
// advisory lock on a file beside the Maildir); released when destroyed or when the
// process ends.
class MailboxLock {
 public:
  explicit MailboxLock(const DovecotServers& servers);
  ~MailboxLock();
  MailboxLock(const MailboxLock&) = delete;
  MailboxLock& operator=(const MailboxLock&) = delete;

 private:
  int handle_ = -1;
};

// Stores a message in the Maildir's new/ folder, delivered the Maildir way (written under
// tmp/, then renamed), owned by the Maildir's owner so that the server may read and delete
// it. Raises std::runtime_error when the file cannot be written.
void PutMessage(const DovecotServers& servers, std::string_view message);
void PutMessage(const DovecotServers& servers, const std::vector<uint8_t>& message);
// Removes every message (new/ and cur/).
void EmptyMailbox(const DovecotServers& servers);
// The number of messages in new/ and cur/.
int CountMessages(const DovecotServers& servers);
// The log of one server instance as it stands (empty when there is none).
std::string ServerLog(const DovecotServers& servers, std::string_view instance);

}  // namespace quillet::test

// Declares `const DovecotServers& name` for the rest of the test, or skips the test when
// the servers are not running. (scripts/test.sh always starts them.)
#define QUILLET_REQUIRE_DOVECOT(name)                                   \
  const auto name##_found = ::quillet::test::FindDovecotServers();      \
  if (!name##_found)                                                    \
    GTEST_SKIP() << "Dovecot test servers not running "                 \
                    "(eval \"$(bash scripts/test-servers.sh start)\")"; \
  const ::quillet::test::DovecotServers& name = *name##_found
