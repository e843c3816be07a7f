// Running the poll cycle without a window: once (--once) or at the settings' poll interval
// until SIGINT or SIGTERM (--headless). The fields come from the settings file; nothing is
// written back to it.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/diagnostics.h"
#include "app/config/settings.h"
#include "app/cycle/poll_cycle.h"

namespace quillet::app {

// Exit codes of --once.
inline constexpr int kExitDone = 0;
inline constexpr int kExitCycleError = 1;
inline constexpr int kExitNoFolder = 2;
inline constexpr int kExitLogFailed = 3;
// "DONE" was reached, but some message stayed on the server because of a failure.
inline constexpr int kExitKept = 4;
// A failure that passes (sysexits' EX_TEMPFAIL): the mailbox or the folder in use, a login
// too soon after the last one, the server's own passing failure.
inline constexpr int kExitTryLater = 75;
// The server refused the login for its credentials (EX_NOPERM).
inline constexpr int kExitLoginRefused = 77;
// The settings file could not be read.
inline constexpr int kExitSettings = 78;
// SIGINT or SIGTERM ended --once's cycle before it finished; nothing of its session was
// deleted.
inline constexpr int kExitStopped = 5;

// What a run without a window hears of its cycles: the log entries echoed to standard
// output when asked (a closed output ends the echo, not the run; the journal gets each with
// its priority), the POP3 exchange on standard error when asked, and the folder problem as a
// "quillet: " line on the error stream, which ends polling. A quiet echo holds a cycle's
// entries until CycleEnded, and shows them only for a cycle that saved, kept or failed
// something: a cycle that found nothing to do, or only the same warning as ever (the
// password in the clear), stays out.
class HeadlessObserver : public CycleObserver {
 public:
  HeadlessObserver(bool echo_log, bool show_exchange, bool quiet = false);

  void LeveledLogEntry(const std::u16string& entry, EntryLevel level) override;
  void Exchanged(const std::u16string& line) override;
  void FolderProblem(const std::u16string& text) override;
  void FlightSaved() override { noteworthy_ = true; }
  void MessageKeptUnread() override { noteworthy_ = true; }
  // After each cycle; failed: it failed or kept messages on the server.
  void CycleEnded(bool failed);
  // Whether the log is echoed into the journal, where its error entries already stand.
  bool EchoesToJournal() const { return echo_log_ && IsJournalStream(stdout); }

  // Whether a cycle ended polling (the attachment folder could not be made).
  bool Stopped() const { return stopped_; }

 private:
  void Echo(const std::string& line, Priority priority);

  bool echo_log_;
  bool show_exchange_;
  bool quiet_;
  bool stopped_ = false;
  bool noteworthy_ = false;  // a flight saved or a message kept unread in this cycle
  std::vector<std::pair<std::string, Priority>> held_;
};

// The settings as an unattended run takes them: strictly checked first (warnings go to
// standard error), none when they cannot be used (the reason on standard error). A run of
// the cycle (for_cycle) also needs ATTACHMENTS and, with AUTH=password, a password.
std::optional<SettingsValues> LoadCheckedSettings(const SettingsFile& settings, bool headless,
                                                  bool for_cycle = true);

// AUTH=oauth2: the access tokens for the settings file's account; nothing for a password.
std::shared_ptr<AccessTokenSource> TokenSourceFor(const SettingsFile& settings,
                                                  const SettingsValues& values);

// The cycle's configuration for settings that LoadCheckedSettings gave.
CycleConfig CycleConfigFor(const SettingsFile& settings, SettingsValues values);

// For a cycle that failed or kept messages on the server: one line on out, starting with
// "quillet: ", that says what happened. Nothing for a cycle that went well.
void ReportFailure(const PollCycle& cycle, std::FILE* out);

// The exit code for how a cycle ended.
int ExitCodeFor(PollOutcome outcome);

// What the command line adds to the settings.
struct RunOptions {
  // Replaces the settings' DELETE (--keep, --dry-run); a dry run echoes the log to standard
  // output.
  std::optional<Deletion> deletion;
  // --verbose: the POP3 exchange on standard error, secrets masked.
  bool verbose = false;
  // --quiet (--headless): the echo shows only the cycles that saved, kept or failed
  // something.
  bool quiet = false;
  // --refetch (--once only): mail left on the server is read again, all of it, this once.
  bool refetch = false;
};

// One cycle; returns its exit code. Settings errors go to stderr (kExitSettings). A session
// that the cycle left open after an error is signed off before returning, since no later
// cycle will. SIGINT or SIGTERM end the cycle at its next wait on the server, as with
// RunHeadless: kExitStopped.
int RunOnce(const SettingsFile& settings, const std::string& executable_path,
            const RunOptions& options = {});

// Cycles at the poll interval (the first at once) until SIGINT or SIGTERM; a signal that
// arrives during a cycle interrupts the cycle's wait on the server (its session is dropped
// without QUIT) and ends polling. Each log entry is echoed to
// standard output. After a signal, returns the exit code of the last cycle that ran to its
// end (0 when none did); kExitNoFolder when a cycle stopped polling because the attachment
// folder could not be made. A session left open is signed off at
// the end, as with RunOnce.
int RunHeadless(const SettingsFile& settings, const std::string& executable_path,
                const RunOptions& options = {});

// What the headless loop reads the time and waits with, so that a test can run it without
// waiting.
struct PollPacing {
  // A steady clock.
  std::function<std::chrono::milliseconds()> now;
  // Waits up to the time given (nothing: no limit) for a stop; true when one came.
  std::function<bool(std::optional<std::chrono::milliseconds>)> wait_for_stop;
  // Whether a stop has come, without waiting.
  std::function<bool()> stop_pending;
};

// RunHeadless's loop: a cycle with config at once, then one each period (from start to start)
// until a stop. After each refused login in a row the period doubles (BackedOffPeriod) and
// the log says when the next poll comes; an accepted login resets it. No cycle starts
// sooner than the server's LOGIN-DELAY after the last one ended. period_ms 0: no cycle after
// the first. Returns as RunHeadless, without the sign-off.
int PollUntilStopped(PollCycle& cycle, CycleConfig config, HeadlessObserver& observer,
                     uint32_t period_ms, const PollPacing& pacing);

}  // namespace quillet::app
