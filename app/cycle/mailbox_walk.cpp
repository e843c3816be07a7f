#include "app/cycle/mailbox_walk.h"

#include <algorithm>

#include "app/cycle/listed_size.h"
#include "app/cycle/log_text.h"
#include "net/string_helpers.h"

namespace quillet::app {

namespace {

// The server refused RSET after a failed flush: its marks stand, so the session must end
// without QUIT (the error counts as one that leaves the stream's place unknown).
QUILLET_DECLARE_EXCEPTION(DeletionsStandError, pop3::Pop3Error, net::ErrorKind::kTransport);

// Why ARCHIVE=all keeps a message that was read well.
const std::u16string kEveryMessageKept = u"every message is kept";

// Whether an error raised while a message is read ends the cycle. A message whose data
// cannot be read or decoded stays on the server and the cycle goes on; after a transport
// or reply error the connection cannot be trusted to stand at a line boundary.
bool EndsTheCycle(const net::Error& error) {
  switch (error.Kind()) {
    case net::ErrorKind::kTransport:
    case net::ErrorKind::kReply:
      return true;
    case net::ErrorKind::kContent:
      return false;
  }
  return true;  // not reached: the switch names every kind
}

std::u16string JoinLines(const net::StringList& lines) {
  std::u16string text;
  for (size_t i = 0; i < lines.size(); ++i)
    text += (i ? u"\r\n" : u"") + lines[i];
  return text;
}

}  // namespace

MailboxWalk::MailboxWalk(Setup setup) : setup_(std::move(setup)) {}

void MailboxWalk::Walk(int count, const pop3::MailboxListing& listing) {
  refused_in_a_row_ = 0;
  // Only a session that deletes leaves deletions to the next one; the state is read even
  // for an empty mailbox, whose clean end clears it.
  const bool deletes = setup_.deletion == Deletion::kDelete;
  uids_ = deletes || setup_.fetched ? MessageUids(count, listing) : std::vector<std::string>();
  earlier_ =
      deletes ? LoadLeftoverState(setup_.state_path, setup_.session.Account()) : LeftoverState();
  leftover_found_ = !earlier_.Empty();
  marked_.clear();
  deleted_.clear();
  proofs_.clear();
  current_ = 0;
  const std::vector<int> proven = ProvenEarlierSaves(count);
  pipelined_ = Pop().SupportsPipelining();
  retr_sent_ = 0;
  expired_.clear();
  const std::vector<bool> read_before = PlanFromMemory(count);
  // Flights saved by an earlier session: only the deletion is still to be done.
  for (int i : proven) {
    // A server may stop reading commands while its replies wait to be read: the replies
    // are taken in before the commands could fill both ways of the connection.
    if (pipelined_ && Pop().InFlight().size() >= size_t(kRetrWindow)) ReadDeleteReplies(true);
    DeleteMessage(i, earlier_.saved.at(Uid(i)), u" (saved in an earlier session)");
  }
  // A message that ended an earlier session waits until every other one is done.
  std::vector<bool> deleted_unfetched(size_t(count) + 1);
  for (int i : proven)
    deleted_unfetched[size_t(i)] = true;
  std::vector<int> order;
  std::vector<int> stalled;
  for (int i = 1; i <= count; ++i) {
    if (deleted_unfetched[size_t(i)] || read_before[size_t(i)]) continue;
    if (earlier_.stalled.count(Uid(i)) != 0) {
      stalled.push_back(i);
      WriteLog(u"Putting message " + net::IntToText(i) + u" last: it ended an earlier session");
      continue;
    }
    order.push_back(i);
  }
  order.insert(order.end(), stalled.begin(), stalled.end());
  for (size_t k = 0; k < order.size(); ++k) {
    FillRetrieveWindow(order, k);
    HandleMessage(order[k]);
  }
  // The last DELEs go out now; their replies are read once the session's files are
  // flushed, so the server marks the messages while the flush runs.
  Pop().WriteQueuedCommands();
}

void MailboxWalk::Committed() {
  // Every deletion is committed now: a state left by an earlier session has served, and
  // one that named messages no longer there as well.
  if (leftover_found_) StoreLeftover(LeftoverState());
}

std::vector<int> MailboxWalk::ProvenEarlierSaves(int count) {
  std::vector<int> proven;
  if (earlier_.saved.empty() || uids_.empty()) return proven;
  const bool top = Pop().SupportsTop();
  if (!top) WriteLog(u"  the server offers no TOP: what an earlier session saved is fetched again");
  for (int i = 1; i <= count; ++i) {
    const auto saved = earlier_.saved.find(Uid(i));
    if (saved == earlier_.saved.end()) continue;
    const std::optional<std::string> digest =
        top && Pop().ListedSize(i) == saved->second.size ? Pop().HeaderDigest(i) : std::nullopt;
    if (digest == saved->second.header_digest) {
      proven.push_back(i);
      continue;
    }
    if (top) {
      WriteLog(u"  message " + net::IntToText(i) +
               u" is not the one an earlier session saved under its id; fetching it");
    }
    earlier_.saved.erase(saved);
  }
  return proven;
}

std::vector<bool> MailboxWalk::PlanFromMemory(int count) {
  std::vector<bool> read_before(size_t(count) + 1);
  FetchedMessages* fetched = setup_.fetched;
  if (!fetched || count == 0) return read_before;
  if (uids_.empty()) {
    WriteLog(u"  the server offers no UIDL: every message is read, as none can be told from a"
             u" new one");
    return read_before;
  }
  fetched->Load(setup_.session.Account());
  const std::time_t now = std::time(nullptr);
  const bool top = Pop().SupportsTop();
  std::vector<std::pair<int, SavedMessage>> due;
  int known = 0;
  for (int i = 1; i <= count; ++i) {
    const FetchedMessage* message = fetched->Known(Uid(i), Pop().ListedSize(i));
    if (!message) continue;
    ++known;
    if (fetched->Refetch()) continue;
    read_before[size_t(i)] = true;
    if (!fetched->Expired(*message, now)) continue;
    // Deleted unfetched only when the server shows the message it was; else it is read
    // again and deleted once its flights are saved once more.
    if (top && Pop().HeaderDigest(i) == message->header_digest) {
      due.push_back({i, {message->size, message->header_digest}});
    } else {
      read_before[size_t(i)] = false;
      expired_.insert(i);
    }
  }
  WriteLog(u"  " + net::IntToText(known) + u" messages already read, " +
           net::IntToText(count - known) + u" new" +
           (fetched->Refetch() ? u"; reading every one again (--refetch)" : u""));
  for (const auto& [index, proof] : due) {
    if (pipelined_ && Pop().InFlight().size() >= size_t(kRetrWindow)) ReadDeleteReplies(true);
    DeleteMessage(index, proof, u" (left on the server for its days)");
  }
  return read_before;
}

bool MailboxWalk::WantsUids() {
  // Asked only of servers that list the command among their capabilities.
  return (setup_.deletion == Deletion::kDelete || setup_.fetched) &&
         net::IndexInList(u"UIDL", Pop().Capabilities()) >= 0;
}

std::vector<std::string> MailboxWalk::MessageUids(int count,
                                                  const pop3::MailboxListing& listing) {
  if (!listing.uids_given) return {};
  std::vector<std::string> uids(static_cast<size_t>(count));
  std::map<std::string, int> seen;
  for (const std::u16string& line : listing.uids) {
    std::u16string rest = net::TrimBlanks(line);
    const int index = net::TextToIntDef(net::CutAtDelimiter(rest, u" "), 0);
    const std::string uid = net::ToUtf8(net::TrimBlanks(rest));
    if (index >= 1 && index <= count && IsUniqueId(uid)) {
      uids[size_t(index - 1)] = uid;
      ++seen[uid];
    }
  }
  // An id that names two messages proves neither: a server broke its uniqueness.
  for (std::string& uid : uids) {
    if (!uid.empty() && seen[uid] > 1) uid.clear();
  }
  return uids;
}

std::string MailboxWalk::Uid(int index) const {
  return index >= 1 && size_t(index) <= uids_.size() ? uids_[size_t(index - 1)] : std::string();
}

void MailboxWalk::FillRetrieveWindow(const std::vector<int>& order, size_t due) {
  if (!pipelined_) return;
  // The server's output for the RETRs in flight waits in the socket buffers until it is
  // read, so the window bounds what a dropped session has fetched for nothing, not memory.
  int64_t bytes = 0;
  for (size_t k = due; k < retr_sent_; ++k) {
    const int64_t size = Pop().ListedSize(order[k]);
    bytes += size < 0 ? kRetrWindowBytes / kRetrWindow : size;
  }
  while (retr_sent_ < order.size()) {
    const int64_t listed = Pop().ListedSize(order[retr_sent_]);
    const int64_t size = listed < 0 ? kRetrWindowBytes / kRetrWindow : listed;
    const bool first = retr_sent_ == due;
    if (!first && (retr_sent_ - due >= size_t(kRetrWindow) || bytes + size > kRetrWindowBytes)) {
      break;
    }
    Pop().SendRetrieve(order[retr_sent_]);
    bytes += size;
    ++retr_sent_;
  }
}

void MailboxWalk::HandleMessage(int index) {
  // The documented log text, misspelt as it has always been: log readers look for it.
  WriteLog(u"Retreiving message " + net::IntToText(index));
  setup_.observer.MessageStarted(index);
  mime::Message& msg = setup_.message;
  msg.Clear();
  current_ = index;
  // A copy that was not kept leaves unread/ with its message.
  struct DropCopy {
    MessageArchive* archive;
    ~DropCopy() {
      if (archive) archive->DropCopy();
    }
  } drop_copy{setup_.archive};
  const std::time_t retrieved_at = std::time(nullptr);
  const bool retrieved = RetrieveMessage(index);
  current_ = 0;
  // A refused RETR, a message that could not be read when there is no archive to keep it,
  // or a size that is not the listing's (another message, maybe): it stays.
  if ((!retrieved && (read_error_.empty() || !setup_.archive)) || !AgreesWithListing(index)) {
    setup_.kept.push_back(index);
    return;
  }
  const SavedMessage proof{Pop().ListedSize(index), Pop().RetrievedHeaderDigest()};
  if (!retrieved) {
    DeleteIfKeptWhole(index, proof, retrieved_at, u"could not be read: " + read_error_);
    return;
  }

  const mime::EmailAddressList& from = msg.FromList();
  WriteLog(u"  from: " + LogText(from.Count() > 0 ? from.Items(0).Text() : std::u16string()));
  WriteLog(u"  subject: " + LogText(msg.Subject()));
  WriteLog(u"  date: " + FormatDateTime(msg.Date(), setup_.log.Formats()));
  WriteLog(u"  body lines: " + net::IntToText(int64_t(msg.Body().size())));
  WriteLog(u"  attachments");
  Dispose(index, proof, retrieved_at, setup_.extraction.SaveFlights(msg));
}

bool MailboxWalk::RetrieveMessage(int index) {
  read_error_.clear();
  // The copy of the message grows while it is read; the DELE replies read first are not
  // part of it.
  struct CopyWhileReading {
    pop3::Pop3Client& pop;
    ~CopyWhileReading() { pop.SetRetrievalCopy(nullptr); }
  } copying{Pop()};
  try {
    if (pipelined_) ReadDeleteReplies();
    if (setup_.archive) Pop().SetRetrievalCopy(setup_.archive->StartCopy(Pop().ListedSize(index)));
    if (pipelined_ ? Pop().ReadRetrieved(index, setup_.message)
                   : Pop().Retrieve(index, setup_.message)) {
      refused_in_a_row_ = 0;
      return true;
    }
  } catch (const net::Error& error) {
    if (EndsTheCycle(error) || !Pop().Connected()) throw;
    // The content cannot be read. Deleting it would lose it and stopping here would stop
    // every later cycle at the same message: it stays on the server and the rest goes on.
    // The client has read it up to its end line, so the next reply is the server's.
    WriteLog(error.Message());
    read_error_ = error.Message();
    return false;
  }
  WriteLog(u"  retrieve failed: " + JoinLines(Pop().LastCmdResult().Text()));
  // A server that refuses every message would otherwise be asked for each of them.
  if (++refused_in_a_row_ >= kMaxRefusedInARow) {
    throw pop3::Pop3Error(net::IntToText(kMaxRefusedInARow) +
                          u" messages in a row were refused; the session ends");
  }
  return false;
}

bool MailboxWalk::AgreesWithListing(int index) {
  const int64_t received = Pop().RetrievedOctets();
  const int64_t listed = Pop().ListedSize(index);
  if (app::AgreesWithListing(received, listed)) return true;
  // Another message, or part of one: deleting it would lose the one asked for.
  WriteLog(u"  message " + net::IntToText(index) + u" is " + net::IntToText(received) +
           u" octets, the listing said " + net::IntToText(listed) + u"; kept on the server");
  return false;
}

void MailboxWalk::Dispose(int index, const SavedMessage& proof, std::time_t retrieved_at,
                          const FlightExtraction::Result& saved) {
  if (saved.failed) {
    // The archive would most likely fail on the same disk: the message stays as it is.
    KeepOnServer(index);
    return;
  }
  if (!saved.unread.empty()) {
    DeleteIfKeptWhole(index, proof, retrieved_at, saved.unread);
    return;
  }
  if (!saved.saved) WriteLog(u"  WARNING: flight not found - text?");

  if (setup_.deletion != Deletion::kDelete && expired_.count(index) == 0) {
    // Asked for (DELETE=0, --keep, --dry-run): no failure, so not "kept on server".
    WriteLog(u"Leaving message " + net::IntToText(index) + u" on the server");
    if (setup_.fetched)
      setup_.fetched->Read(Uid(index), proof.size, proof.header_digest, retrieved_at);
    return;
  }
  if (setup_.archive && !saved.saved) {
    DeleteIfKeptWhole(index, proof, retrieved_at, u"no flight file");
    return;
  }
  // Proof of when the flights were sent; they are safe, so a copy too large to keep does
  // not hold the message back.
  if (setup_.archive_mode == ArchiveMode::kAll && setup_.archive &&
      !KeptWhole(retrieved_at, kEveryMessageKept) && !setup_.archive->TooLarge()) {
    KeepOnServer(index);
    return;
  }
  if (setup_.receipts)
    setup_.receipts->MessageDone(index, setup_.message.Headers(), saved.flights);
  DeleteMessage(index, proof);
}

bool MailboxWalk::KeptWhole(std::time_t retrieved, const std::u16string& why) {
  try {
    const std::string name = setup_.archive->KeepCopy(retrieved, Pop().RetrievedHeaderDigest());
    WriteLog(u"  kept the whole message as " + net::FromUtf8(name) + u" (" + why + u")");
  } catch (const net::Error& error) {
    WriteLog(u"  could not keep the whole message: " + error.Message());
    return false;
  }
  // ARCHIVE=all keeps messages that were read well: they are not unread.
  if (why != kEveryMessageKept) setup_.observer.MessageKeptUnread();
  return true;
}

void MailboxWalk::DeleteIfKeptWhole(int index, const SavedMessage& proof, std::time_t retrieved,
                                    const std::u16string& why) {
  if (setup_.archive && KeptWhole(retrieved, why)) {
    DeleteMessage(index, proof);
    return;
  }
  KeepOnServer(index);
}

void MailboxWalk::KeepOnServer(int index) {
  setup_.kept.push_back(index);
  WriteLog(u"Keeping message " + net::IntToText(index));
}

void MailboxWalk::DeleteMessage(int index, const SavedMessage& proof, const std::u16string& why) {
  WriteLog(u"Deleting message " + net::IntToText(index) + why);
  if (!Uid(index).empty()) proofs_[Uid(index)] = proof;
  deleted_.push_back(index);
  if (pipelined_) {
    Pop().SendDelete(index);
    return;
  }
  NoteDeleteReply(index, Pop().Delete(index), false);
}

void MailboxWalk::ReadDeleteReplies(bool all) {
  while (!Pop().InFlight().empty() &&
         (all || Pop().InFlight().front().verb == pop3::InFlightCommand::Verb::kDele)) {
    const int index = Pop().InFlight().front().msg_num;
    NoteDeleteReply(index, Pop().ReadDeleted(index), true);
  }
}

void MailboxWalk::NoteDeleteReply(int index, bool accepted, bool pipelined) {
  if (accepted) {
    // Marked on the server; QUIT commits it.
    if (!Uid(index).empty()) marked_.insert(Uid(index));
    return;
  }
  setup_.kept.push_back(index);
  // Pipelined, other entries came between the DELE and its reply.
  WriteLog((pipelined ? u"  delete of message " + net::IntToText(index) + u" refused: "
                      : std::u16string(u"  delete refused: ")) +
           JoinLines(Pop().LastCmdResult().Text()));
}

void MailboxWalk::StoreLeftover(const LeftoverState& state) {
  try {
    StoreLeftoverState(setup_.folder, setup_.state_name, setup_.session.Account(), state);
  } catch (const net::Error& error) {
    WriteLog(u"  leftover state not stored: " + error.Message());
  }
}

void MailboxWalk::SyncFolders() {
  if (setup_.archive) setup_.archive->Sync();
  setup_.folder.Sync();
}

void MailboxWalk::StoreFetched() {
  // Without the ids of the whole listing, which entries have gone cannot be told.
  if (setup_.fetched && !uids_.empty()) setup_.fetched->Store(setup_.session.Account(), uids_);
}

void MailboxWalk::FlushBeforeQuit(const std::u16string& folder) {
  std::vector<std::string> unsafe =
      setup_.archive ? setup_.archive->Unflushed() : std::vector<std::string>();
  const std::vector<std::string>& files = setup_.folder.Unflushed();
  unsafe.insert(unsafe.end(), files.begin(), files.end());
  try {
    SyncFolders();
    // Only what is safe on disk counts as read.
    StoreFetched();
    ReadDeleteReplies(true);
    return;
  } catch (const net::Error& error) {
    WriteLog(u"  flush failed: " + error.Message());
  }
  for (const std::string& name : unsafe)
    WriteLog(u"  not safe on disk: " + folder + net::FromUtf8(name));
  // The marks on the server are taken back, so that QUIT commits none of them.
  ReadDeleteReplies(true);
  if (!Pop().Reset()) throw DeletionsStandError(JoinLines(Pop().LastCmdResult().Text()));
  WriteLog(u"  every message of this session stays on the server");
  std::vector<int>& kept = setup_.kept;
  for (int index : deleted_) {
    if (std::find(kept.begin(), kept.end(), index) == kept.end()) kept.push_back(index);
  }
  std::sort(kept.begin(), kept.end());
  deleted_.clear();
}

void MailboxWalk::Drop(bool out_of_step) {
  if (!setup_.session.Drop()) return;
  // A DELE goes out only once its message is saved: one still in flight counts as marked.
  std::set<std::string> deleted = marked_;
  for (const pop3::InFlightCommand& command : Pop().InFlight()) {
    if (command.verb == pop3::InFlightCommand::Verb::kDele && !Uid(command.msg_num).empty())
      deleted.insert(Uid(command.msg_num));
  }
  const bool quit_sent = Pop().QuitSent();
  setup_.session.Discard();
  setup_.log.WriteOutcome(
      quit_sent
          ? u"  QUIT got no clean reply: the server may have committed this session's deletions"
          : u"  connection dropped without QUIT: no deletion of this session was committed");
  if (uids_.empty()) return;
  if (setup_.deletion != Deletion::kDelete) {
    // Mail left on the server: what was read in full and flushed need not be read again.
    if (out_of_step) return;
    try {
      SyncFolders();
      StoreFetched();
    } catch (const net::Error&) {
      // Not flushed: those messages are read again.
    }
    return;
  }
  // What was saved can be deleted by the next session without fetching it again, once it
  // is on stable storage and the server proves it is the same message; the message under
  // way goes last next time. A session out of step may have read any message for another:
  // nothing it saved is named.
  LeftoverState next;
  for (const auto& [id, saved] : earlier_.saved) {
    if (std::find(uids_.begin(), uids_.end(), id) != uids_.end()) next.saved[id] = saved;
  }
  if (!out_of_step) {
    try {
      SyncFolders();
      // Without a listed size a message cannot be told from another one under its id.
      for (const std::string& id : deleted) {
        if (proofs_.at(id).size >= 0) next.saved[id] = proofs_.at(id);
      }
    } catch (const net::Error&) {
      // Not flushed: those messages are fetched again.
    }
  }
  next.stalled = earlier_.stalled;
  if (current_ != 0 && !Uid(current_).empty()) next.stalled.insert(Uid(current_));
  for (const auto& [id, saved] : next.saved)
    next.stalled.erase(id);
  StoreLeftover(next);
}

}  // namespace quillet::app
