/*
 * Appends time-stamped lines to a log file held under an exclusive lock. Open takes the descriptor
 * and the lock together, WriteLog encodes and writes one entry at a time through that descriptor,
 * and Close or the destructor gives both up. WriteLog needs a successful Open first.
 */
#include "app/activity_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/app_paths.h"

namespace quillet {

namespace {

std::string ErrorText(const char* AWhat, const std::string& APath) {
  return std::string(AWhat) + " " + APath + ": " + std::strerror(errno);
}

}  // namespace

// Counts days, with the time as a fraction: 21600 seconds past local midnight add 0.25.
// Nanoseconds are cut to whole milliseconds.
TDateTime LocalNow() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm local{};
  localtime_r(&now.tv_sec, &local);
  // tm_gmtoff moves the Unix time into local wall-clock time.
  double seconds = double(now.tv_sec + local.tm_gmtoff) + double(now.tv_nsec / 1000000) / 1000.0;
  return seconds / 86400.0 + kUnixDateDelta;
}

std::u16string ActivityLogPath(const std::u16string& AFolder, const std::string& AExecutablePath) {
  std::u16string name = FromUtf8(std::filesystem::path(AExecutablePath).filename().string());
  return AFolder + ChangeFileExt(name, u".LOG");
}

TActivityLog::TActivityLog()
    : FClock(LocalNow), FFormats(UserLocaleFormats()), FEncoding(LocaleTextEncoding()) {}

TActivityLog::~TActivityLog() {
  if (FHandle >= 0) ::close(FHandle);
}

void TActivityLog::Open(const std::string& APath) {
  // flock ties the lock to the open file, so reopening the same path without this would be refused
  // by our own lock.
  Close();
  int fd = ::open(APath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw EActivityLogError(ErrorText("cannot open", APath));
  // Only one writer at a time; a second quillet on the same folder waits for its next turn.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Built before close, which may overwrite errno.
    std::string text = ErrorText("cannot lock", APath);
    ::close(fd);
    throw EActivityLogError(text);
  }
  FHandle = fd;
}

void TActivityLog::WriteLog(const std::u16string& AText) {
  if (FHandle < 0) throw EActivityLogError("the activity log is not open");
  std::u16string entry = FormatDateTime(FClock(), FFormats) + u": " + AText;
  TIdBytes bytes = EncodeText(entry + u"\r\n", FEncoding);
  size_t done = 0;
  // write may take only part of the bytes; done marks where the next call resumes. An error midway
  // leaves the earlier part in the file.
  while (done < bytes.size()) {
    ssize_t n = ::write(FHandle, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EActivityLogError(ErrorText("cannot write", "the activity log"));
    done += size_t(n);
  }
  if (OnEntry) OnEntry(entry);
}

void TActivityLog::Close() {
  if (FHandle < 0) return;
  int fd = FHandle;
  // Cleared first, so that after a failed close the destructor does not close the same number
  // again.
  FHandle = -1;
  // The lock goes with the descriptor.
  if (::close(fd) != 0) throw EActivityLogError(ErrorText("cannot close", "the activity log"));
}

}  // namespace quillet
