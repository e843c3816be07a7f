// The poll cycle: fetch every message of the mailbox, save its flight-log attachments into
// the attachment folder with the message date as file time, delete it on the server, and
// write every step to the activity log. Qt-free; the window, the headless runner and the
// tests drive it through PollHost.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/cycle/poll_host.h"
#include "app/cycle/poll_outcome.h"
#include "app/storage/activity_log.h"
#include "app/storage/flight_folder.h"
#include "app/storage/folder_lock.h"
#include "app/storage/leftover_state.h"
#include "app/storage/message_archive.h"
#include "mime/message.h"
#include "net/tls_io_handler.h"
#include "pop3/pop3_client.h"

namespace quillet::app {

class PollCycle : public CycleRunner {
 public:
  // Reads wait this long for the server before "Read timed out.".
  static constexpr int kDefaultReadTimeoutMs = 120000;
  // A greeting, reply or message slower than this on average, after the first two
  // minutes, ends the session as a time-out.
  static constexpr net::TransferFloor kDefaultTransferFloor{120000, 1024};
  // More messages than any club mailbox holds: a larger count is a broken server.
  static constexpr int kMaxMessages = 1000000;
  // Refused RETRs in a row after which the session ends.
  static constexpr int kMaxRefusedInARow = 20;
  // With a server that takes pipelined commands, at most this many RETRs are in flight, and
  // together at most kRetrWindowBytes by the sizes LIST gave (the first one always goes).
  // The replies wait in the socket buffers and at the server until they are read, so the
  // cycle's own memory does not grow with the window; what the window bounds is the work a
  // dropped session wastes. 64 messages or 16 MB (LIST counts the encoded mail, a third
  // more than its files) keep a 60 ms round trip busy at the rate a local TLS session
  // delivers; half of either left drain times at 60 ms a quarter longer. DELEs sent ahead of
  // any RETR (the deletions a dropped session left) are read back before kRetrWindow of
  // them are in flight.
  static constexpr int kRetrWindow = 64;
  static constexpr int64_t kRetrWindowBytes = 16 * 1024 * 1024;

  // The log is named after executable_path's file name.
  explicit PollCycle(std::string executable_path);
  ~PollCycle() override;

  void Execute(PollHost& host) override;
  PollOutcome LastOutcome() const { return outcome_; }
  // The error that ended the last cycle (kError: as logged; kLogFailed: why the log could
  // not be used); empty otherwise.
  const std::u16string& LastError() const { return last_error_; }
  // The messages the last cycle kept on the server because of a failure.
  const std::vector<int>& KeptMessages() const { return kept_; }
  // The server's LOGIN-DELAY as the last cycle learnt it: the next poll starts no sooner
  // than this after the cycle's end. Nothing when the server named none.
  std::optional<std::chrono::seconds> NextPollNotBefore() const { return login_delay_; }
  // Whether the last cycle's login was accepted.
  bool LoginAccepted() const { return login_accepted_; }

  // The log's clock, formats and entry listener can be set here.
  ActivityLog& Log() { return log_; }
  // Also bounds the connect.
  void SetReadTimeout(int milliseconds);
  void SetTransferFloor(const net::TransferFloor& floor);

  // Persist between cycles. The TLS handler is declared first so that it outlives the
  // client it is assigned to.
  std::unique_ptr<net::TlsIoHandler> ssl_handler;
  std::unique_ptr<mime::Message> msg;
  std::unique_ptr<pop3::Pop3Client> pop;

 private:
  // Steps 3 to 13 of a cycle; raises whatever ends the cycle early.
  void RunSession(PollHost& host, const std::u16string& folder);
  // The STAT count; raises Pop3Error for one that cannot be walked.
  int MessageCount();
  void SignOffLeftover();
  void Configure(PollHost& host);
  void UseTlsHandler(net::UseTls mode);
  // Connects and logs in; a failed STARTTLS is explained in the log before its error. A
  // login refused for its credentials raises LoginRefusedError.
  void Connect();
  // The pending files that runs before this one left in the folder go, once it is locked.
  void RemoveLeftoverPending();
  // AUTH=oauth2: logs in with an access token, and once more with a renewed one when the
  // server refuses it.
  void ConnectWithToken();
  void UseToken(net::SecretText token);
  // Every message once: first the deletions an earlier session left that the server
  // proves still stand, then the messages in order, then those that ended an earlier
  // session.
  void WalkMailbox(int count, const std::u16string& folder, const pop3::MailboxListing& listing);
  // The messages whose flights an earlier session saved and that the server shows
  // unchanged: the same unique id once in the listing, the same listed size and the same
  // header digest by TOP. Any other is fetched again (and dropped from earlier_.saved).
  std::vector<int> ProvenEarlierSaves(int count);
  // Whether the session asks for UIDL: it deletes, and the server offers it.
  bool WantsUids() const;
  // The unique id of each message by index - 1 (empty where a line was unusable, and for
  // ids that more than one message has); none at all without a UIDL listing.
  std::vector<std::string> MessageUids(int count, const pop3::MailboxListing& listing);
  std::string Uid(int index) const;
  // The mailbox the leftover state belongs to.
  std::string Account() const;
  std::string LeftoverStateName() const;
  // DELE; a refusal keeps the message, logged with the server's text. Pipelined, the
  // reply is read later by ReadDeleteReplies. proof is what a later session checks before
  // it deletes the message unfetched, should this session not end cleanly.
  void DeleteMessage(int index, const SavedMessage& proof, const std::u16string& why = u"");
  // The replies to the DELEs in flight ahead of the next RETR (all: every one in flight).
  void ReadDeleteReplies(bool all = false);
  // A refused DELE keeps the message; an accepted one is marked for the leftover state.
  void NoteDeleteReply(int index, bool accepted, bool pipelined);
  // Sends RETRs ahead for order[next..], within the window, once order[next] is due.
  void FillRetrieveWindow(const std::vector<int>& order, size_t due);
  // Logs a failure to store instead of raising: the worst outcome is a message fetched
  // twice.
  void StoreLeftover(const LeftoverState& state);
  void HandleMessage(int index, const std::u16string& folder);
  // Leaves the message on the server for a later cycle and counts it as kept.
  void KeepMessage(int index);
  // Leaves it there and says so in the log.
  void KeepOnServer(int index);
  // False when the message could not be read: refused (read_error_ empty), or its content
  // could not be read (read_error_ says why). The lines read go to the archive's copy when
  // the session archives.
  bool RetrieveMessage(int index);
  // Whether this session keeps messages whole in unread/.
  bool Archiving() const;
  // Keeps the copy of the message just retrieved (at retrieved) in unread/, and logs it with
  // why; told to the host as kept unread unless every message is kept. False, logged, when
  // the copy could not be kept.
  bool KeptWhole(std::time_t retrieved, const std::u16string& why);
  // Deletes the message once it is kept whole; without the archive, or when it could not
  // be kept, the message stays on the server.
  void DeleteIfKeptWhole(int index, const SavedMessage& proof, std::time_t retrieved,
                         const std::u16string& why);
  // ARCHIVE_DAYS: the archived messages older than that go, at the start of a session.
  void PruneArchive();
  // Flushes the folders that received files in this session (unread/ first).
  void SyncFolders();
  // The one flush of the session, before QUIT. When it fails: the files it leaves unsafe are
  // named in the log, the session's deletions are taken back (RSET) and every message whose
  // DELE went out counts as kept. Raises DeletionsStandError when the server refuses RSET.
  void FlushBeforeQuit(const std::u16string& folder);
  // False, logged, when the retrieved message's size is not what the listing gave.
  bool AgreesWithListing(int index);
  struct SaveResult {
    bool saved = false;     // a flight file was saved
    bool failed = false;    // a flight file could not be saved (the file system's failure)
    std::u16string unread;  // why a flight part could not be read, when one could not
  };
  // What becomes of a message read to its end once its flights are saved (or not): deleted,
  // kept whole first, or kept on the server.
  void Dispose(int index, const SavedMessage& proof, std::time_t retrieved_at,
               const SaveResult& saved);
  // Walks the parts and saves every flight file into the folder.
  SaveResult SaveFlightFiles(const std::u16string& folder);
  // The parts of message, and those of the messages forwarded inside it, into result.
  void SaveFlightFilesOf(const mime::Message& message, const std::u16string& folder,
                         SaveResult& result);
  // A flight part whose data was cut short, or that came in a transfer encoding that is
  // not known, is not saved and makes the message unread (true).
  bool NotSavedAsUnread(const mime::MessagePart& part, SaveResult& result);
  // Puts a flight's content into the folder under name, with the file time and clash rule
  // given (FlightFolder::Save, or the commit of a pending file).
  using FlightSaver = std::function<SavedFile(const std::string& name,
                                              std::optional<std::time_t> mtime, ClashRule rule)>;
  // Saves with save under the plain form of file_name in the folder (shortened to fit the
  // file system), with the message date as file time; logs the target, what became of an
  // older file of that name, and the reason when it fails (false).
  bool SaveFlight(const std::u16string& folder, const std::u16string& file_name,
                  const FlightSaver& save);
  // The saver that writes what write writes into a new file of the folder.
  FlightSaver Writing(FlightFolder::Writer write);
  // For an attachment decoded into the folder, the commit of its pending file; for any
  // other, the copy of its content.
  FlightSaver SaverFor(mime::Attachment& attachment);
  // Decodes the attachments of the message (and of those forwarded inside it) into pending
  // files of the folder; in a dry run they go to the system's temporary folder.
  void DecodeIntoFolder();
  // Ends a session whose place in the reply stream is lost, or whose QUIT got no clean
  // reply, and leaves the next session what it can prove. out_of_step: the server sent
  // what no command asked for, so nothing read in this session is trusted.
  void DropSession(bool out_of_step);
  // What became of an older file of the saved file's name, when anything did.
  void LogPlacement(const std::u16string& folder, const SavedFile& saved);
  // Closes the connection and drops what is still buffered, so that it no longer counts as
  // connected.
  void DiscardConnection();
  void WriteLog(const std::u16string& text) { log_.WriteLog(text); }

  std::string executable_path_;
  // The parts of msg may hold pending files of the folder: they are cleared at the end of
  // every cycle and before the cycle object goes.
  std::unique_ptr<FlightFolder> flight_folder_;      // the attachment folder of this cycle
  std::unique_ptr<FolderLock> folder_lock_;          // held from the folder's check to the end
  std::optional<std::chrono::seconds> login_delay_;  // of the last session's CAPA
  bool login_accepted_ = false;                      // in the last cycle
  ClashRule on_clash_ = ClashRule::kReplace;         // the host's rule, read at each cycle
  Deletion deletion_ = Deletion::kDelete;            // the host's choice, read at each cycle
  Security security_ = Security::kNone;              // the host's choice, read at each cycle
  AccessTokenSource* tokens_ = nullptr;              // the host's, for AUTH=oauth2
  std::vector<int> kept_;                            // messages kept on the server by a failure
  int refused_in_a_row_ = 0;
  bool session_open_ = false;      // logged in, and QUIT not yet sent
  std::vector<std::string> uids_;  // this session's unique ids, by index - 1
  LeftoverState earlier_;          // what the last unclean session left
  bool leftover_found_ = false;    // this session found a state file for its account
  std::set<std::string> marked_;   // ids whose deletion this session marked
  std::vector<int> deleted_;       // messages whose DELE went out in this session
  // For every id whose DELE went out in this session: what proves the message's identity.
  std::map<std::string, SavedMessage> proofs_;
  bool quit_sent_ = false;    // QUIT went out in this session
  int current_ = 0;           // the message being retrieved, 0 between messages
  PollHost* host_ = nullptr;  // of the cycle under way, told how far it is
  bool pipelined_ = false;    // commands go out before the replies to earlier ones
  size_t retr_sent_ = 0;      // pipelined: how many of the walk's RETRs went out
  ActivityLog log_;
  PollOutcome outcome_ = PollOutcome::kNotRun;
  std::u16string last_error_;
  // ARCHIVE and ARCHIVE_DAYS, the host's choice, read at each cycle.
  ArchiveMode archive_mode_ = ArchiveMode::kNone;
  int archive_days_ = 0;
  // Why the last message's content could not be read; empty when it could.
  std::u16string read_error_;
  // The whole messages this session keeps; it writes into flight_folder_, so it goes first.
  std::unique_ptr<MessageArchive> archive_;
};

// The attachment folder for the folder field: "/" appended unless it ends in one.
std::u16string AttachmentFolder(const std::u16string& folder_text);
// Whether the file name ends in one of the flight-log extensions (case ignored).
bool IsFlightFileName(const std::u16string& file_name);
// The plain file name to save under: the text after the last "/" or "\", with characters
// that are not allowed or not safe in a file name (control characters among them) replaced
// by "_".
std::u16string PlainFileName(const std::u16string& file_name);

}  // namespace quillet::app
