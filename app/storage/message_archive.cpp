#include "app/storage/message_archive.h"

#include <functional>
#include <regex>

#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet::app {

namespace {

// A copy is held in memory up to this size: most messages are not kept, and then no file
// is made for them (nor unread/ for the first one).
constexpr size_t kHeldBytes = 1024 * 1024;
// Beyond it, lines go to the file in chunks of this size, not one system call a line.
constexpr size_t kChunkBytes = 64 * 1024;

constexpr int64_t kSecondsADay = 24 * 60 * 60;

// "YYYYMMDD-HHMMSS" in local time.
std::string LocalTimeStamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace

// The copy of the message under way: buffered, bounded by the largest size kept, and never raising,
// since a failing write must not stop the reading of the message. The first failure is
// kept and told when the copy is to be kept.
class MessageArchive::Copy : public net::Stream {
 public:
  using FileMaker = std::function<std::unique_ptr<PendingFile>()>;
  Copy(FileMaker make_file, int64_t max_octets)
      : make_file_(std::move(make_file)), max_octets_(max_octets) {}

  size_t Write(const void* buffer, size_t count) override {
    octets_ += int64_t(count);
    if (!Usable()) return count;
    if (octets_ > max_octets_) {
      too_large_ = true;
      buffer_.clear();
      return count;
    }
    buffer_.append(static_cast<const char*>(buffer), count);
    if (buffer_.size() >= (file_ ? kChunkBytes : kHeldBytes)) Flush();
    return count;
  }
  size_t Read(void*, size_t) override { throw net::StreamError(u"A message copy is not read"); }
  int64_t Seek(int64_t, net::SeekOrigin) override {
    throw net::StreamError(u"A message copy cannot seek");
  }
  int64_t Size() const override { return octets_; }
  void SetSize(int64_t) override { throw net::StreamError(u"A message copy has no set size"); }

  // Writes what the buffer holds into the file, made first when there is none yet.
  void Flush() {
    if (!Usable()) return;
    try {
      if (!file_) file_ = make_file_();
      file_->Output().WriteBuffer(buffer_.data(), buffer_.size());
    } catch (const net::Error& error) {
      error_ = error.Message();
    }
    buffer_.clear();
  }
  bool TooLarge() const { return too_large_; }
  const std::u16string& Error() const { return error_; }
  // Once Flush made it.
  PendingFile& File() { return *file_; }

 private:
  bool Usable() const { return error_.empty() && !too_large_; }

  FileMaker make_file_;
  int64_t max_octets_;
  std::unique_ptr<PendingFile> file_;
  std::string buffer_;
  int64_t octets_ = 0;
  bool too_large_ = false;
  std::u16string error_;  // the first failure
};

bool IsArchivedMessageName(const std::string& name) {
  static const std::regex pattern(R"(\d{8}-\d{6}-[0-9a-f]{12}( \([1-9]\d{0,3}\))?\.eml)");
  return std::regex_match(name, pattern);
}

MessageArchive::MessageArchive(FlightFolder& folder, int64_t max_octets)
    : folder_(folder), max_octets_(max_octets) {}

MessageArchive::~MessageArchive() = default;

net::Stream* MessageArchive::StartCopy(int64_t listed) {
  copy_.reset();
  too_large_ = listed > max_octets_;
  if (too_large_) return nullptr;
  copy_ = std::make_unique<Copy>([this] { return Unread(true)->CreatePending(); }, max_octets_);
  return copy_.get();
}

void MessageArchive::DropCopy() {
  if (copy_ && copy_->TooLarge()) too_large_ = true;
  copy_.reset();
}

std::string MessageArchive::KeepCopy(std::time_t retrieved, const std::string& header_digest) {
  const std::unique_ptr<Copy> copy = std::move(copy_);
  if (copy && copy->TooLarge()) too_large_ = true;
  if (too_large_)
    throw SaveError(u"the message is larger than " +
                    (max_octets_ >= (1 << 20) ? net::IntToText(max_octets_ >> 20) + u" MB"
                                              : net::IntToText(max_octets_) + u" octets"));
  if (!copy) throw SaveError(u"no copy of the message was made");
  copy->Flush();
  if (!copy->Error().empty()) throw SaveError(copy->Error());
  const std::string name = LocalTimeStamp(retrieved) + "-" + header_digest.substr(0, 12) + ".eml";
  // An archived message is never replaced: a clash gets a numbered name, the same bytes
  // are not written twice.
  const SavedFile saved = Unread(true)->Commit(copy->File(), name, std::nullopt, ClashRule::kKeep);
  return std::string(kUnreadFolder) + "/" + saved.name;
}

int MessageArchive::RemoveLeftoverPending() {
  try {
    FlightFolder* unread = Unread(false);
    return unread ? unread->RemoveLeftoverPending() : 0;
  } catch (const SaveError&) {
    return 0;  // the folder cannot be used: keeping a message says why
  }
}

void MessageArchive::Sync() {
  if (unread_ && !unread_->Unflushed().empty()) unread_->Sync();
}

std::vector<std::string> MessageArchive::Unflushed() const {
  std::vector<std::string> names;
  if (unread_) {
    for (const std::string& name : unread_->Unflushed())
      names.push_back(std::string(kUnreadFolder) + "/" + name);
  }
  return names;
}

int MessageArchive::RemoveOlderThan(int days, std::time_t now) {
  if (days <= 0) return 0;
  const std::time_t limit = now - std::time_t(days) * kSecondsADay;
  try {
    FlightFolder* unread = Unread(false);
    if (!unread) return 0;
    return unread->RemoveOwnFiles([limit](const std::string& name, std::time_t mtime) {
      return mtime < limit && IsArchivedMessageName(name);
    });
  } catch (const SaveError&) {
    return 0;  // the folder cannot be used: keeping a message says why
  }
}

FlightFolder* MessageArchive::Unread(bool create) {
  if (!unread_) unread_ = folder_.OpenPrivateSubfolder(kUnreadFolder, create);
  return unread_.get();
}

}  // namespace quillet::app
