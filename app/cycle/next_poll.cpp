/*
 * Pure functions of their arguments: the server's capability lines yield a minimum delay, refused
 * logins stretch the period, and the longer wait wins before being put into words.
 */
#include "app/cycle/next_poll.h"

#include <algorithm>

namespace quillet::app {

std::optional<std::chrono::seconds> LoginDelay(const net::StringList& capabilities) {
  for (const std::u16string& line : capabilities) {
    std::u16string rest = net::TrimBlanks(line);
    if (!net::SameTextIgnoringCase(net::CutAtDelimiter(rest, u" "), u"LOGIN-DELAY")) continue;
    // The first cut took the keyword off rest, so this one yields "60" from "LOGIN-DELAY 60 USER".
    const std::u16string number = net::CutAtDelimiter(rest, u" ");
    // Decimal digits only: the general integer syntax would take "$3C" or "-5".
    if (number.empty() || number.size() > 9 ||
        !std::all_of(number.begin(), number.end(),
                     [](char16_t c) { return c >= u'0' && c <= u'9'; }))
      return std::nullopt;
    // Nine digits at most, so the value fits a 32-bit int.
    const std::chrono::seconds delay(net::TextToIntDef(number, 0));
    if (delay.count() == 0) return std::nullopt;
    return std::min(delay, kMaxLoginDelay);
  }
  return std::nullopt;
}

std::chrono::milliseconds BackedOffPeriod(std::chrono::milliseconds period, int refused_logins) {
  std::chrono::milliseconds wait = period;
  // Stopping at the cap keeps a long run of refusals from overflowing: 10 minutes refused three
  // times gives 20, 40, 80, then cut to 60.
  for (int i = 0; i < refused_logins && wait < kMaxBackOff; ++i)
    wait *= 2;
  return std::max(std::min(wait, kMaxBackOff), period);
}

std::chrono::milliseconds NextPollWait(std::chrono::milliseconds period, int refused_logins,
                                       std::chrono::milliseconds elapsed,
                                       std::optional<std::chrono::seconds> not_before) {
  std::chrono::milliseconds wait =
      std::max(BackedOffPeriod(period, refused_logins) - elapsed, std::chrono::milliseconds(0));
  // Counted from now, so elapsed is not subtracted from it.
  if (not_before) wait = std::max<std::chrono::milliseconds>(wait, *not_before);
  return wait;
}

std::u16string WaitText(std::chrono::milliseconds wait) {
  const int64_t seconds = (wait.count() + 999) / 1000;
  // Hours go first, since 3600 also divides by 60; zero falls through to "0 seconds".
  if (seconds % 3600 == 0 && seconds > 0)
    return net::IntToText(seconds / 3600) + (seconds == 3600 ? u" hour" : u" hours");
  if (seconds % 60 == 0 && seconds >= 120) return net::IntToText(seconds / 60) + u" minutes";
  return net::IntToText(seconds) + (seconds == 1 ? u" second" : u" seconds");
}

}  // namespace quillet::app
