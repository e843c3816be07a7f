/*
 * Appends stamped entries to a locked log file and passes each one on to the listeners. WriteLog
 * and WriteOutcome both stamp and encode the text, then meet in WriteEntry, which writes the bytes
 * and adds them to written_. WriteLog alone checks that count against the cycle limit. Open must
 * succeed before either is called, and it starts the count afresh.
 */
#include "app/storage/activity_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/config/app_paths.h"

namespace quillet::app {

namespace {

// Reads errno, so it must be called before any other call that may change it.
std::string ErrorText(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool IsLineBreak(char16_t c) {
  return c == u'\r' || c == u'\n';
}

// The level of an ordinary entry: the cycle's warnings say so at their start.
EntryLevel LevelOf(std::u16string_view text) {
  // Leading blanks are skipped, so "  WARNING: x" is a warning. The npos test comes first because
  // substr would throw on a text that is empty or all blanks.
  const size_t start = text.find_first_not_of(u' ');
  return start != std::u16string_view::npos && text.substr(start).starts_with(u"WARNING")
             ? EntryLevel::kWarning
             : EntryLevel::kInfo;
}

}  // namespace

std::u16string OneLine(std::u16string_view text) {
  std::u16string line;
  line.reserve(text.size());
  bool after_break = false;
  for (char16_t c : text) {
    if (IsLineBreak(c)) {
      after_break = true;
      continue;
    }
    // The blank is added when the next character arrives, not at the break itself, so breaks at
    // either end leave nothing: "\r\na\r\n\r\nb\r\n" becomes "a b".
    if (after_break && !line.empty()) line += u' ';
    after_break = false;
    line += c;
  }
  return line;
}

mime::DateTime LocalNow() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm_gmtoff moves the Unix time into local wall-clock time.
  double seconds = double(now.tv_sec + local.tm_gmtoff) + double(now.tv_nsec / 1000000) / 1000.0;
  // Days with the time as their fraction: 43200 seconds past midnight add 0.5.
  return seconds / 86400.0 + mime::kUnixDateDelta;
}

std::u16string ActivityLogPath(const std::u16string& folder, const std::string& executable_path) {
  std::u16string name = net::FromUtf8(std::filesystem::path(executable_path).filename().string());
  return folder + ChangeFileExt(name, u".LOG");
}

ActivityLog::ActivityLog()
    : clock_(LocalNow), formats_(UserLocaleFormats()), encoding_(LocaleTextEncoding()) {}

ActivityLog::~ActivityLog() {
  // A failed close is ignored here, since a destructor must not throw; call Close to learn of it.
  if (handle_ >= 0) ::close(handle_);
}

void ActivityLog::Open(const std::string& path) {
  // Opening again would otherwise leak the old descriptor along with its lock.
  Close();
  // A link in the folder could point the log at any file the user may write: never follow one.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) throw ActivityLogError(ErrorText("cannot open", path));
  // Only one writer at a time; a second quillet on the same folder waits for its next turn.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The text is built before the close, which may overwrite errno.
    std::string text = ErrorText("cannot lock", path);
    ::close(fd);
    throw ActivityLogError(text);
  }
  // Set once the lock is held, so a failed Open leaves the log closed.
  handle_ = fd;
  written_ = 0;
  limit_reached_ = false;
}

void ActivityLog::WriteLog(const std::u16string& text) {
  if (handle_ < 0) throw ActivityLogError("the activity log is not open");
  if (limit_reached_) return;
  const std::u16string entry = Stamped(text);
  const net::Bytes bytes = net::EncodeText(entry + u"\r\n", encoding_);
  // Counted in encoded bytes, CR LF included. With a limit of 100 and 90 written, an entry of 10
  // still fits and one of 11 does not. From then on shorter entries are left out too, even if they
  // would fit.
  if (written_ + bytes.size() > cycle_limit_) {
    limit_reached_ = true;
    WriteOutcome(u"  log limit reached: further lines of this cycle are left out");
    return;
  }
  WriteEntry(entry, bytes, LevelOf(text));
}

void ActivityLog::WriteOutcome(const std::u16string& text, EntryLevel level) {
  if (handle_ < 0) throw ActivityLogError("the activity log is not open");
  // The length is in UTF-16 units before stamping: a text of 16385 is cut to 16384 plus the three
  // dots.
  const std::u16string entry =
      Stamped(text.size() <= kMaxOutcomeLength ? text : text.substr(0, kMaxOutcomeLength) + u"...");
  WriteEntry(entry, net::EncodeText(entry + u"\r\n", encoding_), level);
}

std::u16string ActivityLog::Stamped(const std::u16string& text) const {
  return FormatDateTime(clock_(), formats_) + u": " + OneLine(text);
}

void ActivityLog::WriteEntry(const std::u16string& entry, const net::Bytes& bytes,
                             EntryLevel level) {
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take just part of the bytes, so the loop goes on from done; a signal that
    // interrupts it costs no more than another try.
    ssize_t n = ::write(handle_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ActivityLogError(ErrorText("cannot write", "the activity log"));
    done += size_t(n);
  }
  // Reached once the whole entry is written: after a failure it is neither counted nor told to the
  // listeners.
  written_ += done;
  if (on_entry) on_entry(entry);
  if (on_leveled_entry) on_leveled_entry(entry, level);
}

void ActivityLog::Close() {
  if (handle_ < 0) return;
  int fd = handle_;
  // handle_ is cleared beforehand, so that after a failed close the destructor does not close the
  // same number again, which may by then belong to another file.
  handle_ = -1;
  // The lock goes with the descriptor.
  if (::close(fd) != 0) throw ActivityLogError(ErrorText("cannot close", "the activity log"));
}

}  // namespace quillet::app
