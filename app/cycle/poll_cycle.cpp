#include "app/cycle/poll_cycle.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/config/app_paths.h"
#include "app/cycle/certificate_verdict.h"
#include "app/cycle/cycle_failure.h"
#include "app/cycle/listed_size.h"
#include "app/cycle/log_text.h"
#include "app/cycle/next_poll.h"
#include "app/oauth/access_token_source.h"
#include "app/storage/file_time.h"
#include "app/storage/folder_attachment.h"
#include "mime/header_values.h"
#include "mime/startup.h"
#include "mime/transfer_encoding.h"
#include "net/string_helpers.h"
#include "net/tcp_connection.h"
#include "pop3/bearer_token_mechanisms.h"

namespace quillet::app {

namespace fs = std::filesystem;

namespace {

constexpr int32_t kDefaultPort = 110;
constexpr uint16_t kRegularPort = pop3::kPortPop3;
constexpr uint16_t kImplicitTlsPort = pop3::kPortPop3s;

// The server refused RSET after a failed flush: its marks stand, so the session must end
// without QUIT (the error counts as one that leaves the stream's place unknown).
QUILLET_DECLARE_EXCEPTION(DeletionsStandError, pop3::Pop3Error, net::ErrorKind::kTransport);

// Why ARCHIVE=all keeps a message that was read well.
const std::u16string kEveryMessageKept = u"every message is kept";

const char16_t* const kFlightExtensions[] = {u".igc", u".lxn", u".zan", u".cai", u".zip"};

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

// A reference to a file stored elsewhere, or one piece of a message split over several:
// the part's body is not the file its name says, whatever the name.
bool HoldsNoFile(const mime::Attachment& attachment) {
  return mime::HeaderMainValueIs(attachment.ContentType(), u"message/external-body") ||
         mime::HeaderMainValueIs(attachment.ContentType(), u"message/partial");
}

// The reader names a uuencoded or xxencoded block it decoded "UUE" or "XXE"; any other name
// that is not a registered encoding left the part's bytes as they came.
bool InUnknownTransferEncoding(const mime::MessagePart& part) {
  const std::u16string& name = part.ContentTransfer();
  return mime::ParseTransferEncoding(name) == mime::TransferEncoding::kOther &&
         !net::SameTextIgnoringCase(name, u"UUE") && !net::SameTextIgnoringCase(name, u"XXE");
}

std::u16string JoinLines(const net::StringList& lines) {
  std::u16string text;
  for (size_t i = 0; i < lines.size(); ++i)
    text += (i ? u"\r\n" : u"") + lines[i];
  return text;
}

// The extension: from the last "." after the last path separator or drive colon.
std::u16string_view Extension(std::u16string_view file_name) {
  size_t dot = file_name.rfind(u'.');
  if (dot == std::u16string_view::npos) return {};
  size_t separator = file_name.find_last_of(u"\\:/");
  if (separator != std::u16string_view::npos && separator > dot) return {};
  return file_name.substr(dot);
}

}  // namespace

std::u16string AttachmentFolder(const std::u16string& folder_text) {
  if (!folder_text.empty() && folder_text.back() == u'/') return folder_text;
  return folder_text + u"/";
}

bool IsFlightFileName(const std::u16string& file_name) {
  std::u16string_view extension = Extension(file_name);
  for (const char16_t* flight : kFlightExtensions) {
    if (net::SameTextIgnoringCase(extension, flight)) return true;
  }
  return false;
}

std::u16string PlainFileName(const std::u16string& file_name) {
  size_t separator = file_name.find_last_of(u"/\\");
  std::u16string name =
      separator == std::u16string::npos ? file_name : file_name.substr(separator + 1);
  // A NUL would end the name early at the system call, and a line break or other control
  // character has no place in a file name: they go as well.
  for (char16_t& c : name) {
    if (std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos ||
        IsControlCharacter(c)) {
      c = u'_';
    }
  }
  return name;
}

PollCycle::PollCycle(std::string executable_path)
    : ssl_handler(std::make_unique<net::TlsIoHandler>()),
      msg(std::make_unique<mime::Message>()),
      pop(std::make_unique<pop3::Pop3Client>()),
      executable_path_(std::move(executable_path)) {
  mime::InitializeQuillet();
  net::ApplyClientSecurity(ssl_handler->SSLOptions());
  pop->SetAutoLogin(true);
  pop->SetStatWithLogin(true);
  msg->SetAttachmentEncoding(u"UUE");
  msg->SetEncoding(mime::MessageEncoding::kDefault);
  msg->SetConvertPreamble(true);
  ssl_handler->SetMaxLineAction(net::MaxLineAction::kException);
  ssl_handler->SetPort(0);
  SetReadTimeout(kDefaultReadTimeoutMs);
  SetTransferFloor(kDefaultTransferFloor);
  WatchCertificateVerdict(*ssl_handler, [this](CertificateProblem problem) {
    if (host_) host_->CertificateRejected(problem);
  });
}

PollCycle::~PollCycle() {
  // Parts with pending files go before their folder.
  msg->ClearBody();
  // The client forgets the handler before either goes.
  pop->SetIOHandler(static_cast<net::IoHandler*>(nullptr));
}

void PollCycle::SetReadTimeout(int milliseconds) {
  // The client passes it on to whichever handler it uses, its own plain one included.
  pop->SetReadTimeout(milliseconds);
  ssl_handler->SetReadTimeout(milliseconds);
  // A server that never answers the connect is as silent as one that never sends.
  pop->SetConnectTimeout(milliseconds);
  ssl_handler->SetConnectTimeout(milliseconds);
}

void PollCycle::SetTransferFloor(const net::TransferFloor& floor) {
  pop->SetTransferFloor(floor);
  ssl_handler->SetTransferFloor(floor);
}

void PollCycle::Execute(PollHost& host) {
  outcome_ = PollOutcome::kNotRun;
  host_ = &host;
  last_error_.clear();
  kept_.clear();
  login_delay_.reset();
  login_accepted_ = false;
  on_clash_ = host.OnClash();
  deletion_ = host.DeletionMode();
  archive_mode_ = host.Archive();
  archive_days_ = host.ArchiveDays();
  const std::u16string folder = AttachmentFolder(host.FolderText());
  std::error_code ec;
  fs::create_directories(fs::path(net::ToUtf8(folder)), ec);  // judged by the check below
  if (!fs::is_directory(fs::path(net::ToUtf8(folder)), ec)) {
    outcome_ = PollOutcome::kNoFolder;
    host.StopTimer();
    host.ShowMessage(u"Cannot create attachment folder [" + folder + u"] !");
    return;
  }
  // Another Quillet's cycle in this folder holds its log, its leftover state and its
  // temporary files: this one waits for the next poll before it touches any of them.
  folder_lock_ = std::make_unique<FolderLock>(net::ToUtf8(folder));
  if (folder_lock_->InUse()) {
    folder_lock_.reset();
    outcome_ = PollOutcome::kTryLater;
    last_error_ = kFolderInUse;
    host.CycleDeferred(kFolderInUse);
    return;
  }

  try {
    log_.Open(net::ToUtf8(ActivityLogPath(folder, executable_path_)));
    try {
      RunSession(host, folder);
      outcome_ = kept_.empty() ? PollOutcome::kDone : PollOutcome::kDoneKept;
    } catch (const ActivityLogError&) {
      throw;
    } catch (const std::exception& error) {
      const CycleFailure failure = ClassifyFailure(error, login_delay_);
      outcome_ = failure.outcome;
      last_error_ = ErrorText(error);
      log_.WriteOutcome(last_error_);
      host.CycleFailed(last_error_);
      std::u16string note =
          outcome_ == PollOutcome::kLoginRefused ? host.LoginRefused() : std::u16string();
      if (note.empty()) note = failure.note;
      if (!note.empty()) log_.WriteOutcome(note);
      if (outcome_ == PollOutcome::kTryLater) host.CycleDeferred(net::TrimBlanks(note));
      // With replies still in flight no later command could be matched with its reply;
      // after QUIT went out, the server may have committed whatever it was told.
      if (LeavesPositionUnknown(error) || !pop->InFlight().empty() || pop->QuitSent())
        DropSession(ShowsStreamOutOfStep(error));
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
  // The last message's pending files leave the folder with the cycle, not at the next one,
  // whose folder may be another.
  msg->ClearBody();
  if (archive_) archive_->DropCopy();
  folder_lock_.reset();
  if (login_delay_) host.NextPollNotBefore(*login_delay_);
}

void PollCycle::RunSession(PollHost& host, const std::u16string& folder) {
  WriteLog(u"-------------");
  WriteLog(u"Execute entry");
  if (deletion_ == Deletion::kDryRun)
    WriteLog(u"  dry run: no flight file is written and no message deleted");
  SignOffLeftover();
  // Parts with pending files of the folder this one replaces go first.
  msg->ClearBody();
  archive_.reset();
  flight_folder_ = std::make_unique<FlightFolder>(net::ToUtf8(folder));
  if (Archiving()) archive_ = std::make_unique<MessageArchive>(*flight_folder_);
  if (deletion_ != Deletion::kDryRun) RemoveLeftoverPending();
  PruneArchive();
  DecodeIntoFolder();
  Configure(host);
  session_open_ = false;
  Connect();
  session_open_ = true;

  const int count = MessageCount();
  WriteLog(u"  message count: " + net::IntToText(count));
  host.MessagesFound(count);
  // An empty mailbox has nothing to list: its size is 0.
  const pop3::MailboxListing listing =
      count > 0 ? pop->ListMailbox(WantsUids()) : pop3::MailboxListing{0, false, {}};
  WriteLog(u"  message size: " + net::IntToText(listing.size / 1024) + u"KB");

  refused_in_a_row_ = 0;
  WalkMailbox(count, folder, listing);

  // QUIT commits the deletions: everything saved in this session goes to stable storage
  // first, in one flush, while the replies to the last DELEs are on their way. QUIT waits
  // for those replies: until they are read it is not known that the stream is in step, and
  // a DELE read out of step may have named a message that was never saved.
  FlushBeforeQuit(folder);
  ReadDeleteReplies(true);
  WriteLog(u"POP Disconnect");
  pop->Disconnect();
  session_open_ = false;
  // Every deletion is committed now: a state left by an earlier session has served, and
  // one that named messages no longer there as well.
  if (leftover_found_) StoreLeftover(LeftoverState());
  if (!kept_.empty()) {
    std::u16string list;
    for (int index : kept_)
      list += (list.empty() ? u"" : u", ") + net::IntToText(index);
    log_.WriteOutcome(u"  kept on server: " + net::IntToText(int64_t(kept_.size())) +
                      u" (messages " + list + u")");
  }
  log_.WriteOutcome(u"DONE");
}

int PollCycle::MessageCount() {
  const int count = pop->CheckMessages();
  const net::StringList& text = pop->LastCmdResult().Text();
  // A count that is missing, negative or beyond any real mailbox cannot be walked: the
  // server is broken, and fetching nothing would still end in "DONE".
  if (text.empty() || net::TrimBlanks(text[0]).empty() || count < 0 || count > kMaxMessages) {
    throw pop3::Pop3Error(u"The server's message count cannot be used: \"" +
                          (text.empty() ? std::u16string() : text[0]) + u"\"");
  }
  return count;
}

void PollCycle::SignOffLeftover() {
  if (!pop->InFlight().empty()) {
    // The last cycle ended while replies were in flight (its log failed): its QUIT would
    // take one of them for its own reply.
    DropSession(false);
    DiscardConnection();
    return;
  }
  if (!pop->Connected()) return;
  // An earlier cycle ended after login: its session ends here, and with it its deletions.
  WriteLog(u"POP disconnect");
  try {
    // Its QUIT commits deletions of messages whose files that cycle saved.
    if (flight_folder_) SyncFolders();
    pop->Disconnect();
  } catch (...) {
    DiscardConnection();
    throw;
  }
  // A sign-off that worked can still leave unread bytes that would keep it "connected".
  if (net::IoHandler* io = pop->IOHandler()) io->InputBuffer().Clear();
}

void PollCycle::WalkMailbox(int count, const std::u16string& folder,
                            const pop3::MailboxListing& listing) {
  // Only a session that deletes leaves deletions to the next one; the state is read even
  // for an empty mailbox, whose clean end clears it.
  uids_ = deletion_ == Deletion::kDelete ? MessageUids(count, listing) : std::vector<std::string>();
  earlier_ = deletion_ == Deletion::kDelete
                 ? LoadLeftoverState(net::ToUtf8(folder) + LeftoverStateName(), Account())
                 : LeftoverState();
  leftover_found_ = !earlier_.Empty();
  marked_.clear();
  proofs_.clear();
  deleted_.clear();
  current_ = 0;
  const std::vector<int> proven = ProvenEarlierSaves(count);
  pipelined_ = pop->SupportsPipelining();
  retr_sent_ = 0;
  // Flights saved by an earlier session: only the deletion is still to be done.
  for (int i : proven) {
    // A server may stop reading commands while its replies wait to be read: the replies
    // are taken in before the commands could fill both ways of the connection.
    if (pipelined_ && pop->InFlight().size() >= size_t(kRetrWindow)) ReadDeleteReplies(true);
    DeleteMessage(i, earlier_.saved.at(Uid(i)), u" (saved in an earlier session)");
  }
  // A message that ended an earlier session waits until every other one is done.
  std::vector<bool> deleted_unfetched(size_t(count) + 1);
  for (int i : proven)
    deleted_unfetched[size_t(i)] = true;
  std::vector<int> order;
  std::vector<int> stalled;
  for (int i = 1; i <= count; ++i) {
    if (deleted_unfetched[size_t(i)]) continue;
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
    HandleMessage(order[k], folder);
  }
  // The replies to the last DELEs are read once the session's files are flushed.
}

std::vector<int> PollCycle::ProvenEarlierSaves(int count) {
  std::vector<int> proven;
  if (earlier_.saved.empty() || uids_.empty()) return proven;
  const bool top = pop->SupportsTop();
  if (!top) WriteLog(u"  the server offers no TOP: what an earlier session saved is fetched again");
  for (int i = 1; i <= count; ++i) {
    const auto saved = earlier_.saved.find(Uid(i));
    if (saved == earlier_.saved.end()) continue;
    const std::optional<std::string> digest =
        top && pop->ListedSize(i) == saved->second.size ? pop->HeaderDigest(i) : std::nullopt;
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

void PollCycle::FillRetrieveWindow(const std::vector<int>& order, size_t due) {
  if (!pipelined_) return;
  // The server's output for the RETRs in flight waits in the socket buffers until it is
  // read, so the window bounds what a dropped session has fetched for nothing, not memory.
  int64_t bytes = 0;
  for (size_t k = due; k < retr_sent_; ++k) {
    const int64_t size = pop->ListedSize(order[k]);
    bytes += size < 0 ? kRetrWindowBytes / kRetrWindow : size;
  }
  while (retr_sent_ < order.size()) {
    const int64_t listed = pop->ListedSize(order[retr_sent_]);
    const int64_t size = listed < 0 ? kRetrWindowBytes / kRetrWindow : listed;
    const bool first = retr_sent_ == due;
    if (!first && (retr_sent_ - due >= size_t(kRetrWindow) || bytes + size > kRetrWindowBytes)) {
      break;
    }
    pop->SendRetrieve(order[retr_sent_]);
    bytes += size;
    ++retr_sent_;
  }
}

bool PollCycle::WantsUids() const {
  // Asked only of servers that list the command among their capabilities.
  return deletion_ == Deletion::kDelete && net::IndexInList(u"UIDL", pop->Capabilities()) >= 0;
}

std::vector<std::string> PollCycle::MessageUids(int count, const pop3::MailboxListing& listing) {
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

std::string PollCycle::Uid(int index) const {
  return index >= 1 && size_t(index) <= uids_.size() ? uids_[size_t(index - 1)] : std::string();
}

std::string PollCycle::Account() const {
  return net::ToUtf8(pop->Username() + u"@" + pop->Host() + u":" + net::IntToText(pop->Port()));
}

std::string PollCycle::LeftoverStateName() const {
  return net::ToUtf8(ChangeFileExt(ActivityLogPath(u"", executable_path_), u".STATE"));
}

void PollCycle::DeleteMessage(int index, const SavedMessage& proof, const std::u16string& why) {
  WriteLog(u"Deleting message " + net::IntToText(index) + why);
  if (!Uid(index).empty()) proofs_[Uid(index)] = proof;
  deleted_.push_back(index);
  if (pipelined_) {
    pop->SendDelete(index);
    return;
  }
  NoteDeleteReply(index, pop->Delete(index), false);
}

void PollCycle::ReadDeleteReplies(bool all) {
  while (!pop->InFlight().empty() &&
         (all || pop->InFlight().front().verb == pop3::InFlightCommand::Verb::kDele)) {
    const int index = pop->InFlight().front().msg_num;
    NoteDeleteReply(index, pop->ReadDeleted(index), true);
  }
}

void PollCycle::NoteDeleteReply(int index, bool accepted, bool pipelined) {
  if (accepted) {
    // Marked on the server; QUIT commits it.
    if (!Uid(index).empty()) marked_.insert(Uid(index));
    return;
  }
  KeepMessage(index);
  // Pipelined, other entries came between the DELE and its reply.
  WriteLog((pipelined ? u"  delete of message " + net::IntToText(index) + u" refused: "
                      : std::u16string(u"  delete refused: ")) +
           JoinLines(pop->LastCmdResult().Text()));
}

void PollCycle::StoreLeftover(const LeftoverState& state) {
  try {
    StoreLeftoverState(*flight_folder_, LeftoverStateName(), Account(), state);
  } catch (const net::Error& error) {
    WriteLog(u"  leftover state not stored: " + error.Message());
  }
}

void PollCycle::DropSession(bool out_of_step) {
  if (!session_open_) return;
  session_open_ = false;
  // A DELE goes out only once its message is saved: one still in flight counts as marked.
  std::set<std::string> deleted = marked_;
  for (const pop3::InFlightCommand& command : pop->InFlight()) {
    if (command.verb == pop3::InFlightCommand::Verb::kDele && !Uid(command.msg_num).empty())
      deleted.insert(Uid(command.msg_num));
  }
  const bool quit_sent = pop->QuitSent();
  DiscardConnection();
  log_.WriteOutcome(
      quit_sent
          ? u"  QUIT got no clean reply: the server may have committed this session's deletions"
          : u"  connection dropped without QUIT: no deletion of this session was committed");
  if (uids_.empty()) return;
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

void PollCycle::DiscardConnection() {
  try {
    pop->Disconnect(false);
  } catch (const net::Error&) {
    // Closing is all that is wanted here.
  }
  if (net::IoHandler* io = pop->IOHandler()) io->InputBuffer().Clear();
}

void PollCycle::Configure(PollHost& host) {
  pop->SetHost(host.HostText());
  pop->SetUsername(host.UserText());
  tokens_ = host.TokenSource();
  pop->SetAuthType(tokens_ ? pop3::Pop3AuthenticationType::kSasl
                           : pop3::Pop3AuthenticationType::kUserPass);
  if (!tokens_) pop->SetPassword(host.PasswordText());

  const uint16_t port = uint16_t(uint32_t(net::TextToIntDef(host.PortText(), kDefaultPort)));
  host.SetPortText(net::IntToText(port));

  security_ = host.SecurityMode();
  switch (security_) {
    case Security::kTls:
      UseTlsHandler(net::UseTls::kImplicit);
      // The client moves the port only when its TLS mode changes; every cycle needs the
      // same rule, so it is applied here.
      pop->SetPort(port == kRegularPort ? kImplicitTlsPort : port);
      WriteLog(u"POP SSL connect");
      break;
    case Security::kStartTls:
      // STLS or no login at all: the client never falls back to the clear.
      UseTlsHandler(net::UseTls::kRequire);
      pop->SetPort(port);
      WriteLog(u"POP STARTTLS connect");
      break;
    case Security::kNone:
      pop->SetIOHandler(static_cast<net::IoHandler*>(nullptr));
      pop->SetUseTLS(net::UseTls::kNone);
      pop->SetPort(port);
      WriteLog(u"POP connect");
      WriteLog(tokens_ ? u"  WARNING: the access token is sent unencrypted"
                       : u"  WARNING: the password is sent unencrypted");
      break;
  }
}

void PollCycle::UseTlsHandler(net::UseTls mode) {
  pop->SetIOHandler(ssl_handler.get());
  pop->SetUseTLS(mode);
}

void PollCycle::Connect() {
  // However the login ends, the next cycle takes the password afresh from the host.
  struct ForgetPassword {
    pop3::Pop3Client& pop;
    ~ForgetPassword() {
      pop.ClearPassword();
      pop.SASLMechanisms().clear();  // and the access token they hold
    }
  } forget{*pop};
  // The server's wish between two logins holds whether this login is taken or not.
  struct NoteLoginDelay {
    PollCycle& cycle;
    ~NoteLoginDelay() {
      if (cycle.pop->HasCAPA()) cycle.login_delay_ = LoginDelay(cycle.pop->Capabilities());
    }
  } note_delay{*this};
  try {
    if (tokens_) {
      ConnectWithToken();
    } else {
      pop->Connect();
    }
  } catch (const net::TlsClientError&) {
    // The error's own text speaks of SSL in general; this line says what it means here.
    if (security_ == Security::kStartTls) {
      WriteLog(pop->SupportsTLS()
                   ? u"  STARTTLS failed: no TLS session; the login was not sent"
                   : u"  STARTTLS failed: the server does not offer STLS; the login was not sent");
    }
    throw;
  } catch (const pop3::Pop3ReplyError& refusal) {
    // Past the greeting, a refusal answers the login; the next cycles treat one that is about
    // the credentials apart from a passing one.
    if (pop->LoginStarted() && RefusesCredentials(refusal)) throw LoginRefusedError(refusal);
    throw;
  }
  login_accepted_ = true;
  if (pop->HasCAPA()) {
    if (const auto delay = LoginDelay(pop->Capabilities())) {
      WriteLog(u"  the server allows one login every " + net::IntToText(int64_t(delay->count())) +
               u" seconds: the next poll comes no sooner");
    }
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

void PollCycle::ConnectWithToken() {
  for (int attempt = 1;; ++attempt) {
    UseToken(tokens_->Token());
    try {
      pop->Connect();
      return;
    } catch (const pop3::Pop3ReplyError& refusal) {
      // A token the provider still counts as valid may have been revoked at the server, or
      // the clocks differ: one renewal, then the refusal stands. A refusal for another
      // cause (the mailbox in use, the server busy) is no reason to doubt the token.
      if (attempt > 1 || !pop->LoginStarted() || !RefusesCredentials(refusal)) throw;
      std::u16string why;
      for (const auto& mechanism : pop->SASLMechanisms()) {
        const auto* bearer = dynamic_cast<const pop3::BearerTokenMechanism*>(mechanism.get());
        if (bearer && !bearer->ServerError().empty()) why = bearer->ServerError();
      }
      WriteLog(u"  the server refused the access token" +
               (why.empty() ? std::u16string() : u" (" + LogText(why) + u")") + u"; renewing it");
      tokens_->Reject();
    }
  }
}

void PollCycle::UseToken(net::SecretText token) {
  const std::u16string& user = pop->Username();
  auto& mechanisms = pop->SASLMechanisms();
  mechanisms.clear();
  // Unless MECHANISM says, XOAUTH2 (which every provider takes), then OAUTHBEARER; the
  // client skips what the server's SASL line does not name.
  const BearerMechanism choice = tokens_->Settings().mechanism;
  if (choice != BearerMechanism::kOAuthBearer)
    mechanisms.push_back(std::make_unique<pop3::XOAuth2Mechanism>(user, token));
  if (choice != BearerMechanism::kXOAuth2)
    mechanisms.push_back(std::make_unique<pop3::OAuthBearerMechanism>(user, token, pop->Port()));
}

void PollCycle::HandleMessage(int index, const std::u16string& folder) {
  WriteLog(u"Retreiving message " + net::IntToText(index));
  host_->MessageStarted(index);
  msg->Clear();
  current_ = index;
  // A copy that was not kept leaves unread/ with its message.
  struct DropCopy {
    MessageArchive* archive;
    ~DropCopy() {
      if (archive) archive->DropCopy();
    }
  } drop_copy{archive_.get()};
  const std::time_t retrieved_at = std::time(nullptr);
  const bool retrieved = RetrieveMessage(index);
  current_ = 0;
  // A refused RETR, a message that could not be read when there is no archive to keep it,
  // or a size that is not the listing's (another message, maybe): it stays.
  if ((!retrieved && (read_error_.empty() || !archive_)) || !AgreesWithListing(index)) {
    KeepMessage(index);
    return;
  }
  const SavedMessage proof{pop->ListedSize(index), pop->RetrievedHeaderDigest()};
  if (!retrieved) {
    DeleteIfKeptWhole(index, proof, retrieved_at, u"could not be read: " + read_error_);
    return;
  }

  const mime::EmailAddressList& from = msg->FromList();
  WriteLog(u"  from: " + LogText(from.Count() > 0 ? from.Items(0).Text() : std::u16string()));
  WriteLog(u"  subject: " + LogText(msg->Subject()));
  WriteLog(u"  date: " + FormatDateTime(msg->Date(), log_.Formats()));
  WriteLog(u"  body lines: " + net::IntToText(int64_t(msg->Body().size())));
  WriteLog(u"  attachments");
  Dispose(index, proof, retrieved_at, SaveFlightFiles(folder));
}

void PollCycle::Dispose(int index, const SavedMessage& proof, std::time_t retrieved_at,
                        const SaveResult& saved) {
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

  if (deletion_ != Deletion::kDelete) {
    // Asked for (DELETE=0, --keep, --dry-run): no failure, so not "kept on server".
    WriteLog(u"Leaving message " + net::IntToText(index) + u" on the server");
    return;
  }
  if (archive_ && !saved.saved) {
    DeleteIfKeptWhole(index, proof, retrieved_at, u"no flight file");
    return;
  }
  // Proof of when the flights were sent; they are safe, so a copy too large to keep does
  // not hold the message back.
  if (archive_mode_ == ArchiveMode::kAll && archive_ &&
      !KeptWhole(retrieved_at, kEveryMessageKept) && !archive_->TooLarge()) {
    KeepOnServer(index);
    return;
  }
  DeleteMessage(index, proof);
}

bool PollCycle::Archiving() const {
  return archive_mode_ != ArchiveMode::kNone && deletion_ == Deletion::kDelete;
}

bool PollCycle::KeptWhole(std::time_t retrieved, const std::u16string& why) {
  try {
    const std::string name = archive_->KeepCopy(retrieved, pop->RetrievedHeaderDigest());
    WriteLog(u"  kept the whole message as " + net::FromUtf8(name) + u" (" + why + u")");
  } catch (const net::Error& error) {
    WriteLog(u"  could not keep the whole message: " + error.Message());
    return false;
  }
  // ARCHIVE=all keeps messages that were read well: they are not unread.
  if (why != kEveryMessageKept) host_->MessageKeptUnread();
  return true;
}

void PollCycle::DeleteIfKeptWhole(int index, const SavedMessage& proof, std::time_t retrieved,
                                  const std::u16string& why) {
  if (archive_ && KeptWhole(retrieved, why)) {
    DeleteMessage(index, proof);
    return;
  }
  KeepOnServer(index);
}

void PollCycle::KeepOnServer(int index) {
  KeepMessage(index);
  WriteLog(u"Keeping message " + net::IntToText(index));
}

void PollCycle::PruneArchive() {
  if (!archive_ || archive_days_ <= 0) return;
  const int removed = archive_->RemoveOlderThan(archive_days_, std::time(nullptr));
  if (removed > 0) {
    WriteLog(u"  removed " + net::IntToText(removed) + u" archived message(s) older than " +
             net::IntToText(archive_days_) + u" days");
  }
}

void PollCycle::SyncFolders() {
  if (archive_) archive_->Sync();
  flight_folder_->Sync();
}

void PollCycle::FlushBeforeQuit(const std::u16string& folder) {
  std::vector<std::string> unsafe = archive_ ? archive_->Unflushed() : std::vector<std::string>();
  const std::vector<std::string>& files = flight_folder_->Unflushed();
  unsafe.insert(unsafe.end(), files.begin(), files.end());
  try {
    SyncFolders();
    return;
  } catch (const net::Error& error) {
    WriteLog(u"  flush failed: " + error.Message());
  }
  for (const std::string& name : unsafe)
    WriteLog(u"  not safe on disk: " + folder + net::FromUtf8(name));
  // The marks on the server are taken back, so that QUIT commits none of them.
  ReadDeleteReplies(true);
  if (!pop->Reset()) throw DeletionsStandError(JoinLines(pop->LastCmdResult().Text()));
  WriteLog(u"  every message of this session stays on the server");
  for (int index : deleted_) {
    if (std::find(kept_.begin(), kept_.end(), index) == kept_.end()) KeepMessage(index);
  }
  std::sort(kept_.begin(), kept_.end());
  deleted_.clear();
}

bool PollCycle::AgreesWithListing(int index) {
  const int64_t received = pop->RetrievedOctets();
  const int64_t listed = pop->ListedSize(index);
  if (app::AgreesWithListing(received, listed)) return true;
  // Another message, or part of one: deleting it would lose the one asked for.
  WriteLog(u"  message " + net::IntToText(index) + u" is " + net::IntToText(received) +
           u" octets, the listing said " + net::IntToText(listed) + u"; kept on the server");
  return false;
}

void PollCycle::KeepMessage(int index) {
  kept_.push_back(index);
}

bool PollCycle::RetrieveMessage(int index) {
  read_error_.clear();
  // The copy of the message grows while it is read; the DELE replies read first are not
  // part of it.
  struct CopyWhileReading {
    pop3::Pop3Client& pop;
    ~CopyWhileReading() { pop.SetRetrievalCopy(nullptr); }
  } copying{*pop};
  try {
    if (pipelined_) ReadDeleteReplies();
    if (archive_) pop->SetRetrievalCopy(archive_->StartCopy(pop->ListedSize(index)));
    if (pipelined_ ? pop->ReadRetrieved(index, *msg) : pop->Retrieve(index, *msg)) {
      refused_in_a_row_ = 0;
      return true;
    }
  } catch (const net::Error& error) {
    if (EndsTheCycle(error) || !pop->Connected()) throw;
    // The content cannot be read. Deleting it would lose it and stopping here would stop
    // every later cycle at the same message: it stays on the server and the rest goes on.
    // The client has read it up to its end line, so the next reply is the server's.
    WriteLog(error.Message());
    read_error_ = error.Message();
    return false;
  }
  WriteLog(u"  retrieve failed: " + JoinLines(pop->LastCmdResult().Text()));
  // A server that refuses every message would otherwise be asked for each of them.
  if (++refused_in_a_row_ >= kMaxRefusedInARow) {
    throw pop3::Pop3Error(net::IntToText(kMaxRefusedInARow) +
                          u" messages in a row were refused; the session ends");
  }
  return false;
}

PollCycle::SaveResult PollCycle::SaveFlightFiles(const std::u16string& folder) {
  SaveResult result;
  SaveFlightFilesOf(*msg, folder, result);
  return result;
}

void PollCycle::SaveFlightFilesOf(const mime::Message& message, const std::u16string& folder,
                                  SaveResult& result) {
  const int count = message.MessageParts().Count();
  for (int i = 0; i < count; ++i) {
    mime::MessagePart* part = message.MessageParts()[i];
    if (auto* attachment = dynamic_cast<mime::Attachment*>(part)) {
      WriteLog(u"    filename: " + LogText(attachment->FileName()));
      if (const mime::Message* forwarded = attachment->NestedMessage()) {
        WriteLog(u"    forwarded message: " + LogText(forwarded->Subject()));
        SaveFlightFilesOf(*forwarded, folder, result);
        continue;
      }
      if (!IsFlightFileName(attachment->FileName())) continue;
      if (HoldsNoFile(*attachment)) {
        WriteLog(u"      not saved: " + mime::HeaderMainValue(attachment->ContentType()));
        continue;
      }
      if (NotSavedAsUnread(*attachment, result)) continue;
      const bool saved = SaveFlight(folder, attachment->FileName(), SaverFor(*attachment));
      (saved ? result.saved : result.failed) = true;
    } else if (auto* text = dynamic_cast<mime::TextPart*>(part)) {
      WriteLog(u"    text: " + net::IntToText(int64_t(text->Body().size())) + u" lines");
      // A flight log sent inline (IGC is text): its bytes are the file.
      if (!IsFlightFileName(text->FileName())) continue;
      WriteLog(u"    filename: " + LogText(text->FileName()));
      if (NotSavedAsUnread(*text, result)) continue;
      const bool saved =
          SaveFlight(folder, text->FileName(), Writing([text](net::Stream& file) {
                       file.WriteBuffer(text->DecodedBytes().data(), text->DecodedBytes().size());
                     }));
      (saved ? result.saved : result.failed) = true;
    } else {
      WriteLog(u"    unknown message part");
    }
  }
}

bool PollCycle::NotSavedAsUnread(const mime::MessagePart& part, SaveResult& result) {
  if (part.Incomplete()) {
    // A cut flight saved under its final name would look complete, and the message would go.
    WriteLog(u"      not saved: incomplete");
    result.unread = u"incomplete part";
    return true;
  }
  if (!InUnknownTransferEncoding(part)) return false;
  // Its bytes are still encoded: saved, they would not be the flight.
  WriteLog(u"      not saved: unknown transfer encoding " + LogText(part.ContentTransfer()));
  result.unread = u"unknown transfer encoding";
  return true;
}

bool PollCycle::SaveFlight(const std::u16string& folder, const std::u16string& file_name,
                           const FlightSaver& save) {
  // Only the plain name goes to the folder: the file is created there, never through a
  // link, and an older file of that name stays whole until the new one is complete.
  const std::string name = ShortenedFileName(net::ToUtf8(PlainFileName(file_name)));
  if (deletion_ == Deletion::kDryRun) {
    WriteLog(u"      would save to file: " + folder + net::FromUtf8(name));
    return true;
  }
  WriteLog(u"      saved to file: " + folder + net::FromUtf8(name));
  try {
    LogPlacement(folder, save(name, FileTimeFor(msg->Date()), on_clash_));
    host_->FlightSaved();
    return true;
  } catch (const net::Error& error) {
    WriteLog(u"      save failed: " + error.Message());
    return false;
  }
}

PollCycle::FlightSaver PollCycle::Writing(FlightFolder::Writer write) {
  return [this, write = std::move(write)](const std::string& name, std::optional<std::time_t> mtime,
                                          ClashRule rule) {
    return flight_folder_->Save(name, write, mtime, rule);
  };
}

PollCycle::FlightSaver PollCycle::SaverFor(mime::Attachment& attachment) {
  auto* decoded = dynamic_cast<FolderAttachment*>(&attachment);
  if (decoded == nullptr || !decoded->HoldsPendingFile())
    return Writing([&attachment](net::Stream& file) { attachment.SaveToStream(file); });
  // Decoded into the folder: the pending file becomes the flight, with no copy.
  return [decoded](const std::string& name, std::optional<std::time_t> mtime, ClashRule rule) {
    return decoded->SaveAs(name, mtime, rule);
  };
}

void PollCycle::DecodeIntoFolder() {
  if (deletion_ == Deletion::kDryRun) {
    // A dry run writes no content of a message into the folder, not even for a moment.
    msg->on_create_attachment = nullptr;
    return;
  }
  msg->on_create_attachment = [this](mime::Message& message, const net::StringList&) {
    return std::make_unique<FolderAttachment>(&message.MessageParts(), *flight_folder_);
  };
}

void PollCycle::LogPlacement(const std::u16string& folder, const SavedFile& saved) {
  switch (saved.placement) {
    case SavedFile::Placement::kNew:
      break;
    case SavedFile::Placement::kReplaced:
      WriteLog(u"      replaced an existing file");
      break;
    case SavedFile::Placement::kBeside:
      WriteLog(u"      name in use, kept both: saved as " + folder + net::FromUtf8(saved.name));
      break;
    case SavedFile::Placement::kIdentical:
      WriteLog(u"      same content already in " + folder + net::FromUtf8(saved.name));
      break;
  }
}

}  // namespace quillet::app
