#include "app/receipts/receipt_outbox.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "app/oauth/pkce.h"

namespace quillet::app {

namespace {

constexpr char kExtension[] = ".receipt";
constexpr char kMailFrom[] = "MAIL FROM:<";
constexpr char kRcptTo[] = "RCPT TO:<";

// The address of an envelope line "<prefix>address>" at the start of text; text moves past
// the line.
std::string TakeEnvelopeLine(std::string_view& text, std::string_view prefix) {
  const size_t end = text.find("\r\n");
  if (end == std::string_view::npos || text.substr(0, prefix.size()) != prefix ||
      end < prefix.size() + 1 || text[end - 1] != '>') {
    throw SaveError(u"Not a receipt file");
  }
  std::string address(text.substr(prefix.size(), end - prefix.size() - 1));
  text.remove_prefix(end + 2);
  return address;
}

}  // namespace

std::optional<std::time_t> QueuedTimeOf(const std::string& name) {
  const size_t dash = name.find('-');
  const size_t extension = name.size() - std::min(name.size(), sizeof kExtension - 1);
  if (dash == 0 || dash == std::string::npos || dash > 19 ||
      name.compare(extension, std::string::npos, kExtension) != 0 || extension <= dash + 1) {
    return std::nullopt;
  }
  std::time_t seconds = 0;
  for (size_t i = 0; i < dash; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::nullopt;
    seconds = seconds * 10 + (name[i] - '0');
  }
  return seconds;
}

ReceiptOutbox::ReceiptOutbox(FlightFolder& folder) : parent_(folder) {}

FlightFolder* ReceiptOutbox::Folder(bool create) {
  if (!folder_) folder_ = parent_.OpenPrivateSubfolder(kFolderName, create);
  return folder_.get();
}

bool ReceiptOutbox::Queue(const ReceiptMail& mail, std::time_t now) {
  FlightFolder& folder = *Folder(true);
  if (Entries().size() >= kMaxQueued) return false;
  const std::string content =
      kMailFrom + mail.envelope_from + ">\r\n" + kRcptTo + mail.envelope_to + ">\r\n" + mail.data;
  if (content.size() > kMaxFileBytes) throw SaveError(u"The receipt is too large for the outbox");
  // The clock's nanoseconds keep the order of receipts queued within one second.
  struct timespec clock {};
  ::clock_gettime(CLOCK_REALTIME, &clock);
  char order[24];
  std::snprintf(order, sizeof order, "%010lld%09ld", static_cast<long long>(clock.tv_sec),
                clock.tv_nsec);
  const std::string name = std::to_string(now) + "-" + order + "-" + RandomUrlSafe(9) + kExtension;
  folder.Save(
      name, [&content](net::Stream& file) { file.WriteBuffer(content.data(), content.size()); },
      std::nullopt, ClashRule::kKeep);
  return true;
}

std::vector<ReceiptOutbox::Entry> ReceiptOutbox::Entries() {
  std::vector<Entry> entries;
  FlightFolder* folder = Folder(false);
  if (!folder) return entries;
  for (const FlightFolder::OwnFile& file : folder->OwnFiles()) {
    if (const std::optional<std::time_t> queued = QueuedTimeOf(file.name))
      entries.push_back({file.name, *queued});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.queued != b.queued ? a.queued < b.queued : a.name < b.name;
  });
  return entries;
}

ReceiptMail ReceiptOutbox::Read(const Entry& entry) {
  FlightFolder* folder = Folder(false);
  if (!folder) throw SaveError(u"The outbox is gone");
  const std::string content = folder->ReadOwnFile(entry.name, kMaxFileBytes);
  std::string_view rest = content;
  ReceiptMail mail;
  mail.envelope_from = TakeEnvelopeLine(rest, kMailFrom);
  mail.envelope_to = TakeEnvelopeLine(rest, kRcptTo);
  mail.data = std::string(rest);
  return mail;
}

void ReceiptOutbox::Remove(const Entry& entry) {
  if (FlightFolder* folder = Folder(false)) folder->Remove(entry.name);
}

void ReceiptOutbox::Sync() {
  if (FlightFolder* folder = Folder(false)) folder->Sync();
}

}  // namespace quillet::app
