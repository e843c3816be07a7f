#include "pop3/pop3_client.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "mime/message_reader.h"
#include "net/tls_layer.h"

namespace quillet::pop3 {

namespace {

std::u16string Number(int value) {
  return net::IntToText(value);
}

// The first text line of the last reply, or nothing.
std::u16string FirstTextLine(const net::Reply& reply) {
  return reply.Text().empty() ? std::u16string() : reply.Text().front();
}

}  // namespace

Pop3Client::Pop3Client() : connection_(&net::MakeReply<Pop3Reply>) {
  SetPort(kPortPop3);
}

void Pop3Client::Connect() {
  login_started_ = false;
  has_capa_ = false;
  in_flight_.clear();
  queued_commands_.clear();
  listed_sizes_.clear();
  quit_sent_ = false;
  if (net::TlsLayer* tls = Tls()) {
    // Explicit TLS starts in the clear and switches after the start command.
    tls->SetStartMode(use_tls_ == net::UseTls::kImplicit ? net::TlsStart::kAtConnect
                                                          : net::TlsStart::kOnRequest);
  }
  connection_.Connect();
  try {
    GetResponse(kStatusOk);
    CAPA();
    if (auto_login_) Login();
  } catch (...) {
    try {
      Disconnect(false);
    } catch (...) {
      // The failure that ended the session is the one to report.
    }
    throw;
  }
}

// The command as --verbose may show it.
std::u16string Pop3Client::MaskedCommand(const std::u16string& cmd) const {
  // Within the exchange a line is bare base64 with no verb to recognise it by, so it is hidden
  // whole.
  if (in_sasl_exchange_) return u"********";
  if (cmd.starts_with(u"PASS ")) return u"PASS ********";
  if (cmd.starts_with(u"AUTH ")) {
    // The search starts behind "AUTH ". "AUTH PLAIN abcd" is shown as "AUTH PLAIN ********", while
    // "AUTH PLAIN" carries no response and is shown as it is.
    const size_t mechanism_end = cmd.find(u' ', 5);
    if (mechanism_end != std::u16string::npos) return cmd.substr(0, mechanism_end) + u" ********";
  }
  return cmd;
}

std::u16string Pop3Client::SendCmd(std::u16string cmd, std::u16string_view allowed_response,
                                   const net::TextEncodingPtr& encoding) {
  connection_.CheckIOHandler();
  PrepareCmd(cmd);
  connection_.WriteLn(cmd, encoding);
  return GetResponse(allowed_response, encoding);
}

std::u16string Pop3Client::GetResponse(std::u16string_view allowed_response,
                                       const net::TextEncodingPtr& encoding) {
  GetInternalResponse(encoding);
  return connection_.CheckResponse(LastCmdResult().Code(), allowed_response);
}

void Pop3Client::GetInternalResponse(const net::TextEncodingPtr& encoding) {
  connection_.GetInternalResponse(encoding);
  const std::u16string code = LastCmdResult().Code();
  const bool challenge = in_sasl_exchange_ && code == kStatusSaslContinue;
  if (on_exchange) {
    on_exchange(u"S: " + code + (challenge ? u" ********" : u" " + FirstTextLine(LastCmdResult())));
  }
  if (!challenge) in_sasl_exchange_ = false;
}

void Pop3Client::PrepareCmd(std::u16string& cmd) {
  if (on_exchange) on_exchange(u"C: " + MaskedCommand(cmd));
  if (cmd.starts_with(u"AUTH ")) in_sasl_exchange_ = true;
  net::IoHandler* io = IOHandler();
  if (!in_flight_.empty()) {
    // The replies to the commands in flight may be arriving: expected for one more
    // pipelined command, fatal for one that would read the next reply as its own.
    if (sending_in_flight_) return;
    throw Pop3OutOfStepError(u"A command would take the reply of a command sent before it.");
  }
  if (io == nullptr || !io->Opened()) return;
  // What the socket holds is taken in first; a peer that closed adds nothing, and the
  // command then fails on its own.
  if (io->InputBufferIsEmpty() && io->Readable(0)) io->FillInputBuffer(false, 0, false);
  if (!io->InputBufferIsEmpty()) {
    throw Pop3OutOfStepError(u"The server sent data that no command asked for.");
  }
  if (cmd == u"QUIT") quit_sent_ = true;
}

bool Pop3Client::CAPA() {
  capabilities_.clear();
  // The empty expected code lets a refusal come back as a status, so a server without CAPA can
  // still be used.
  const bool accepted = SendCmd(u"CAPA", u"") == kStatusOk;
  // A real listing has a few dozen lines; a listing without end would fill the memory.
  if (accepted) {
    CaptureListing(
        capabilities_, kMaxCapabilityLines,
        u"The capability listing is longer than " + Number(kMaxCapabilityLines) + u" lines.");
  }
  has_capa_ = !capabilities_.empty();
  return accepted;
}

// Answers from the last CAPA listing, so it is false before the first one and after a refusal.
bool Pop3Client::SupportsTLS() const {
  return net::IndexInList(u"STLS", capabilities_) >= 0;
}

int Pop3Client::CheckMessages() {
  if (!in_flight_.empty() && in_flight_.front().verb == InFlightCommand::Verb::kStat) {
    if (!ReadInFlightStatus(InFlightCommand::Verb::kStat, 0))
      connection_.RaiseExceptionForLastCmdResult();
  } else {
    SendCmd(u"STAT", kStatusOk);
  }
  std::u16string line = FirstTextLine(LastCmdResult());
  if (line.empty()) return 0;
  return net::TrimmedToInt(net::CutAtDelimiter(line, u" "));
}

int64_t Pop3Client::RetrieveMailBoxSize() {
  listed_sizes_.clear();
  if (SendCmd(u"LIST", u"") != kStatusOk) return -1;
  return ReadSizeListing();
}

int64_t Pop3Client::ReadSizeListing() {
  listed_sizes_.clear();
  int64_t total = 0;
  for (int lines = 0;; ++lines) {
    std::u16string line = net::LineOrTimeoutError(IOHandler()->ReadLn());
    if (line == u".") return total;
    if (line.empty()) throw Pop3ListingError(u"The mailbox listing holds an empty line.");
    if (lines == max_listing_lines_) throw Pop3ListingError(kListingTooLong);
    const int msg_num = net::TrimmedToInt(net::CutAtDelimiter(line, u" "), 0);
    const int size = net::TrimmedToInt(net::CutAtDelimiter(line, u" "), 0);
    total += size;
    if (msg_num > 0 && size >= 0) listed_sizes_[msg_num] = size;
  }
}

MailboxListing Pop3Client::ListMailbox(bool with_uids) {
  MailboxListing listing;
  if (!with_uids || !SupportsPipelining()) {
    listing.size = RetrieveMailBoxSize();
    if (with_uids) listing.uids_given = UIDL(listing.uids);
    return listing;
  }
  SendInFlight(InFlightCommand::Verb::kList, 0);
  SendInFlight(InFlightCommand::Verb::kUidl, 0);
  listed_sizes_.clear();
  if (ReadInFlightStatus(InFlightCommand::Verb::kList, 0)) listing.size = ReadSizeListing();
  listing.uids_given = ReadInFlightStatus(InFlightCommand::Verb::kUidl, 0);
  if (listing.uids_given)
    CaptureListing(listing.uids, max_listing_lines_, kListingTooLong, net::EightBitEncoding());
  return listing;
}

// Looks up what the last RetrieveMailBoxSize stored and sends nothing; -1 means no entry, since 0
// is a possible size.
int64_t Pop3Client::ListedSize(int msg_num) const {
  const auto found = listed_sizes_.find(msg_num);
  return found == listed_sizes_.end() ? -1 : found->second;
}

bool Pop3Client::Retrieve(int msg_num, mime::Message& msg) {
  if (!SendInStep(u"RETR " + Number(msg_num))) return false;
  ReadRetrievedMessage(msg_num, msg);
  return true;
}

int64_t Pop3Client::MessageBound(int msg_num) const {
  const int64_t listed = ListedSize(msg_num);
  if (listed < 0) return kMaxMessageOctets;
  return std::min(2 * listed + 1024 * 1024, kMaxMessageOctets);
}

bool Pop3Client::SupportsTop() const {
  return net::IndexInList(u"TOP", capabilities_) >= 0;
}

std::optional<std::string> Pop3Client::HeaderDigest(int msg_num) {
  if (!SendInStep(u"TOP " + Number(msg_num) + u" 0")) return std::nullopt;
  watch_.Start(MessageBound(msg_num), u"The header of message " + Number(msg_num) +
                                          u" goes on beyond its size in the listing.");
  WatchedReading watched(*IOHandler(), watch_);
  SkipToEndLine();
  return watch_.HeaderDigest();
}

void Pop3Client::ReadRetrievedMessage(int msg_num, mime::Message& msg) {
  msg.Clear();
  const int64_t bound = MessageBound(msg_num);
  const int64_t listed = ListedSize(msg_num);
  watch_.Start(bound, u"Message " + Number(msg_num) + u" goes on beyond " + net::IntToText(bound) +
                          u" octets, though the listing said " +
                          (listed < 0 ? std::u16string(u"nothing") : net::IntToText(listed)) +
                          u": the server is sending something else.");
  WatchedReading watched(*IOHandler(), watch_);
  // Whether the lines carry an extra CR is the message's own matter: its first line says.
  struct PerMessage {
    net::IoHandler& io;
    explicit PerMessage(net::IoHandler& handler) : io(handler) {
      io.SetExtraCrBeforeLineFeed(false);
    }
    ~PerMessage() { io.SetExtraCrBeforeLineFeed(false); }
  } per_message{*IOHandler()};
  try {
    // A message whose data ends inside its header has no body to read.
    ReadMessage(msg);
  } catch (const net::Error& error) {
    if (error.Kind() == net::ErrorKind::kContent && !IOHandler()->LastRfcLineWasDelimiter()) {
      SkipToEndLine();
    }
    throw;
  }
}

void Pop3Client::SkipToEndLine() {
  // In pieces, so that a line beyond the length limit still goes by whole; the watch sees
  // (counts, bounds, copies) every line as it goes.
  net::IoHandler& io = *IOHandler();
  bool piece = false;
  for (bool end = false; !end;)
    io.ReadLnRFCBytes(end, &piece);
}

void Pop3Client::ReadMessage(mime::Message& msg) {
  mime::MessageReader reader(*IOHandler());
  // A message whose data ends inside its header has no body to read.
  if (reader.ReadMessageHeader(msg, u"").empty()) reader.ReadMessageBody(msg);
}

bool Pop3Client::UIDL(net::StringList& dest) {
  if (SendCmd(u"UIDL", u"") != kStatusOk) return false;
  CaptureListing(dest, max_listing_lines_, kListingTooLong, net::EightBitEncoding());
  return true;
}

// Lowers or raises the handler's line limit for this one capture. The handler is shared with
// RetrieveRaw and Top, so the saved limit is put back on success and on both error paths.
void Pop3Client::CaptureListing(net::StringList& dest, int max_lines,
                                const std::u16string& too_long,
                                const net::TextEncodingPtr& encoding) {
  net::IoHandler& io = *IOHandler();
  const int saved = io.MaxCapturedLines();
  io.SetMaxCapturedLines(max_lines);
  try {
    io.Capture(dest, encoding);
  } catch (const net::MaxCaptureLineExceededError&) {
    io.SetMaxCapturedLines(saved);
    dest.clear();
    // The rest of the listing is no reply of any command; kept, it would make the dropped
    // connection look alive.
    io.InputBuffer().Clear();
    throw Pop3ListingError(too_long);
  } catch (...) {
    io.SetMaxCapturedLines(saved);
    throw;
  }
  io.SetMaxCapturedLines(saved);
}

bool Pop3Client::Delete(int msg_num) {
  return SendInStep(u"DELE " + Number(msg_num));
}

bool Pop3Client::SendInStep(const std::u16string& cmd) {
  const std::u16string code = SendCmd(cmd, u"");
  const auto& reply = static_cast<const Pop3Reply&>(LastCmdResult());
  if (!reply.StatusRecognised() || code == kStatusSaslContinue) {
    throw Pop3OutOfStepError(u"The server's reply does not fit the command it answers: " +
                             FirstTextLine(reply).substr(0, 80));
  }
  return code == kStatusOk;
}

// SendRetrieve and SendDelete do not check this themselves, so it is for the caller to ask first.
bool Pop3Client::SupportsPipelining() const {
  return net::IndexInList(u"PIPELINING", capabilities_) >= 0;
}

void Pop3Client::SendRetrieve(int msg_num) {
  SendInFlight(InFlightCommand::Verb::kRetr, msg_num);
}

void Pop3Client::SendDelete(int msg_num) {
  SendInFlight(InFlightCommand::Verb::kDele, msg_num);
}

namespace {

std::u16string CommandText(InFlightCommand::Verb verb, int msg_num) {
  switch (verb) {
    case InFlightCommand::Verb::kRetr:
      return u"RETR " + Number(msg_num);
    case InFlightCommand::Verb::kDele:
      return u"DELE " + Number(msg_num);
    case InFlightCommand::Verb::kStat:
      return u"STAT";
    case InFlightCommand::Verb::kList:
      return u"LIST";
    case InFlightCommand::Verb::kUidl:
      return u"UIDL";
  }
  return {};  // not reached: the switch names every verb
}

}  // namespace

void Pop3Client::SendInFlight(InFlightCommand::Verb verb, int msg_num) {
  connection_.CheckIOHandler();
  std::u16string cmd = CommandText(verb, msg_num);
  sending_in_flight_ = true;
  try {
    PrepareCmd(cmd);
  } catch (...) {
    sending_in_flight_ = false;
    throw;
  }
  sending_in_flight_ = false;
  // In flight from now on: a write that fails half-way may still have reached the server.
  in_flight_.push_back({verb, msg_num});
  queued_commands_ += cmd;
  queued_commands_ += u"\r\n";
}

void Pop3Client::WriteQueuedCommands() {
  if (queued_commands_.empty()) return;
  connection_.CheckIOHandler();
  const std::u16string commands = std::move(queued_commands_);
  queued_commands_.clear();
  IOHandler()->Write(commands);
}

bool Pop3Client::ReadInFlightStatus(InFlightCommand::Verb verb, int msg_num) {
  connection_.CheckIOHandler();
  if (in_flight_.empty() || in_flight_.front().verb != verb ||
      in_flight_.front().msg_num != msg_num) {
    throw Pop3OutOfStepError(u"A reply was read for a command that is not the next one due.");
  }
  WriteQueuedCommands();
  // One line, taken as it is: blank lines and text without a status are no reply to a
  // command, and skipping them would guess where the reply starts.
  const std::u16string line = net::LineOrTimeoutError(IOHandler()->ReadLn());
  const bool ok = line == kStatusOk || line.starts_with(u"+OK ");
  if (!ok && line != kStatusError && !line.starts_with(u"-ERR ")) {
    throw Pop3OutOfStepError(u"The server's reply does not fit the command it answers: " +
                             line.substr(0, 80));
  }
  in_flight_.pop_front();
  LastCmdResult().SetFormattedReply({line});
  if (on_exchange)
    on_exchange(u"S: " + LastCmdResult().Code() + u" " + FirstTextLine(LastCmdResult()));
  return ok;
}

bool Pop3Client::ReadRetrieved(int msg_num, mime::Message& msg) {
  if (!ReadInFlightStatus(InFlightCommand::Verb::kRetr, msg_num)) return false;
  ReadRetrievedMessage(msg_num, msg);
  return true;
}

bool Pop3Client::ReadDeleted(int msg_num) {
  return ReadInFlightStatus(InFlightCommand::Verb::kDele, msg_num);
}

void Pop3Client::Disconnect(bool notify_peer) {
  // Replies to commands in flight that came before the close are no one's: left in the
  // buffer they would make the closed connection count as connected.
  struct ForgetInFlight {
    Pop3Client& client;
    ~ForgetInFlight() {
      if (!client.in_flight_.empty() && client.IOHandler())
        client.IOHandler()->InputBuffer().Clear();
      client.in_flight_.clear();
      client.queued_commands_.clear();
    }
  } forget{*this};
  std::exception_ptr sign_off_error;
  try {
    if (notify_peer && Connected()) SendCmd(u"QUIT", kStatusOk);
  } catch (...) {
    sign_off_error = std::current_exception();
  }
  connection_.Close();
  if (sign_off_error) std::rethrow_exception(sign_off_error);
}

bool Pop3Client::Reset() {
  return SendCmd(u"RSET", u"") == kStatusOk;
}

}  // namespace quillet::pop3
