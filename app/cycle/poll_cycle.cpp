#include "app/cycle/poll_cycle.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "app/config/app_paths.h"
#include "app/cycle/cycle_failure.h"
#include "app/cycle/log_text.h"
#include "mime/startup.h"
#include "net/string_helpers.h"

namespace quillet::app {

namespace fs = std::filesystem;

namespace {

// Whether the error leaves it unknown where the next reply starts: then no later command
// can be matched with its reply, and QUIT, which would commit the deletions, must not go
// out. A reply error, or a reply that made no sense, leaves the stream in step.
bool LeavesPositionUnknown(const std::exception& error) {
  const auto* id = dynamic_cast<const net::Error*>(&error);
  return id == nullptr || id->Kind() == net::ErrorKind::kTransport;
}

// Whether the error shows the server sending what no command asked for: a stray reply, a
// reply or message that goes on beyond any real one, a listing without end. Then any reply
// of the session may have answered another command than the one it was read for.
bool ShowsStreamOutOfStep(const std::exception& error) {
  return dynamic_cast<const pop3::Pop3OutOfStepError*>(&error) != nullptr ||
         dynamic_cast<const pop3::Pop3ListingError*>(&error) != nullptr ||
         dynamic_cast<const net::ReplyTooLongError*>(&error) != nullptr;
}

std::u16string ErrorText(const std::exception& error) {
  if (const auto* id = dynamic_cast<const net::Error*>(&error)) return id->Message();
  return net::FromUtf8(error.what());
}

// Whether the session keeps messages whole in unread/.
bool Archiving(const CycleConfig& config) {
  return config.archive != ArchiveMode::kNone && config.deletion == Deletion::kDelete;
}

}  // namespace

std::u16string AttachmentFolder(const std::u16string& folder_text) {
  if (!folder_text.empty() && folder_text.back() == u'/') return folder_text;
  return folder_text + u"/";
}

PollCycle::PollCycle(std::string executable_path) : executable_path_(std::move(executable_path)) {
  mime::InitializeQuillet();
  msg_.SetAttachmentEncoding(u"UUE");
  msg_.SetEncoding(mime::MessageEncoding::kDefault);
  msg_.SetConvertPreamble(true);
}

PollCycle::~PollCycle() {
  // Parts with pending files go before their folder.
  msg_.ClearBody();
}

void PollCycle::Execute(const CycleConfig& config, CycleObserver& observer) {
  outcome_ = PollOutcome::kNotRun;
  last_error_.clear();
  kept_.clear();
  session_.BeginCycle();
  session_.SetObserver(&observer);
  log_.on_entry = [&observer](const std::u16string& entry) { observer.LogEntry(entry); };
  log_.on_leveled_entry = [&observer](const std::u16string& entry, EntryLevel level) {
    observer.LeveledLogEntry(entry, level);
  };
  const std::u16string folder = AttachmentFolder(config.folder);
  std::error_code ec;
  fs::create_directories(fs::path(net::ToUtf8(folder)), ec);  // judged by the check below
  if (!fs::is_directory(fs::path(net::ToUtf8(folder)), ec)) {
    outcome_ = PollOutcome::kNoFolder;
    observer.FolderProblem(u"Cannot create attachment folder [" + folder + u"] !");
  } else {
    // Another Quillet's cycle in this folder holds its log, its leftover state and its
    // temporary files: this one waits for the next poll before it touches any of them.
    folder_lock_ = std::make_unique<FolderLock>(net::ToUtf8(folder));
    if (folder_lock_->InUse()) {
      folder_lock_.reset();
      outcome_ = PollOutcome::kTryLater;
      last_error_ = kFolderInUse;
      observer.CycleDeferred(kFolderInUse);
    } else {
      try {
        log_.Open(net::ToUtf8(ActivityLogPath(folder, executable_path_)));
        try {
          RunSession(config, folder, observer);
          outcome_ = kept_.empty() ? PollOutcome::kDone : PollOutcome::kDoneKept;
        } catch (const ActivityLogError&) {
          throw;
        } catch (const std::exception& error) {
          Fail(error, config, observer);
        }
        log_.Close();
      } catch (const ActivityLogError& error) {
        // A log that cannot be kept ends the cycle without a word in it; the next tick tries
        // again.
        outcome_ = PollOutcome::kLogFailed;
        last_error_ = net::FromUtf8(error.what());
        try {
          log_.Close();
        } catch (const ActivityLogError&) {
        }
      }
      // The last message's pending files leave the folder with the cycle, not at the next
      // one, whose folder may be another.
      msg_.ClearBody();
      if (archive_) archive_->DropCopy();
      folder_lock_.reset();
      if (session_.LoginDelay()) observer.NextPollNotBefore(*session_.LoginDelay());
    }
  }
  // What the cycle reports goes to this cycle's observer only.
  log_.on_entry = nullptr;
  log_.on_leveled_entry = nullptr;
  session_.SetObserver(nullptr);
}

void PollCycle::Fail(const std::exception& error, const CycleConfig& config,
                     CycleObserver& observer) {
  const CycleFailure failure = ClassifyFailure(error, session_.LoginDelay());
  outcome_ = failure.outcome;
  last_error_ = ErrorText(error);
  log_.WriteOutcome(last_error_, EntryLevel::kError);
  observer.CycleFailed(last_error_);
  std::u16string note;
  if (outcome_ == PollOutcome::kLoginRefused) {
    note = config.login_refused_note;
    observer.LoginRefused();
  }
  if (note.empty()) note = failure.note;
  if (!note.empty()) log_.WriteOutcome(note);
  if (outcome_ == PollOutcome::kTryLater) observer.CycleDeferred(net::TrimBlanks(note));
  // With replies still in flight no later command could be matched with its reply;
  // after QUIT went out, the server may have committed whatever it was told.
  pop3::Pop3Client& pop = session_.Client();
  if (walk_ && (LeavesPositionUnknown(error) || !pop.InFlight().empty() || pop.QuitSent()))
    walk_->Drop(ShowsStreamOutOfStep(error));
}

void PollCycle::RunSession(const CycleConfig& config, const std::u16string& folder,
                           CycleObserver& observer) {
  WriteLog(u"-------------");
  WriteLog(u"Execute entry");
  if (config.deletion == Deletion::kDryRun)
    WriteLog(u"  dry run: no flight file is written and no message deleted");
  SignOffLeftover();
  PrepareFolder(config, folder, observer);
  if (config.deletion != Deletion::kDryRun) RemoveLeftoverPending();
  PruneArchive(config.archive_days);
  extraction_->DecodeInto(msg_);
  session_.Configure(config, log_);
  session_.Open(log_);

  const int count = session_.MessageCount();
  WriteLog(u"  message count: " + net::IntToText(count));
  observer.MessagesFound(count);
  // An empty mailbox has nothing to list: its size is 0.
  const pop3::MailboxListing listing = count > 0
                                           ? session_.Client().ListMailbox(walk_->WantsUids())
                                           : pop3::MailboxListing{0, false, {}};
  WriteLog(u"  message size: " + net::IntToText(listing.size / 1024) + u"KB");

  walk_->Walk(count, listing);

  // QUIT commits the deletions: everything saved in this session goes to stable storage
  // first, in one flush, while the replies to the last DELEs are on their way.
  walk_->FlushBeforeQuit(folder);
  // Receipts: into the outbox once the flights are safe, out after QUIT (never at the cost
  // of a deletion), with those that earlier cycles could not send.
  if (receipts_) receipts_->Queue(*flight_folder_, kept_, std::time(nullptr));
  WriteLog(u"POP Disconnect");
  session_.Close();
  walk_->Committed();
  if (receipts_ && config.deletion != Deletion::kDryRun) SendReceipts(config);
  if (!kept_.empty()) {
    std::u16string list;
    for (int index : kept_)
      list += (list.empty() ? u"" : u", ") + net::IntToText(index);
    log_.WriteOutcome(u"  kept on server: " + net::IntToText(int64_t(kept_.size())) +
                          u" (messages " + list + u")",
                      EntryLevel::kWarning);
  }
  log_.WriteOutcome(u"DONE");
}

void PollCycle::PrepareFolder(const CycleConfig& config, const std::u16string& folder,
                              CycleObserver& observer) {
  // Parts with pending files of the folder this one replaces go first, and what writes into
  // that folder before the folder itself.
  msg_.ClearBody();
  walk_.reset();
  receipts_.reset();
  extraction_.reset();
  archive_.reset();
  flight_folder_ = std::make_unique<FlightFolder>(net::ToUtf8(folder));
  if (config.receipts.send) {
    receipts_ = std::make_unique<ReceiptService>(
        config.receipts, [this](const std::u16string& entry) { WriteLog(LogText(entry)); });
  }
  if (Archiving(config)) archive_ = std::make_unique<MessageArchive>(*flight_folder_);
  extraction_ = std::make_unique<FlightExtraction>(*flight_folder_, folder, log_, observer,
                                                   config.deletion, config.on_clash,
                                                   config.flight_desk);
  const std::string state_name =
      net::ToUtf8(ChangeFileExt(ActivityLogPath(u"", executable_path_), u".STATE"));
  fetched_.reset();
  if (config.deletion == Deletion::kKeep) {
    const std::string memory_name =
        net::ToUtf8(ChangeFileExt(ActivityLogPath(u"", executable_path_), u".FETCHED"));
    fetched_ = std::make_unique<FetchedMessages>(FetchedMessages::Setup{
        *flight_folder_, log_, net::ToUtf8(folder) + memory_name, memory_name,
        config.delete_after_days, config.refetch});
  }
  walk_ = std::make_unique<MailboxWalk>(MailboxWalk::Setup{
      session_, msg_, log_, observer, *extraction_, *flight_folder_, archive_.get(),
      config.deletion, config.archive, net::ToUtf8(folder) + state_name, state_name, kept_,
      fetched_.get(), receipts_.get()});
}

void PollCycle::SendReceipts(const CycleConfig& config) {
  try {
    receipts_->Deliver(*flight_folder_, config.tokens.get(), std::time(nullptr));
  } catch (const net::Error& error) {
    WriteLog(u"  receipts not sent: " + error.Message());
  }
}

void PollCycle::SignOffLeftover() {
  if (session_.InFlight()) {
    // The last cycle ended while replies were in flight (its log failed): its QUIT would
    // take one of them for its own reply.
    if (walk_) walk_->Drop(false);
    session_.Discard();
    return;
  }
  if (!session_.Connected()) return;
  // An earlier cycle ended after login: its session ends here, and with it its deletions.
  WriteLog(u"POP disconnect");
  try {
    // Its QUIT commits deletions of messages whose files that cycle saved.
    if (walk_) walk_->SyncFolders();
  } catch (...) {
    session_.Discard();
    throw;
  }
  session_.SignOffLeftover();
}

void PollCycle::SignOff() {
  try {
    if (!session_.Connected()) return;
    // As at the start of a cycle: what the session saved is on stable storage before its
    // QUIT commits the deletions.
    if (walk_) walk_->SyncFolders();
    session_.Close();
  } catch (const std::exception&) {
    // The server keeps its messages; the next run fetches them again.
    session_.Discard();
  }
}

void PollCycle::RemoveLeftoverPending() {
  // This cycle holds the folder (folder_lock_) and has cleared the parts of the last one: a
  // pending file found now was left by a run that ended before it could remove it.
  const int removed =
      flight_folder_->RemoveLeftoverPending() + (archive_ ? archive_->RemoveLeftoverPending() : 0);
  if (removed > 0) {
    WriteLog(u"  removed " + net::IntToText(removed) +
             u" temporary file(s) left in the folder by an earlier run");
  }
}

void PollCycle::PruneArchive(int days) {
  if (!archive_ || days <= 0) return;
  const int removed = archive_->RemoveOlderThan(days, std::time(nullptr));
  if (removed > 0) {
    WriteLog(u"  removed " + net::IntToText(removed) + u" archived message(s) older than " +
             net::IntToText(days) + u" days");
  }
}

}  // namespace quillet::app
