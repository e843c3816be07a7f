#include "app/storage/file_time.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <ctime>

namespace quillet::app {

namespace {

constexpr int kFirstYear = 1980;
constexpr int kLastYear = 2107;

// The calendar parts of a date-time, milliseconds dropped (not rounded: a time stamp of
// 12:00:01.999 must not move to the next second and then to the next even one).
bool SplitDateTime(mime::DateTime date, std::tm& parts) {
  if (!std::isfinite(date) || date < 0) return false;
  double days = std::floor(date);
  int64_t seconds = int64_t(std::floor((date - days) * 86400.0 + 1e-6));
  if (seconds >= 86400) seconds = 86399;
  std::time_t as_utc =
      std::time_t((int64_t(days) - int64_t(mime::kUnixDateDelta)) * 86400 + seconds);
  return gmtime_r(&as_utc, &parts) != nullptr;
}

}  // namespace

std::optional<std::time_t> FileTimeFor(mime::DateTime date) {
  std::tm parts{};
  if (!SplitDateTime(date, parts)) return std::nullopt;
  const int year = parts.tm_year + 1900;
  if (year < kFirstYear || year > kLastYear) return std::nullopt;
  parts.tm_sec -= parts.tm_sec % 2;
  // The date is local time: let the C library find its offset and daylight-saving state.
  parts.tm_isdst = -1;
  parts.tm_wday = 0;
  parts.tm_yday = 0;
  std::time_t when = std::mktime(&parts);
  if (when == std::time_t(-1)) return std::nullopt;
  return when;
}

std::optional<std::time_t> MomentOf(mime::DateTime date) {
  std::tm parts{};
  if (date == 0 || !SplitDateTime(date, parts)) return std::nullopt;
  parts.tm_isdst = -1;
  const std::time_t when = std::mktime(&parts);
  if (when == std::time_t(-1)) return std::nullopt;
  return when;
}

bool SetFileModificationTime(const std::string& path, mime::DateTime date) {
  const std::optional<std::time_t> when = FileTimeFor(date);
  if (!when) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = *when;
  times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace quillet::app
