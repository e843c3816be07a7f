// The activity log: a text file in the attachment folder with one time-stamped entry per
// line, CR LF line ends, in the locale's character set, appended to across runs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/config/locale_formats.h"
#include "app/storage/entry_level.h"
#include "net/text_encoding.h"

namespace quillet::app {

// Any failure to open, write or close the log. The poll cycle ends quietly on it.
class ActivityLogError : public std::exception {
 public:
  explicit ActivityLogError(std::string what) : what_(std::move(what)) {}
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string what_;
};

class ActivityLog {
 public:
  // The clock and the formats are the user's; tests may give their own.
  using Clock = std::function<mime::DateTime()>;
  // Bytes of entries one opening of the log (one cycle) takes before further WriteLog
  // entries are left out: a server that makes a cycle loop must not fill the disk.
  static constexpr size_t kDefaultCycleLimit = 4 * 1024 * 1024;

  ActivityLog();
  ~ActivityLog();
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  // Opens the file for appending, creating it when missing. Another writer is kept out
  // with an exclusive advisory lock for as long as the log is open; readers are not.
  // Raises ActivityLogError when the file cannot be opened or is locked by another writer.
  void Open(const std::string& path);
  // Writes the current time stamp, ": ", the text and CR LF. Line breaks inside the text
  // (an error's text often has them) become blanks and trailing ones go, so that every line
  // of the file starts with a time stamp. Once the entries since Open would pass
  // the cycle limit, one entry says that further lines are left out, and they are (not
  // echoed to on_entry either). Raises ActivityLogError.
  void WriteLog(const std::u16string& text);
  // As WriteLog, but written whatever the limit: for the few entries that tell how the
  // cycle ended. A text beyond kMaxOutcomeLength is cut there and ends in "...", so that
  // these entries stay small too (a list of a million kept messages, say).
  void WriteOutcome(const std::u16string& text, EntryLevel level = EntryLevel::kInfo);
  static constexpr size_t kMaxOutcomeLength = 16384;
  // Closes the file (a no-op when not open). Raises ActivityLogError when the close fails.
  void Close();
  bool IsOpen() const { return handle_ >= 0; }

  void SetClock(Clock clock) { clock_ = std::move(clock); }
  const LocaleFormats& Formats() const { return formats_; }
  void SetFormats(LocaleFormats formats) { formats_ = std::move(formats); }
  void SetEncoding(net::TextEncodingPtr encoding) { encoding_ = std::move(encoding); }
  void SetCycleLimit(size_t bytes) { cycle_limit_ = bytes; }
  // Told every entry (time stamp included, without the CR LF) once it was written.
  std::function<void(const std::u16string& entry)> on_entry;
  // As on_entry, with the entry's level.
  std::function<void(const std::u16string& entry, EntryLevel level)> on_leveled_entry;

 private:
  // The time stamp, ": " and the text on one line.
  std::u16string Stamped(const std::u16string& text) const;
  // Writes the entry's bytes (CR LF included) and tells the listeners.
  void WriteEntry(const std::u16string& entry, const net::Bytes& bytes, EntryLevel level);

  int handle_ = -1;
  size_t cycle_limit_ = kDefaultCycleLimit;
  size_t written_ = 0;  // bytes of entries since Open
  bool limit_reached_ = false;
  Clock clock_;
  LocaleFormats formats_;
  net::TextEncodingPtr encoding_;
};

// The text on one line: each run of CR and LF between two lines becomes one blank, and
// those at either end go.
std::u16string OneLine(std::u16string_view text);

// The current local date-time.
mime::DateTime LocalNow();

// The log's path: the folder (ending in "/") and the executable's file name with ".LOG".
std::u16string ActivityLogPath(const std::u16string& folder, const std::string& executable_path);

}  // namespace quillet::app
