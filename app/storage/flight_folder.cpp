#include "app/storage/flight_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>  // renameat2
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string_view>

#include "net/text_encoding.h"

namespace quillet::app {

namespace {

[[noreturn]] void RaiseErrno(int error) {
  throw SaveError(net::FromUtf8(std::strerror(error)));
}

// A file's descriptor as a stream that only takes writes, each one checked.
class DescriptorStream : public net::Stream {
 public:
  explicit DescriptorStream(const int& fd) : fd_(fd) {}
  size_t Read(void*, size_t) override { throw net::StreamError(u"A file being saved is not read"); }
  size_t Write(const void* buffer, size_t count) override {
    for (;;) {
      const ssize_t n = ::write(fd_, buffer, count);
      if (n >= 0) return size_t(n);
      if (errno != EINTR) RaiseErrno(errno);
    }
  }
  int64_t Seek(int64_t, net::SeekOrigin) override {
    throw net::StreamError(u"A file being saved cannot seek");
  }
  int64_t Size() const override { throw net::StreamError(u"A file being saved has no size yet"); }
  void SetSize(int64_t) override { throw net::StreamError(u"A file being saved has no size yet"); }

 private:
  const int& fd_;  // the pending file's, which turns -1 once the writing ends
};

// A pending file read back from its start; it owns its descriptor.
class InputStream : public net::Stream {
 public:
  explicit InputStream(int fd) : fd_(fd) {}
  ~InputStream() override { ::close(fd_); }
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  size_t Read(void* buffer, size_t count) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, count);
      if (n >= 0) return size_t(n);
      if (errno != EINTR) RaiseErrno(errno);
    }
  }
  size_t Write(const void*, size_t) override {
    throw net::StreamError(u"A file read back is not written");
  }
  int64_t Seek(int64_t offset, net::SeekOrigin origin) override {
    const int whence = origin == net::SeekOrigin::kBeginning ? SEEK_SET
                       : origin == net::SeekOrigin::kCurrent ? SEEK_CUR
                                                             : SEEK_END;
    const off_t at = ::lseek(fd_, off_t(offset), whence);
    if (at < 0) RaiseErrno(errno);
    return int64_t(at);
  }
  int64_t Size() const override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) RaiseErrno(errno);
    return int64_t(info.st_size);
  }
  void SetSize(int64_t) override { throw net::StreamError(u"A file read back is not written"); }

 private:
  int fd_;
};

// Opens a file of the folder for reading only, never through a link, and without waiting
// on a pipe put in its place.
int OpenForReading(int dir_fd, const std::string& name) {
  return ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// The mode a saved file gets: what a file created with 0644 gets under the process's umask.
// The umask is read, not set and set back, as another thread may be creating files.
mode_t SavedFileMode() {
  static const mode_t mode = [] {
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Umask:", 0) == 0) {
        mask = mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
        break;
      }
    }
    return mode_t(0644 & ~mask);
  }();
  return mode;
}

// A pending file's name: the prefix, a random number below 10^kPendingDigits, the suffix.
constexpr std::string_view kPendingPrefix = ".quillet-";
constexpr std::string_view kPendingSuffix = ".part";
constexpr size_t kPendingDigits = 9;
constexpr uint32_t kPendingNumbers = 1000000000u;

// More numbered names than any club sends files of one name.
constexpr int kMaxNumbered = 1000;

// An open descriptor that closes itself; for files that are only read.
class ReadOnlyFile {
 public:
  ReadOnlyFile(int dir_fd, const std::string& name) : fd_(OpenForReading(dir_fd, name)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// Reads up to count bytes, fewer only at the end of the file; -1 on an error.
ssize_t ReadFully(int fd, char* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd, buffer + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

// Whether name (in to_fd) is a regular file with the same bytes as the temporary file temp
// (in from_fd). It then stands in for the file this save would have written, so it is
// flushed like one. Anything that cannot be read counts as different: the new file then gets
// a name of its own.
bool HoldsSameBytes(int from_fd, const std::string& temp, int to_fd, const std::string& name) {
  ReadOnlyFile existing(to_fd, name);
  ReadOnlyFile saved(from_fd, temp);
  struct stat existing_info {};
  struct stat saved_info {};
  if (existing.Fd() < 0 || saved.Fd() < 0 || ::fstat(existing.Fd(), &existing_info) != 0 ||
      ::fstat(saved.Fd(), &saved_info) != 0 || !S_ISREG(existing_info.st_mode) ||
      existing_info.st_size != saved_info.st_size) {
    return false;
  }
  char a[16384], b[16384];
  for (;;) {
    const ssize_t n = ReadFully(existing.Fd(), a, sizeof a);
    if (n < 0 || ReadFully(saved.Fd(), b, sizeof b) != n) return false;
    if (n == 0) break;
    if (std::memcmp(a, b, size_t(n)) != 0) return false;
  }
  return ::fsync(existing.Fd()) == 0;
}

// Where a pending file goes: from the folder it is in to that folder or a subfolder of it.
struct Target {
  int from_fd;  // the pending file's folder
  int to_fd;    // the folder its name goes into
};

// Gives the temporary file temp the name unless a file of that name exists (false then).
// renameat2 refuses to replace; file systems without it get a hard link, which does not
// replace either. renamed tells whether the temporary name is gone.
bool MoveIfFree(Target at, const std::string& temp, const std::string& name, bool& renamed) {
  if (::renameat2(at.from_fd, temp.c_str(), at.to_fd, name.c_str(), RENAME_NOREPLACE) == 0) {
    renamed = true;
    return true;
  }
  if (errno == EEXIST) return false;
  if (errno != EINVAL) RaiseErrno(errno);
  // The temporary name stays beside the link; the pending file removes it.
  if (::linkat(at.from_fd, temp.c_str(), at.to_fd, name.c_str(), 0) == 0) return true;
  if (errno == EEXIST) return false;
  RaiseErrno(errno);
}

// Renames temp onto name; only a failure (raised) leaves the temporary name in place. The
// content goes to stable storage first when a file of that name is there to be replaced.
SavedFile Replace(Target at, const std::string& temp, const std::string& name,
                  const std::function<void()>& flush_content) {
  // Trying not to replace first tells whether a file was there.
  bool existed = true;
  if (::renameat2(at.from_fd, temp.c_str(), at.to_fd, name.c_str(), RENAME_NOREPLACE) == 0) {
    existed = false;
  } else if (errno == EINVAL) {
    struct stat info {};
    existed = ::fstatat(at.to_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed) flush_content();
    if (::renameat(at.from_fd, temp.c_str(), at.to_fd, name.c_str()) != 0) RaiseErrno(errno);
  } else if (errno != EEXIST) {
    RaiseErrno(errno);
  } else {
    flush_content();
    if (::renameat(at.from_fd, temp.c_str(), at.to_fd, name.c_str()) != 0) RaiseErrno(errno);
  }
  return {name, existed ? SavedFile::Placement::kReplaced : SavedFile::Placement::kNew};
}

SavedFile KeepBoth(Target at, const std::string& temp, const std::string& name, bool& renamed) {
  for (int number = 1; number <= kMaxNumbered; ++number) {
    const std::string candidate = number == 1 ? name : NumberedFileName(name, number);
    if (MoveIfFree(at, temp, candidate, renamed)) {
      return {candidate, number == 1 ? SavedFile::Placement::kNew : SavedFile::Placement::kBeside};
    }
    if (HoldsSameBytes(at.from_fd, temp, at.to_fd, candidate))
      return {candidate, SavedFile::Placement::kIdentical};
  }
  RaiseErrno(EEXIST);
}

// The subfolder sub of the folder, made (0755 under the umask) when it is missing and never
// reached through a link. A name that could lead elsewhere is refused.
int OpenSubfolder(int dir_fd, const std::string& sub) {
  if (sub.empty() || sub == "." || sub == ".." || sub.find('/') != std::string::npos)
    RaiseErrno(EINVAL);
  if (::mkdirat(dir_fd, sub.c_str(), 0755) != 0 && errno != EEXIST) RaiseErrno(errno);
  const int fd = ::openat(dir_fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) RaiseErrno(errno == ELOOP ? ENOTDIR : errno);
  return fd;
}

// The extension's position in name: its last ".", or its end when it has none.
size_t ExtensionStart(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name.size() : dot;
}

// The first count bytes of text, fewer when that would split a UTF-8 sequence.
std::string WholeCharacters(const std::string& text, size_t count) {
  if (count >= text.size()) return text;
  while (count > 0 && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80)
    --count;
  return text.substr(0, count);
}

}  // namespace

std::string ShortenedFileName(const std::string& name, size_t max_bytes) {
  if (name.size() <= max_bytes) return name;
  const size_t dot = ExtensionStart(name);
  const size_t extension_bytes = name.size() - dot;
  if (extension_bytes >= max_bytes) return WholeCharacters(name, max_bytes);
  return WholeCharacters(name.substr(0, dot), max_bytes - extension_bytes) + name.substr(dot);
}

std::string NumberedFileName(const std::string& name, int number) {
  // The number goes into the extension's part, so that shortening cuts the stem only.
  const size_t dot = ExtensionStart(name);
  const std::string tail = " (" + std::to_string(number) + ")" + name.substr(dot);
  if (tail.size() >= kMaxFileNameBytes) return ShortenedFileName(name.substr(0, dot) + tail);
  return WholeCharacters(name.substr(0, dot), kMaxFileNameBytes - tail.size()) + tail;
}

bool IsPendingFileName(const std::string& name) {
  if (!name.starts_with(kPendingPrefix) || !name.ends_with(kPendingSuffix)) return false;
  const std::string_view number = std::string_view(name).substr(
      kPendingPrefix.size(), name.size() - kPendingPrefix.size() - kPendingSuffix.size());
  if (number.empty() || number.size() > kPendingDigits) return false;
  if (number.size() > 1 && number.front() == '0') return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

FlightFolder::FlightFolder(const std::string& path) : saved_mode_(SavedFileMode()) {
  dir_fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) RaiseErrno(errno);
}

std::unique_ptr<FlightFolder> FlightFolder::OpenPrivateSubfolder(const std::string& name,
                                                                 bool create) {
  if (create && ::mkdirat(dir_fd_, name.c_str(), 0700) != 0 && errno != EEXIST) RaiseErrno(errno);
  const int fd = ::openat(dir_fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && !create && errno == ENOENT) return nullptr;
  if (fd < 0) RaiseErrno(errno == ELOOP ? ENOTDIR : errno);
  return std::unique_ptr<FlightFolder>(new FlightFolder(fd, 0600));
}

FlightFolder::~FlightFolder() {
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

PendingFile::PendingFile(int dir_fd, int fd, std::string name, mode_t saved_mode)
    : dir_fd_(dir_fd),
      fd_(fd),
      name_(std::move(name)),
      output_(std::make_unique<DescriptorStream>(fd_)),
      saved_mode_(saved_mode) {}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!renamed_) ::unlinkat(dir_fd_, name_.c_str(), 0);
}

void PendingFile::EndWriting() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) close_error_ = errno;
}

std::unique_ptr<net::Stream> PendingFile::OpenInput() {
  EndWriting();
  if (close_error_ != 0) RaiseErrno(close_error_);
  const int fd = OpenForReading(dir_fd_, name_);
  if (fd < 0) RaiseErrno(errno);
  return std::make_unique<InputStream>(fd);
}

void PendingFile::Finish(std::optional<std::time_t> mtime) {
  if (fd_ < 0) {
    // Closed after its writing: the times and the mode go through a new descriptor.
    if (close_error_ != 0) RaiseErrno(close_error_);
    fd_ = OpenForReading(dir_fd_, name_);
    if (fd_ < 0) RaiseErrno(errno);
  }
  if (mtime) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = *mtime;
    times[1].tv_nsec = 0;
    if (::futimens(fd_, times) != 0) RaiseErrno(errno);
  }
  // Created owner-only, as the content of every attachment passes through a pending file;
  // only a file that is saved becomes readable as any saved file is.
  if (::fchmod(fd_, saved_mode_) != 0) RaiseErrno(errno);
  EndWriting();
  if (close_error_ != 0) RaiseErrno(close_error_);
}

void PendingFile::FlushContent() {
  ReadOnlyFile file(dir_fd_, name_);
  if (file.Fd() < 0) RaiseErrno(errno);
  if (::fsync(file.Fd()) != 0) RaiseErrno(errno);
}

std::unique_ptr<PendingFile> FlightFolder::CreatePending() {
  static thread_local std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = std::string(kPendingPrefix) + std::to_string(random() % kPendingNumbers) +
                       std::string(kPendingSuffix);
    const int fd =
        ::openat(dir_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
      return std::unique_ptr<PendingFile>(
          new PendingFile(dir_fd_, fd, std::move(name), saved_mode_));
    if (errno != EEXIST) RaiseErrno(errno);
  }
  RaiseErrno(EEXIST);
}

SavedFile FlightFolder::Commit(PendingFile& file, const std::string& name,
                               std::optional<std::time_t> mtime, ClashRule rule) {
  file.Finish(mtime);
  const size_t slash = name.find('/');
  SavedFile saved;
  if (slash == std::string::npos) {
    saved = CommitInto(file.dir_fd_, file, name, rule);
  } else {
    const std::string sub = name.substr(0, slash);
    const int sub_fd = OpenSubfolder(file.dir_fd_, sub);
    struct CloseSub {
      int fd;
      ~CloseSub() { ::close(fd); }
    } close_sub{sub_fd};
    saved = CommitInto(sub_fd, file, name.substr(slash + 1), rule);
    saved.name = sub + "/" + saved.name;
  }
  unflushed_.push_back(saved.name);
  return saved;
}

SavedFile FlightFolder::CommitInto(int to_fd, PendingFile& file, const std::string& name,
                                   ClashRule rule) {
  const Target at{file.dir_fd_, to_fd};
  if (rule == ClashRule::kKeep) return KeepBoth(at, file.name_, name, file.renamed_);
  SavedFile saved = Replace(at, file.name_, name, [&file] { file.FlushContent(); });
  file.renamed_ = true;
  return saved;
}

SavedFile FlightFolder::Save(const std::string& name, const Writer& write,
                             std::optional<std::time_t> mtime, ClashRule rule) {
  const std::unique_ptr<PendingFile> file = CreatePending();
  write(file->Output());
  return Commit(*file, name, mtime, rule);
}

SavedFile FlightFolder::Save(const std::string& name, net::Stream& source,
                             std::optional<std::time_t> mtime, ClashRule rule) {
  return Save(
      name, [&source](net::Stream& file) { file.CopyFrom(source, 0); }, mtime, rule);
}

void FlightFolder::Append(const std::string& name, std::string_view bytes) {
  const int fd = ::openat(dir_fd_, name.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, saved_mode_);
  if (fd < 0) RaiseErrno(errno);
  struct CloseFile {
    int fd;
    ~CloseFile() { ::close(fd); }
  } close_file{fd};
  // Whatever was appended before a failure stays, and is flushed with the rest.
  if (std::find(unflushed_.begin(), unflushed_.end(), name) == unflushed_.end())
    unflushed_.push_back(name);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseErrno(errno);
    bytes.remove_prefix(size_t(n));
  }
}

std::unique_ptr<net::Stream> FlightFolder::OpenFile(const std::string& name) {
  const int fd = OpenForReading(dir_fd_, name);
  if (fd < 0 && errno == ENOENT) return nullptr;
  if (fd < 0) RaiseErrno(errno);
  return std::make_unique<InputStream>(fd);
}

void FlightFolder::Sync() {
  if (unflushed_.empty() && sync_error_.empty()) return;
  if (sync_error_.empty() && ::syncfs(dir_fd_) != 0)
    sync_error_ = net::FromUtf8(std::strerror(errno));
  if (!sync_error_.empty()) throw SaveError(sync_error_);
  unflushed_.clear();
}

void FlightFolder::Remove(const std::string& name) {
  if (::unlinkat(dir_fd_, name.c_str(), 0) != 0 && errno != ENOENT) RaiseErrno(errno);
}

int FlightFolder::RemoveLeftoverPending() {
  return RemoveOwnFiles(
      [](const std::string& name, std::time_t) { return IsPendingFileName(name); });
}

std::vector<FlightFolder::OwnFile> FlightFolder::OwnFiles() const {
  std::vector<OwnFile> files;
  // The listing reads through a descriptor of its own: closedir closes it, not dir_fd_.
  const int listing_fd = ::openat(dir_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return files;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return files;
  }
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    // The entry itself, never what a link points to; another user's file is not ours to
    // judge.
    struct stat info {};
    if (::fstatat(dir_fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && info.st_uid == me) {
      files.push_back({name, info.st_mtime, int64_t(info.st_size)});
    }
  }
  ::closedir(listing);
  return files;
}

int FlightFolder::RemoveOwnFiles(
    const std::function<bool(const std::string& name, std::time_t mtime)>& which) {
  int removed = 0;
  for (const OwnFile& file : OwnFiles()) {
    if (which(file.name, file.mtime) && ::unlinkat(dir_fd_, file.name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

std::string FlightFolder::ReadOwnFile(const std::string& name, size_t max_bytes) const {
  const int fd = ::openat(dir_fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) RaiseErrno(errno);
  std::string content;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || content.size() + size_t(n) > max_bytes) {
      const int error = n < 0 ? errno : (n > 0 ? EFBIG : 0);
      ::close(fd);
      if (error != 0) RaiseErrno(error);
      return content;
    }
    content.append(buffer, size_t(n));
  }
}

}  // namespace quillet::app
