// The mailbox side of a poll cycle: every message once, in an order that puts what an
// earlier session left first (deletions it proved) and last (the message that ended it);
// each message retrieved, its flights saved and then deleted, kept whole, or kept on the
// server; with a server that takes pipelined commands, RETRs and DELEs sent ahead within a
// window. A session that ends without a clean QUIT leaves the next one what it can prove.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/config/archive_mode.h"
#include "app/config/deletion_mode.h"
#include "app/cycle/cycle_observer.h"
#include "app/cycle/fetched_messages.h"
#include "app/cycle/flight_extraction.h"
#include "app/cycle/mail_session.h"
#include "app/receipts/receipt_service.h"
#include "app/storage/activity_log.h"
#include "app/storage/flight_folder.h"
#include "app/storage/leftover_state.h"
#include "app/storage/message_archive.h"
#include "mime/message.h"

namespace quillet::app {

class MailboxWalk {
 public:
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

  // What one session's walk works with. The walk lives until the next session's, so that
  // that session can still Drop this one; only Drop may be called once its cycle has ended.
  struct Setup {
    MailSession& session;
    mime::Message& message;  // each message is read into it
    ActivityLog& log;
    CycleObserver& observer;
    FlightExtraction& extraction;
    FlightFolder& folder;
    MessageArchive* archive;  // nullptr: no message is kept whole
    Deletion deletion;
    ArchiveMode archive_mode;
    std::string state_path;  // the leftover state's file in the folder
    std::string state_name;  // and its name there
    std::vector<int>& kept;  // told each message kept on the server by a failure
    // What earlier cycles read of the mail they left on the server; nullptr when the
    // session deletes what it reads (or saves nothing).
    FetchedMessages* fetched = nullptr;
    ReceiptService* receipts = nullptr;  // told each message deleted with its flights
  };

  explicit MailboxWalk(Setup setup);

  // Every message of the count once: first the deletions an earlier session left that the
  // server proves still stand, then the messages in order, then those that ended an earlier
  // session. Raises what ends the session.
  void Walk(int count, const pop3::MailboxListing& listing);
  // Whether the session asks for UIDL: it deletes or remembers what it read, and the
  // server offers it.
  bool WantsUids();
  // The one flush of the session, before QUIT; then the replies to the DELEs still in
  // flight. QUIT waits for those replies: until they are read it is not known that the
  // stream is in step, and a DELE read out of step may have named a message that was never
  // saved. When the flush fails: the files it leaves unsafe are named in the log, the
  // session's deletions are taken back (RSET) and every message whose DELE went out counts
  // as kept. Raises DeletionsStandError when the server refuses RSET. Once the flush has
  // worked, the memory of the mail left on the server is stored (StoreFetched).
  void FlushBeforeQuit(const std::u16string& folder);
  // After the session's clean QUIT: a state an earlier session left has served.
  void Committed();
  // Ends a session whose place in the reply stream is lost, or whose QUIT got no clean
  // reply, and leaves the next session what it can prove. out_of_step: the server sent
  // what no command asked for, so nothing read in this session is trusted.
  void Drop(bool out_of_step);
  // Flushes the folders that received files in this session (unread/ first).
  void SyncFolders();
  // Once SyncFolders has made this session's files safe: what the next cycle is to know of
  // the mail left on the server.
  void StoreFetched();

 private:
  // The messages whose flights an earlier session saved and that the server shows
  // unchanged: the same unique id once in the listing, the same listed size and the same
  // header digest by TOP. Any other is fetched again (and dropped from earlier_.saved).
  std::vector<int> ProvenEarlierSaves(int count);
  // The unique id of each message by index - 1 (empty where a line was unusable, and for
  // ids that more than one message has); none at all without a UIDL listing.
  std::vector<std::string> MessageUids(int count, const pop3::MailboxListing& listing);
  // With the memory of earlier cycles, by index: the messages read before, which are not
  // retrieved again. Sends the DELEs of those due for deletion that the server proves
  // unchanged (as ProvenEarlierSaves does), and notes in expired_ those to delete once read
  // again.
  std::vector<bool> PlanFromMemory(int count);
  std::string Uid(int index) const;
  // Sends RETRs ahead for order[next..], within the window, once order[next] is due.
  void FillRetrieveWindow(const std::vector<int>& order, size_t due);
  void HandleMessage(int index);
  // False when the message could not be read: refused (read_error_ empty), or its content
  // could not be read (read_error_ says why). The lines read go to the archive's copy when
  // the session archives.
  bool RetrieveMessage(int index);
  // False, logged, when the retrieved message's size is not what the listing gave.
  bool AgreesWithListing(int index);
  // What becomes of a message read to its end once its flights are saved (or not): deleted,
  // kept whole first, or kept on the server.
  void Dispose(int index, const SavedMessage& proof, std::time_t retrieved_at,
               const FlightExtraction::Result& saved);
  // Keeps the copy of the message just retrieved (at retrieved) in unread/, and logs it with
  // why; told as kept unread unless every message is kept. False, logged, when the copy could
  // not be kept.
  bool KeptWhole(std::time_t retrieved, const std::u16string& why);
  // Deletes the message once it is kept whole; without the archive, or when it could not
  // be kept, the message stays on the server.
  void DeleteIfKeptWhole(int index, const SavedMessage& proof, std::time_t retrieved,
                         const std::u16string& why);
  // Leaves it on the server and says so in the log.
  void KeepOnServer(int index);
  // DELE; a refusal keeps the message, logged with the server's text. Pipelined, the
  // reply is read later by ReadDeleteReplies. proof is what a later session checks before
  // it deletes the message unfetched, should this session not end cleanly.
  void DeleteMessage(int index, const SavedMessage& proof, const std::u16string& why = u"");
  // The replies to the DELEs in flight ahead of the next RETR (all: every one in flight).
  void ReadDeleteReplies(bool all = false);
  // A refused DELE keeps the message; an accepted one is marked for the leftover state.
  void NoteDeleteReply(int index, bool accepted, bool pipelined);
  // Logs a failure to store instead of raising: the worst outcome is a message fetched
  // twice.
  void StoreLeftover(const LeftoverState& state);
  void WriteLog(const std::u16string& text) { setup_.log.WriteLog(text); }
  pop3::Pop3Client& Pop() { return setup_.session.Client(); }

  Setup setup_;
  int refused_in_a_row_ = 0;
  std::vector<std::string> uids_;  // this session's unique ids, by index - 1
  LeftoverState earlier_;          // what the last unclean session left
  bool leftover_found_ = false;    // this session found a state file for its account
  std::set<std::string> marked_;   // ids whose deletion this session marked
  std::vector<int> deleted_;       // messages whose DELE went out in this session
  // For every id whose DELE went out in this session: what proves the message's identity.
  std::map<std::string, SavedMessage> proofs_;
  int current_ = 0;         // the message being retrieved, 0 between messages
  bool pipelined_ = false;  // commands go out before the replies to earlier ones
  size_t retr_sent_ = 0;    // pipelined: how many of the walk's RETRs went out
  // Messages due for deletion that are read again first: no TOP proved them unchanged.
  std::set<int> expired_;
  // Why the last message's content could not be read; empty when it could.
  std::u16string read_error_;
};

}  // namespace quillet::app
