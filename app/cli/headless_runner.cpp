#include "app/cli/headless_runner.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <optional>

#include "app/config/settings_check.h"
#include "app/storage/activity_log.h"
#include "app/cycle/next_poll.h"
#include "app/oauth/access_token_source.h"
#include "app/oauth/oauth2_errors.h"
#include "net/stop_request.h"
#include "net/text_encoding.h"

namespace quillet::app {

namespace {

// SIGINT and SIGTERM are taken out of normal delivery and collected with sigtimedwait; a
// cycle under way ends at its next wait on the server.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Waits up to milliseconds (UINT32_MAX and 0: no limit) for a stop signal; true when one
// came. Called with the signals blocked.
bool WaitForStop(const sigset_t& signals, uint32_t milliseconds) {
  for (;;) {
    int signal;
    if (milliseconds == 0) {
      signal = sigwaitinfo(&signals, nullptr);
    } else {
      struct timespec wait {};
      wait.tv_sec = time_t(milliseconds / 1000);
      wait.tv_nsec = long(milliseconds % 1000) * 1000000L;
      signal = sigtimedwait(&signals, nullptr, &wait);
    }
    if (signal > 0) return true;
    if (errno == EAGAIN) return false;
    // EINTR: another signal interrupted the wait; the period starts again, which can only
    // make the pause longer, never run cycles closer together.
  }
}

bool StopPending(const sigset_t& signals) {
  struct timespec none {};
  return sigtimedwait(&signals, nullptr, &none) > 0;
}

Priority PriorityOf(EntryLevel level) {
  switch (level) {
    case EntryLevel::kError:
      return Priority::kError;
    case EntryLevel::kWarning:
      return Priority::kWarning;
    case EntryLevel::kInfo:
      break;
  }
  return Priority::kInfo;
}

// While it lives, a pending stop signal ends every blocking wait on the server at once
// (the cycle then drops its session); the signal itself stays pending for the runner.
class SignalsStopWaits {
 public:
  explicit SignalsStopWaits(const sigset_t& signals)
      : fd_(::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK)) {
    net::SetStopDescriptor(fd_);
  }
  ~SignalsStopWaits() {
    net::SetStopDescriptor(-1);
    if (fd_ >= 0) ::close(fd_);
  }
  SignalsStopWaits(const SignalsStopWaits&) = delete;
  SignalsStopWaits& operator=(const SignalsStopWaits&) = delete;

 private:
  int fd_;
};

}  // namespace

HeadlessObserver::HeadlessObserver(bool echo_log, bool show_exchange, bool quiet)
    : echo_log_(echo_log), show_exchange_(show_exchange), quiet_(quiet) {
  // Standard output may go away (a closed pipe, a gone terminal): SIGPIPE must not end the
  // program as if it had finished cleanly.
  if (echo_log_) ::signal(SIGPIPE, SIG_IGN);
}

void HeadlessObserver::LeveledLogEntry(const std::u16string& entry, EntryLevel level) {
  if (!echo_log_) return;
  if (quiet_) {
    held_.push_back({net::ToUtf8(entry), PriorityOf(level)});
  } else {
    Echo(net::ToUtf8(entry), PriorityOf(level));
  }
}

void HeadlessObserver::CycleEnded(bool failed) {
  if (failed || noteworthy_) {
    for (const auto& [line, priority] : held_)
      Echo(line, priority);
  }
  held_.clear();
  noteworthy_ = false;
}

void HeadlessObserver::Echo(const std::string& line, Priority priority) {
  if (echo_log_) echo_log_ = WriteLine(stdout, priority, line);
}

void HeadlessObserver::Exchanged(const std::u16string& line) {
  if (show_exchange_) WriteLine(stderr, Priority::kInfo, net::ToUtf8(line));
}

void HeadlessObserver::FolderProblem(const std::u16string& text) {
  stopped_ = true;
  WriteDiagnostic(stderr, Priority::kError, net::ToUtf8(text));
}

std::shared_ptr<AccessTokenSource> TokenSourceFor(const SettingsFile& settings,
                                                  const SettingsValues& values) {
  if (values.auth != AuthMethod::kOAuth2) return nullptr;
  return std::make_shared<AccessTokenSource>(
      OAuth2Client(ReadOAuth2Settings(IniFile(settings.FileName()))),
      RefreshTokenStore(settings.FileName(), settings.Store()));
}

CycleConfig CycleConfigFor(const SettingsFile& settings, SettingsValues values) {
  std::shared_ptr<AccessTokenSource> tokens = TokenSourceFor(settings, values);
  return CycleConfigFor(std::move(values), std::move(tokens));
}

std::optional<SettingsValues> LoadCheckedSettings(const SettingsFile& settings, bool headless,
                                                  bool for_cycle) {
  SettingsValues values;
  try {
    const SettingsCheck check = CheckSettingsFile(settings.FileName(), headless, for_cycle);
    for (const std::u16string& warning : check.warnings) {
      WriteDiagnostic(stderr, Priority::kWarning,
                      "warning: " + settings.FileName() + ": " + net::ToUtf8(warning));
    }
    if (!check.error.empty()) throw SettingsError(check.error);
    settings.CheckPasswordIsPrivate();
    settings.Load(values);
    // An empty password would only be refused by the server, as if it were a wrong one.
    if (for_cycle && values.auth == AuthMethod::kPassword && values.password.Empty()) {
      throw SettingsError(net::FromUtf8(settings.FileName()) +
                          u": no password: store one with the window, or set PWD in a file "
                          u"only you can read");
    }
  } catch (const std::exception& error) {
    WriteDiagnostic(stderr, Priority::kError, error.what());
    return std::nullopt;
  }
  return values;
}

void ReportFailure(const PollCycle& cycle, std::FILE* out) {
  if (cycle.LastError() == net::kStopped) {
    WriteDiagnostic(out, Priority::kInfo,
                    "stopped by a signal: the session was dropped without QUIT, so nothing of "
                    "it was deleted");
    return;
  }
  std::u16string text;
  Priority priority = Priority::kError;
  switch (cycle.LastOutcome()) {
    case PollOutcome::kError:
      // Says what to do on its own.
      text = cycle.LastError() == kSignInExpired || cycle.LastError() == kNotSignedIn
                 ? cycle.LastError()
                 : u"the poll cycle ended with an error: " + cycle.LastError();
      break;
    case PollOutcome::kLogFailed:
      text = u"the activity log cannot be used: " + cycle.LastError();
      break;
    case PollOutcome::kTryLater:
      text = u"failed for now, to be tried again later: " + cycle.LastError();
      priority = Priority::kWarning;
      break;
    case PollOutcome::kLoginRefused:
      text = u"the server refused the login: " + cycle.LastError();
      break;
    case PollOutcome::kDoneKept: {
      std::u16string list;
      for (int index : cycle.KeptMessages())
        list += (list.empty() ? u"" : u", ") + net::IntToText(index);
      text = net::IntToText(int64_t(cycle.KeptMessages().size())) +
             u" message(s) stayed on the server because of a failure (messages " + list +
             u"); the activity log says why";
      priority = Priority::kWarning;
      break;
    }
    case PollOutcome::kNotRun:
    case PollOutcome::kDone:
    case PollOutcome::kNoFolder:  // the cycle has said so already
      return;
  }
  // One line: an error text may hold line breaks of its own.
  WriteDiagnostic(out, priority, net::ToUtf8(OneLine(text)));
}

int ExitCodeFor(PollOutcome outcome) {
  switch (outcome) {
    case PollOutcome::kDone:
      return kExitDone;
    case PollOutcome::kDoneKept:
      return kExitKept;
    case PollOutcome::kNoFolder:
      return kExitNoFolder;
    case PollOutcome::kLogFailed:
      return kExitLogFailed;
    case PollOutcome::kTryLater:
      return kExitTryLater;
    case PollOutcome::kLoginRefused:
      return kExitLoginRefused;
    case PollOutcome::kError:
    case PollOutcome::kNotRun:
      break;
  }
  return kExitCycleError;
}

int RunOnce(const SettingsFile& settings, const std::string& executable_path,
            const RunOptions& options) {
  // timeout(1), cron and a terminal's Ctrl+C stop a run as a service manager stops
  // --headless: the cycle drops its session at its next wait and cleans up behind itself.
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const SignalsStopWaits stop_waits(signals);

  std::optional<SettingsValues> values = LoadCheckedSettings(settings, false);
  if (!values) return kExitSettings;
  if (options.deletion) values->deletion = *options.deletion;
  // A dry run is for reading: what would be saved where goes to standard output.
  HeadlessObserver observer(values->deletion == Deletion::kDryRun, options.verbose);
  PollCycle cycle(executable_path);
  CycleConfig config = CycleConfigFor(settings, std::move(*values));
  config.refetch = options.refetch;
  cycle.Execute(config, observer);
  ReportFailure(cycle, stderr);
  // A session left open after an error is signed off here, since no later cycle will.
  cycle.SignOff();
  if (cycle.LastError() == net::kStopped) return kExitStopped;
  return ExitCodeFor(cycle.LastOutcome());
}

int RunHeadless(const SettingsFile& settings, const std::string& executable_path,
                const RunOptions& options) {
  const sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const SignalsStopWaits stop_waits(signals);

  std::optional<SettingsValues> values = LoadCheckedSettings(settings, true);
  if (!values) return kExitSettings;
  if (options.deletion) values->deletion = *options.deletion;
  // As the window's Start: the period is read once.
  const uint32_t period = PollPeriodMs(values->poll_interval);
  HeadlessObserver observer(true, options.verbose, options.quiet);
  PollCycle cycle(executable_path);

  PollPacing pacing;
  pacing.now = [] {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::milliseconds(int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
  };
  pacing.wait_for_stop = [&signals](std::optional<std::chrono::milliseconds> wait) {
    // WaitForStop takes 0 for no limit; a wait beyond its range is as good as none.
    const int64_t ms = wait ? std::max<int64_t>(wait->count(), 1) : 0;
    return WaitForStop(signals, ms > int64_t(UINT32_MAX - 1) ? 0 : uint32_t(ms));
  };
  pacing.stop_pending = [&signals] { return StopPending(signals); };
  const int code = PollUntilStopped(cycle, CycleConfigFor(settings, std::move(*values)), observer,
                                    period, pacing);
  cycle.SignOff();
  return code;
}

int PollUntilStopped(PollCycle& cycle, CycleConfig config, HeadlessObserver& observer,
                     uint32_t period_ms, const PollPacing& pacing) {
  const std::chrono::milliseconds period(period_ms);
  // A server that refuses the login refuses it at every poll, and some lock the account
  // after a few: the pause grows until a login is accepted again.
  int refused_logins = 0;
  // The exit code of the last cycle that ran to its end: a service manager must see a run
  // that only ever failed as failed, and a cycle cut short by the stop is no failure.
  int last_code = kExitDone;
  for (;;) {
    // What the next refusal makes of the polling.
    config.login_refused_note =
        period_ms == 0 ? std::u16string(u"  login refused: no further poll")
                       // Start to start, as the interval is measured.
                       : u"  login refused: polls are now " +
                             WaitText(BackedOffPeriod(period, refused_logins + 1)) + u" apart";
    // Cycles start one period apart (measured from start to start, as the window's timer
    // ticks); a cycle longer than the period is followed at once by the next.
    const std::chrono::milliseconds started = pacing.now();
    cycle.Execute(config, observer);
    observer.CycleEnded(cycle.LastOutcome() != PollOutcome::kDone);
    // The journal has the cycle's error from the echo already, with its priority.
    if (!observer.EchoesToJournal()) ReportFailure(cycle, stderr);
    if (cycle.LastError() != net::kStopped) last_code = ExitCodeFor(cycle.LastOutcome());
    if (cycle.LastOutcome() == PollOutcome::kLoginRefused) ++refused_logins;
    if (cycle.LoginAccepted()) refused_logins = 0;
    if (observer.Stopped()) break;
    if (pacing.stop_pending()) break;
    if (period_ms == 0) {
      // A period of 0 never ticks: wait for the stop signal alone.
      pacing.wait_for_stop(std::nullopt);
      break;
    }
    const std::chrono::milliseconds wait =
        NextPollWait(period, refused_logins, pacing.now() - started, cycle.NextPollNotBefore());
    // Ticks that fell due during a long cycle do not pile up.
    if (wait.count() > 0 && pacing.wait_for_stop(wait)) break;
  }
  return observer.Stopped() ? kExitNoFolder : last_code;
}

}  // namespace quillet::app
