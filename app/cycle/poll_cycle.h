// The poll cycle: fetch every message of the mailbox, save its flight-log attachments into
// the attachment folder with the message date as file time, delete it on the server, and
// write every step to the activity log. Qt-free. This is the cycle's frame: the folder, its
// lock and the log, how the cycle ended; the mail session (mail_session.h), the mailbox walk
// (mailbox_walk.h) and the flight extraction (flight_extraction.h) do the rest.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cycle/cycle_runner.h"
#include "app/cycle/fetched_messages.h"
#include "app/cycle/flight_extraction.h"
#include "app/cycle/mail_session.h"
#include "app/cycle/mailbox_walk.h"
#include "app/receipts/receipt_service.h"
#include "app/cycle/poll_outcome.h"
#include "app/storage/activity_log.h"
#include "app/storage/flight_folder.h"
#include "app/storage/folder_lock.h"
#include "app/storage/message_archive.h"
#include "mime/message.h"

namespace quillet::app {

// The attachment folder for the folder field: "/" appended unless it ends in one.
std::u16string AttachmentFolder(const std::u16string& folder_text);

class PollCycle : public CycleRunner {
 public:
  // The log is named after executable_path's file name.
  explicit PollCycle(std::string executable_path);
  ~PollCycle() override;

  void Execute(const CycleConfig& config, CycleObserver& observer) override;
  PollOutcome LastOutcome() const { return outcome_; }
  // The error that ended the last cycle (kError: as logged; kLogFailed: why the log could
  // not be used); empty otherwise.
  const std::u16string& LastError() const { return last_error_; }
  // The messages the last cycle kept on the server because of a failure.
  const std::vector<int>& KeptMessages() const { return kept_; }
  // The server's LOGIN-DELAY as the last cycle learnt it: the next poll starts no sooner
  // than this after the cycle's end. Nothing when the server named none.
  std::optional<std::chrono::seconds> NextPollNotBefore() const { return session_.LoginDelay(); }
  // Whether the last cycle's login was accepted.
  bool LoginAccepted() const { return session_.LoginAccepted(); }
  // Whether the last cycle left its session logged in (an error after login), for the
  // next cycle to sign off.
  bool SessionLeftOpen() { return session_.Connected(); }
  // Signs off the session the last cycle left open, for a caller that runs no further
  // cycle: the messages it saved and deleted then leave the server instead of being
  // fetched again. A failure is swallowed; the server keeps those messages.
  void SignOff();

  // The log's clock, formats, encoding and limit can be set here.
  ActivityLog& Log() { return log_; }
  // Also bounds the connect.
  void SetReadTimeout(int milliseconds) { session_.SetReadTimeout(milliseconds); }
  void SetTransferFloor(const net::TransferFloor& floor) { session_.SetTransferFloor(floor); }
  // What a message may hold before it is kept on the server unread.
  void SetReadLimits(const mime::ReadLimits& limits) { msg_.SetLimits(limits); }

 private:
  // Steps 3 to 13 of a cycle; raises whatever ends the cycle early.
  void RunSession(const CycleConfig& config, const std::u16string& folder, CycleObserver& observer);
  // The folder's objects for this session, and the walk over them.
  void PrepareFolder(const CycleConfig& config, const std::u16string& folder,
                     CycleObserver& observer);
  // Logs the error that ended the cycle, tells the observer, and drops the session when
  // the reply stream can no longer be trusted.
  void Fail(const std::exception& error, const CycleConfig& config, CycleObserver& observer);
  void SignOffLeftover();
  // The pending files that runs before this one left in the folder go, once it is locked.
  void RemoveLeftoverPending();
  // ARCHIVE_DAYS: the archived messages older than that go, at the start of a session.
  void PruneArchive(int days);
  // Sends what the outbox holds; a failure is logged, never raised.
  void SendReceipts(const CycleConfig& config);
  void WriteLog(const std::u16string& text) { log_.WriteLog(text); }

  std::string executable_path_;
  MailSession session_;
  // Persists between cycles; its parts may hold pending files of the folder, so they are
  // cleared at the end of every cycle and before the folder goes.
  mime::Message msg_;
  ActivityLog log_;
  std::unique_ptr<FolderLock> folder_lock_;  // held from the folder's check to the end
  // The attachment folder of the last session, with what writes into it; replaced together
  // at the start of a session (the walk can still drop the last session until then).
  std::unique_ptr<FlightFolder> flight_folder_;
  std::unique_ptr<MessageArchive> archive_;  // whole messages kept in unread/
  std::unique_ptr<FlightExtraction> extraction_;
  // What earlier cycles read of the mail they left on the server (DELETE=0, --keep).
  std::unique_ptr<FetchedMessages> fetched_;
  std::unique_ptr<MailboxWalk> walk_;
  // Receipts ([RECEIPT] SEND=1): noted by the walk, queued after the flush, sent after QUIT.
  std::unique_ptr<ReceiptService> receipts_;
  PollOutcome outcome_ = PollOutcome::kNotRun;
  std::u16string last_error_;
  std::vector<int> kept_;  // messages kept on the server by a failure
};

}  // namespace quillet::app
