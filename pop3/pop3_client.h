// The POP3 client (RFC 1939): greeting, capabilities, login, and the commands of a
// mailbox session. Retrieved messages are read into a Message by the message reader.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mime/message.h"
#include "net/secret_text.h"
#include "net/stream.h"
#include "net/tcp_connection.h"
#include "net/use_tls.h"
#include "pop3/pop3_reply.h"
#include "pop3/retrieval_watch.h"
#include "pop3/sasl_mechanism.h"

namespace quillet::pop3 {

QUILLET_DECLARE_EXCEPTION(Pop3Error, net::Error);
// A multi-line reply that did not end as the protocol says: where the next reply starts is
// unknown, so the session cannot go on.
QUILLET_DECLARE_EXCEPTION(Pop3ListingError, Pop3Error, net::ErrorKind::kTransport);
// Bytes from the server were waiting before a command went out: every later reply would be
// taken for the answer to the wrong command.
QUILLET_DECLARE_EXCEPTION(Pop3OutOfStepError, Pop3Error, net::ErrorKind::kTransport);

enum class Pop3AuthenticationType { kUserPass, kSasl };

// A command sent ahead of the replies to earlier ones (RFC 2449 pipelining).
struct InFlightCommand {
  enum class Verb { kRetr, kDele, kStat, kList, kUidl };
  Verb verb;
  int msg_num;  // for RETR and DELE; 0 for the others
};

// What LIST and UIDL tell of the mailbox at the start of a session.
struct MailboxListing {
  int64_t size = -1;        // the sum of the LIST sizes; -1 when LIST was refused
  bool uids_given = false;  // UIDL was asked for and accepted
  net::StringList uids;     // the UIDL listing's lines
};

// More lines than a listing of any real mailbox has: a longer one never ends.
inline constexpr int kMaxListingLines = 1000000;
inline constexpr char16_t kListingTooLong[] = u"The mailbox listing is longer than any mailbox.";

inline constexpr uint16_t kPortPop3 = 110;
inline constexpr uint16_t kPortPop3s = 995;

// The client holds its connection (target, time-outs, I/O handler, TLS layer, reply
// exchange) and speaks POP3 over it.
class Pop3Client {
 public:
  Pop3Client();

  // --- the connection ---
  net::IoHandler* IOHandler() const { return connection_.IOHandler(); }
  void SetIOHandler(net::IoHandler* value) { connection_.SetIOHandler(value); }
  // The TLS layer for the TLS modes (assigned, not owned); none drops the TLS mode, and a
  // TLS port with it.
  net::TlsLayer* Tls() const { return connection_.Tls(); }
  void SetTls(net::TlsLayer* value);
  const std::u16string& Host() const { return connection_.Host(); }
  void SetHost(const std::u16string& value) { connection_.SetHost(value); }
  uint16_t Port() const { return connection_.Port(); }
  void SetPort(uint16_t value) { connection_.SetPort(value); }
  void SetConnectTimeout(int value) { connection_.SetConnectTimeout(value); }
  void SetReadTimeout(int value) { connection_.SetReadTimeout(value); }
  void SetTransferFloor(const net::TransferFloor& value) { connection_.SetTransferFloor(value); }
  bool Connected() { return connection_.Connected(); }
  net::Reply& LastCmdResult() { return connection_.LastCmdResult(); }

  net::UseTls UseTLS() const { return use_tls_; }
  // Changing the mode moves Port between 110 and 995 when it stands on the other one.
  // Raises TlsSetWhileConnectedError while connected and TlsHandlerRequiredError for a TLS
  // mode without a TLS layer.
  void SetUseTLS(net::UseTls value);

  // Opens the connection, reads the greeting, asks CAPA and, with AutoLogin, logs in.
  // Raises the connection and TLS errors; a refused greeting or login raises
  // Pop3ReplyError. After a failure past the TCP connect the connection is closed without
  // QUIT.
  void Connect();

  // Explicit TLS first when the mode asks for it, then USER and PASS or AUTH. Raises
  // Pop3ReplyError when refused, Pop3Error when SASL has no mechanism to try, and the
  // explicit-TLS errors.
  void Login();

  // Writes cmd (with its exchange line) and reads the reply; an empty allowed response
  // accepts any code, another raises the reply's error unless the code matches. Returns
  // the code.
  std::u16string SendCmd(std::u16string cmd, std::u16string_view allowed_response,
                         const net::TextEncodingPtr& encoding = nullptr);
  // Reads a reply, tells on_exchange its first line, then checks it as SendCmd does.
  std::u16string GetResponse(std::u16string_view allowed_response,
                             const net::TextEncodingPtr& encoding = nullptr);

  // The most lines a CAPA listing may have.
  static constexpr int kMaxCapabilityLines = 256;

  // Replaces Capabilities with the server's CAPA listing; false when CAPA was refused.
  // Raises Pop3ListingError for a listing beyond kMaxCapabilityLines.
  bool CAPA();
  // STAT: the number of messages. When STAT went out with the login (SetStatWithLogin), its
  // reply is the one read. Raises Pop3ReplyError and ConvertError, and Pop3OutOfStepError
  // for a reply to the pipelined STAT that is neither "+OK" nor "-ERR".
  int CheckMessages();
  // With PIPELINING, STAT goes out in one piece with USER and PASS, saving the round trip
  // it would wait for alone; CheckMessages must then be the next command. Off by default.
  void SetStatWithLogin(bool value) { stat_with_login_ = value; }
  // LIST and, with with_uids, UIDL: sent together when the server takes pipelined commands,
  // one after the other otherwise. Raises as RetrieveMailBoxSize and UIDL do.
  MailboxListing ListMailbox(bool with_uids);
  // The sum of the LIST sizes; -1 when the server refuses LIST. Raises ReadTimeoutError
  // when the listing stops before its end line and Pop3ListingError when a line of it is
  // empty or it goes on beyond MaxListingLines: the rest of the listing would be taken for
  // later replies.
  int64_t RetrieveMailBoxSize();
  // RETR n into msg; false (msg untouched) when the server refuses. Raises the
  // connection's and the message reader's errors. A message that cannot be read (a content
  // error) is still read up to its end line before the error goes on, so that the next
  // reply is the server's; when that end line does not come in time, ReadTimeoutError.
  // A message that goes on past MessageBound raises Pop3OutOfStepError.
  bool Retrieve(int msg_num, mime::Message& msg);
  // The octets of the last message retrieved (every line with CR LF, dot-stuffing undone),
  // as LIST counts them, and the digest of its header block (see RetrievalWatch).
  int64_t RetrievedOctets() const { return watch_.Octets(); }
  std::string RetrievedHeaderDigest() const { return watch_.HeaderDigest(); }
  // The data lines of the next retrievals also go to copy (nullptr: no copy); see
  // RetrievalWatch::SetCopy.
  void SetRetrievalCopy(net::Stream* copy) { watch_.SetCopy(copy); }
  // The most octets message msg_num may have before the server counts as sending something
  // else: twice its listed size and a megabyte, never more than kMaxMessageOctets.
  int64_t MessageBound(int msg_num) const;
  // Beyond any mail a provider delivers, for a message whose size LIST did not give.
  static constexpr int64_t kMaxMessageOctets = int64_t(512) * 1024 * 1024;
  // Whether the last CAPA listed TOP.
  bool SupportsTop() const;
  // TOP n 0: the digest of the message's header block as RetrievedHeaderDigest takes it
  // from RETR; nothing when the server refuses. Raises the connection's errors.
  std::optional<std::string> HeaderDigest(int msg_num);
  // UIDL: the whole listing. Raises Pop3ListingError for a listing without end.
  bool UIDL(net::StringList& dest);
  // DELE n: true when the server marked the message.
  bool Delete(int msg_num);

  // Whether the last CAPA listed PIPELINING: commands may then go out before the replies to
  // earlier ones have come.
  bool SupportsPipelining() const;
  // Send RETR n or DELE n without waiting for the reply; the replies are read later, strictly
  // in the order the commands went out, by ReadRetrieved and ReadDeleted. The commands are
  // queued and written together when a reply is read, or by WriteQueuedCommands.
  void SendRetrieve(int msg_num);
  void SendDelete(int msg_num);
  // Writes the queued pipelined commands now, so that the server works on them while the
  // client does something else. Raises the connection's errors.
  void WriteQueuedCommands();
  // The reply to the oldest command in flight, which must be RETR msg_num: as Retrieve.
  // Raises Pop3OutOfStepError when that command is another one, or when the reply is neither
  // "+OK" nor "-ERR" (it then answers some other command, or none).
  bool ReadRetrieved(int msg_num, mime::Message& msg);
  // The reply to the oldest command in flight, which must be DELE msg_num: true on "+OK".
  // Raises Pop3OutOfStepError as ReadRetrieved.
  bool ReadDeleted(int msg_num);
  // The commands whose replies are still to be read, oldest first.
  const std::deque<InFlightCommand>& InFlight() const { return in_flight_; }
  // The size of message msg_num as the last LIST gave it; -1 when it gave none.
  int64_t ListedSize(int msg_num) const;
  // Sends QUIT when notify_peer is set and the connection is up, then closes the
  // connection in every case; replies still in flight are forgotten with it. An error of
  // QUIT (Pop3ReplyError when refused) reaches the caller after the close.
  void Disconnect(bool notify_peer = true);
  // RSET: true when the server cleared the marks.
  bool Reset();
  // Whether QUIT went out (or was being written) since the last Connect: from then on the
  // server may have committed the session's deletions, whatever became of its reply.
  bool QuitSent() const { return quit_sent_; }

  // The server's capability lines, as the last CAPA read them.
  const net::StringList& Capabilities() const { return capabilities_; }
  // Whether the last CAPA listed STLS.
  bool SupportsTLS() const;

  Pop3AuthenticationType AuthType() const { return auth_type_; }
  void SetAuthType(Pop3AuthenticationType value) { auth_type_ = value; }
  bool AutoLogin() const { return auto_login_; }
  void SetAutoLogin(bool value) { auto_login_ = value; }
  bool HasCAPA() const { return has_capa_; }
  const std::u16string& Username() const { return username_; }
  void SetUsername(const std::u16string& value) { username_ = value; }
  // Kept in wiped memory; the PASS command is built so that it leaves no copy.
  std::u16string_view Password() const { return password_.View(); }
  void SetPassword(std::u16string_view value) { password_ = net::SecretText(value); }
  void SetPassword(net::SecretText value) { password_ = std::move(value); }
  // Wipes the password once it is no longer needed (after the login).
  void ClearPassword() { password_.Clear(); }
  // The most lines a LIST or UIDL listing may have (kMaxListingLines unless a test sets it).
  int MaxListingLines() const { return max_listing_lines_; }
  void SetMaxListingLines(int value) { max_listing_lines_ = value; }
  // Told every command line sent ("C: ...") and the first line of every reply ("S: ..."),
  // for --verbose. Secrets never reach it: the password of PASS and whatever follows AUTH
  // and its challenges are written as "********".
  std::function<void(const std::u16string& line)> on_exchange;
  // Tried in order by AUTH; owned.
  std::vector<std::unique_ptr<SaslMechanism>>& SASLMechanisms() { return sasl_mechanisms_; }
  // Whether the last Connect got as far as the login (USER, APOP or AUTH, after STLS): a
  // refusal raised from then on answers the credentials, not the greeting.
  bool LoginStarted() const { return login_started_; }

 protected:
  void LoginUserPass();
  // Tries the mechanisms in turn that the server's CAPA SASL line names (all of them when
  // it names none), until one is taken: after an exchange that ended in a refusal no other
  // is tried. Raises Pop3Error when the server offers none of them.
  void LoginSASL();
  bool OffersSasl(const std::u16string& name) const;
  // Writes before, secret and after in one piece, in UTF-8, from memory that is wiped after.
  void WriteSecretLines(std::u16string_view before, std::u16string_view secret,
                        std::u16string_view after);
  // Sends verb followed by secret as one command, from wiped memory, and waits for +OK.
  void SendSecretCmd(std::u16string_view verb, std::u16string_view secret);
  // Sends STLS when offered and starts TLS. Each failure (not offered, refused, failed
  // handshake) closes the connection and raises TlsNotAvailableError or
  // TlsHandshakeFailedError.
  void StartExplicitTLS();
  // Starts TLS once the server accepted STLS; the handshake's own error text is kept
  // after the rule's.
  void TLSHandshake();
  // Signs off when still connected; the TLS error that follows is the one to report.
  void CloseAfterTLSFailure();
  // Before each command: raises Pop3OutOfStepError when the server has sent anything that
  // no command has asked for yet. With commands in flight their replies may be waiting; a
  // command that waits for its own reply then raises, as that reply would be taken from
  // the wrong place.
  void PrepareCmd(std::u16string& cmd);
  std::u16string MaskedCommand(const std::u16string& cmd) const;
  // Reads a reply, and tells on_exchange its first line.
  void GetInternalResponse(const net::TextEncodingPtr& encoding = nullptr);
  // Reads message msg_num's header, then its body unless its data ended in the header.
  void ReadMessage(mime::Message& msg);
  // A multi-line listing into dest; raises Pop3ListingError with too_long beyond max_lines
  // lines (dest is then empty and the rest of the listing dropped).
  void CaptureListing(net::StringList& dest, int max_lines, const std::u16string& too_long,
                      const net::TextEncodingPtr& encoding = nullptr);
  // Reads the rest of a retrieved message (or a TOP reply) up to its end line, for the
  // watch to see and nothing else. Raises ReadTimeoutError when the end line does not come
  // in time, and Pop3OutOfStepError past the message's bound.
  void SkipToEndLine();
  // Reads message msg_num, whose "+OK" has been read, up to its end line.
  void ReadRetrievedMessage(int msg_num, mime::Message& msg);
  // Sends a command whose reply is "+OK" or "-ERR" and nothing else, and returns whether
  // it was "+OK". Raises Pop3OutOfStepError for any other reply: it answers another
  // command, or none.
  bool SendInStep(const std::u16string& cmd);
  // Notes a pipelined command as in flight and queues it for the next write.
  void SendInFlight(InFlightCommand::Verb verb, int msg_num);
  // USER and PASS (and STAT, with stat_with_login_) in one write, then the replies to USER
  // and PASS; STAT's stays in flight for CheckMessages.
  void LoginUserPassPipelined();
  // The lines of a LIST listing whose "+OK" has been read: their sizes into listed_sizes_,
  // and the sum.
  int64_t ReadSizeListing();
  // Reads the status line of the reply to the oldest command in flight, which must be
  // (verb, msg_num), into LastCmdResult; true for "+OK".
  bool ReadInFlightStatus(InFlightCommand::Verb verb, int msg_num);

  net::TcpConnection connection_;
  net::UseTls use_tls_ = net::UseTls::kNone;
  net::StringList capabilities_;
  Pop3AuthenticationType auth_type_ = Pop3AuthenticationType::kUserPass;
  bool auto_login_ = true;
  bool has_capa_ = false;
  std::u16string username_;
  net::SecretText password_;
  int max_listing_lines_ = kMaxListingLines;
  bool in_sasl_exchange_ = false;   // AUTH was sent and its exchange has not ended
  bool login_started_ = false;      // Login was called since the last Connect
  bool sending_in_flight_ = false;  // the command being prepared is a pipelined one
  bool quit_sent_ = false;
  bool stat_with_login_ = false;
  std::deque<InFlightCommand> in_flight_;
  // Pipelined commands not written yet: they go out together before the next read, one
  // write (and one TLS record) for the DELE of a message and the RETRs that follow it.
  std::u16string queued_commands_;
  std::map<int, int64_t> listed_sizes_;  // by message number, from the last LIST
  RetrievalWatch watch_;                 // of the message being, or last, retrieved
  std::vector<std::unique_ptr<SaslMechanism>> sasl_mechanisms_;
};

}  // namespace quillet::pop3
