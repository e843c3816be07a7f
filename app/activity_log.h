// The activity log: a text file in the attachment folder with one time-stamped entry per
// line, CR LF line ends, in the locale's character set, appended to across runs.
#pragma once

#include <functional>
#include <string>

#include "app/locale_formats.h"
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

  ActivityLog();
  ~ActivityLog();
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  // Opens the file for appending, creating it when missing. Another writer is kept out
  // with an exclusive advisory lock for as long as the log is open; readers are not.
  // Raises ActivityLogError when the file cannot be opened or is locked by another writer.
  void Open(const std::string& path);
  // Writes the current time stamp, ": ", the text unchanged and CR LF. Line breaks inside
  // the text continue the entry on further lines. Raises ActivityLogError.
  void WriteLog(const std::u16string& text);
  // Closes the file (a no-op when not open). Raises ActivityLogError when the close fails.
  void Close();
  bool IsOpen() const { return handle_ >= 0; }

  void SetClock(Clock clock) { clock_ = std::move(clock); }
  const LocaleFormats& Formats() const { return formats_; }
  void SetFormats(LocaleFormats formats) { formats_ = std::move(formats); }
  void SetEncoding(net::TextEncodingPtr encoding) { encoding_ = std::move(encoding); }
  // Told every entry (time stamp included, without the CR LF) once it was written.
  std::function<void(const std::u16string& entry)> on_entry;

 private:
  int handle_ = -1;
  Clock clock_;
  LocaleFormats formats_;
  net::TextEncodingPtr encoding_;
};

// The current local date-time.
mime::DateTime LocalNow();

// The log's path: the folder (ending in "/") and the executable's file name with ".LOG".
std::u16string ActivityLogPath(const std::u16string& folder, const std::string& executable_path);

}  // namespace quillet::app
