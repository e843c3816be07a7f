// The activity log: a text file in the attachment folder with one time-stamped entry per
// line, CR LF line ends, in the locale's character set, appended to across runs.
#pragma once

#include <functional>
#include <string>

#include "app/locale_formats.h"
#include "net/text_encoding.h"

namespace quillet {

// Any failure to open, write or close the log. The poll cycle ends quietly on it.
class EActivityLogError : public std::exception {
 public:
  explicit EActivityLogError(std::string AWhat) : FWhat(std::move(AWhat)) {}
  const char* what() const noexcept override { return FWhat.c_str(); }

 private:
  std::string FWhat;
};

class TActivityLog {
 public:
  // The clock and the formats are the user's; tests may give their own.
  using TClock = std::function<TDateTime()>;

  TActivityLog();
  ~TActivityLog();
  TActivityLog(const TActivityLog&) = delete;
  TActivityLog& operator=(const TActivityLog&) = delete;

  // Opens the file for appending, creating it when missing. Another writer is kept out
  // with an exclusive advisory lock for as long as the log is open; readers are not.
  // Raises EActivityLogError when the file cannot be opened or is locked by another writer.
  void Open(const std::string& APath);
  // Writes the current time stamp, ": ", the text unchanged and CR LF. Line breaks inside
  // the text continue the entry on further lines. Raises EActivityLogError.
  void WriteLog(const std::u16string& AText);
  // Closes the file (a no-op when not open). Raises EActivityLogError when the close fails.
  void Close();
  bool IsOpen() const { return FHandle >= 0; }

  void SetClock(TClock AClock) { FClock = std::move(AClock); }
  const TLocaleFormats& Formats() const { return FFormats; }
  void SetFormats(TLocaleFormats AFormats) { FFormats = std::move(AFormats); }
  void SetEncoding(IIdTextEncoding AEncoding) { FEncoding = std::move(AEncoding); }
  // Told every entry (time stamp included, without the CR LF) once it was written.
  std::function<void(const std::u16string& AEntry)> OnEntry;

 private:
  int FHandle = -1;
  TClock FClock;
  TLocaleFormats FFormats;
  IIdTextEncoding FEncoding;
};

// The current local date-time.
TDateTime LocalNow();

// The log's path: the folder (ending in "/") and the executable's file name with ".LOG".
std::u16string ActivityLogPath(const std::u16string& AFolder, const std::string& AExecutablePath);

}  // namespace quillet
