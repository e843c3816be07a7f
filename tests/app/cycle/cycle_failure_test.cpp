// What a refusal means for the polls after it: each extended response code against a
// scripted server, the outcome and exit code it gives, the log line that explains it and
// what the observer is told; the server's LOGIN-DELAY; and the headless loop's pacing after
// refused logins, run without waiting.
#include "app/cycle/cycle_failure.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cli/headless_runner.h"
#include "app/cycle/next_poll.h"
#include "app/cycle/poll_cycle.h"
#include "tests/support/log_lines.h"
#include "tests/support/poll_cycle_fixture.h"
#include "tests/support/scripted_peer.h"

namespace quillet::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::ScriptedPeer;

const std::regex kAnyStamp(R"(\d{2}\.\d{2}\.\d{4}(?: \d{2}:\d{2}:\d{2})?: )");

// Up to the PASS, whose reply the case gives.
const char* const kUpToPass =
    "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: +OK\nC: PASS secret\n";

// An accepted login to an empty mailbox, after the CAPA listing given.
std::string EmptySession(const std::string& capabilities) {
  return "S: +OK ready\nC: CAPA\nS: +OK\n" + capabilities +
         "S: .\nC: USER pilot\nS: +OK\nC: PASS secret\nS: +OK\n"
         "C: STAT\nS: +OK 0 0\nC: QUIT\nS: +OK\n";
}

class CycleFailureTest : public test::PollCycleFixture {
 protected:
  void SetUp() override {
    PollCycleFixture::SetUp();
    cycle_.Log().SetFormats({"%d.%m.%Y", "%H:%M:%S"});
    cycle_.SetReadTimeout(5000);
  }
  std::vector<std::string> LogLines() const {
    return test::LogLines(Folder() / "quillet.LOG", kAnyStamp);
  }
  // The last count lines of the log.
  std::vector<std::string> LastLogLines(size_t count) const {
    const std::vector<std::string> lines = LogLines();
    return {lines.end() - std::min(count, lines.size()), lines.end()};
  }
};

// Where the refusal comes and which code it carries decide the outcome. A refusal of the
// greeting is never taken for one of the credentials, and a code is read in any letter case
// and with detail of the server's own after it.
TEST_F(CycleFailureTest, EachRefusalEndsTheCycleAsItsCodeSays) {
  const char* const kInUse =
      "  the mailbox is in use by another session; trying again at the next poll";
  const char* const kSysTemp =
      "  the server reports a passing failure; trying again at the next poll";
  const char* const kRefused = "  login refused: check the user name and password";
  const struct {
    const char* name;
    std::string script;  // ends with the refusal
    PollOutcome outcome;
    int exit_code;
    const char* error;  // the server's text, as logged
    const char* note;   // the line after it; nullptr: none
  } cases[] = {
      {"greeting, no code", "S: -ERR go away\n", PollOutcome::kError, 1, "go away", nullptr},
      {"greeting, [SYS/TEMP]", "S: -ERR [SYS/TEMP] too many connections\n", PollOutcome::kTryLater,
       75, "too many connections", kSysTemp},
      {"USER, no code", "S: +OK ready\nC: CAPA\nS: -ERR\nC: USER pilot\nS: -ERR unknown user\n",
       PollOutcome::kLoginRefused, 77, "unknown user", kRefused},
      {"PASS, no code", std::string(kUpToPass) + "S: -ERR invalid password\n",
       PollOutcome::kLoginRefused, 77, "invalid password", kRefused},
      {"PASS, [AUTH]", std::string(kUpToPass) + "S: -ERR [AUTH] Authentication failed.\n",
       PollOutcome::kLoginRefused, 77, "Authentication failed.", kRefused},
      {"PASS, [IN-USE]", std::string(kUpToPass) + "S: -ERR [IN-USE] Mailbox is locked\n",
       PollOutcome::kTryLater, 75, "Mailbox is locked", kInUse},
      {"PASS, [in-use/pid 4711]", std::string(kUpToPass) + "S: -ERR [in-use/4711] locked\n",
       PollOutcome::kTryLater, 75, "locked", kInUse},
      {"PASS, [SYS/TEMP]", std::string(kUpToPass) + "S: -ERR [SYS/TEMP] try later\n",
       PollOutcome::kTryLater, 75, "try later", kSysTemp},
      {"PASS, [LOGIN-DELAY]", std::string(kUpToPass) + "S: -ERR [LOGIN-DELAY] too soon\n",
       PollOutcome::kTryLater, 75, "too soon",
       "  the server allows no login this soon after the last one; trying again at the next "
       "poll"},
      {"PASS, [SYS/PERM]", std::string(kUpToPass) + "S: -ERR [SYS/PERM] account disabled\n",
       PollOutcome::kError, 1, "account disabled",
       "  the server reports a lasting failure: its administrator has to put it right"},
      {"STAT, [SYS/TEMP]",
       std::string(kUpToPass) + "S: +OK\nC: STAT\nS: -ERR [SYS/TEMP] index busy\n",
       PollOutcome::kTryLater, 75, "index busy", kSysTemp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(Folder() / "quillet.LOG");
    host_ = test::TestHost();
    host_.folder = net::FromUtf8(Folder().string());
    ScriptedPeer peer;
    peer.Transcript(c.script).Close();
    peer.Start();
    Run(peer);
    EXPECT_TRUE(peer.Finished());
    cycle_.SignOff();  // a refused STAT leaves the session for the next cycle

    EXPECT_EQ(cycle_.LastOutcome(), c.outcome);
    EXPECT_EQ(ExitCodeFor(cycle_.LastOutcome()), c.exit_code);
    // The error's text ends with a line break, which leaves no empty line in the log.
    std::vector<std::string> tail = {c.error};
    if (c.note) tail.push_back(c.note);
    EXPECT_EQ(LastLogLines(tail.size()), tail);
    EXPECT_EQ(host_.login_refusals, c.outcome == PollOutcome::kLoginRefused ? 1 : 0);
    EXPECT_EQ(host_.deferred, c.outcome == PollOutcome::kTryLater
                                  ? std::vector<std::u16string>{net::FromUtf8(c.note + 2)}
                                  : std::vector<std::u16string>{});
    EXPECT_EQ(cycle_.LoginAccepted(), std::string(c.name).starts_with("STAT"));
    EXPECT_TRUE(host_.messages.empty());
  }
}

// Whoever runs the cycle says in its configuration what a refused login does to its
// polling; that line replaces the cycle's own.
TEST_F(CycleFailureTest, TheConfiguredLineSaysWhatARefusedLoginDoesToThePolling) {
  host_.login_refused_line = u"  login refused: polling stopped until the password is given";
  ScriptedPeer peer;
  peer.Transcript(std::string(kUpToPass) + "S: -ERR [AUTH] invalid password\n").Close();
  peer.Start();
  Run(peer);
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(LastLogLines(2), (std::vector<std::string>{"invalid password",
                                                       "  login refused: polling stopped until "
                                                       "the password is given"}));
}

// The CAPA's LOGIN-DELAY holds for the next poll whether the login is taken or refused; a
// [LOGIN-DELAY] refusal says how long it waits; a server that names none leaves the
// interval alone.
TEST_F(CycleFailureTest, TheServersLoginDelayPostponesTheNextPoll) {
  {
    ScriptedPeer peer;
    peer.Transcript(EmptySession("S: USER\nS: LOGIN-DELAY 60\n")).Close();
    peer.Start();
    Run(peer);
    EXPECT_TRUE(peer.Finished());
  }
  EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone);
  EXPECT_EQ(cycle_.NextPollNotBefore(), seconds(60));
  EXPECT_EQ(host_.not_before, seconds(60));
  const std::vector<std::string> lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "  the server allows one login every 60 seconds: the next poll comes no "
                      "sooner"),
            lines.end());

  host_.not_before.reset();
  {
    ScriptedPeer peer;
    peer.Transcript(
            "S: +OK ready\nC: CAPA\nS: +OK\nS: LOGIN-DELAY 900 USER\nS: .\nC: USER pilot\n"
            "S: +OK\nC: PASS secret\nS: -ERR [LOGIN-DELAY] logins must be 15 minutes apart\n")
        .Close();
    peer.Start();
    Run(peer);
    EXPECT_TRUE(peer.Finished());
  }
  EXPECT_EQ(ExitCodeFor(cycle_.LastOutcome()), kExitTryLater);
  EXPECT_EQ(host_.not_before, seconds(900));
  EXPECT_EQ(LastLogLines(1),
            std::vector<std::string>{"  the server allows no login this soon after the last one; "
                                     "trying again in 900 seconds at the earliest"});

  host_.not_before.reset();
  {
    ScriptedPeer peer;
    peer.Transcript(EmptySession("S: USER\n")).Close();
    peer.Start();
    Run(peer);
    EXPECT_TRUE(peer.Finished());
  }
  EXPECT_EQ(cycle_.NextPollNotBefore(), std::nullopt);
  EXPECT_EQ(host_.not_before, std::nullopt);
}

TEST(LoginDelay, IsTheCapabilitysSecondsWhenTheyAreADecimalNumber) {
  const struct {
    net::StringList capabilities;
    std::optional<seconds> delay;
  } cases[] = {
      {{u"USER", u"LOGIN-DELAY 900", u"PIPELINING"}, seconds(900)},
      {{u"login-delay 60 USER"}, seconds(60)},
      {{u"LOGIN-DELAY 99999999"}, kMaxLoginDelay},
      {{u"LOGIN-DELAY"}, std::nullopt},
      {{u"LOGIN-DELAY 0"}, std::nullopt},
      {{u"LOGIN-DELAY -5"}, std::nullopt},
      {{u"LOGIN-DELAY $3C"}, std::nullopt},
      {{u"LOGIN-DELAYS 60"}, std::nullopt},
      {{u"USER", u"EXPIRE 60"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(net::ToUtf8(c.capabilities.front()));
    EXPECT_EQ(LoginDelay(c.capabilities), c.delay);
  }
}

TEST(NextPoll, RefusedLoginsDoubleThePeriodUpToAnHourAndTheServersDelayComesOnTop) {
  using std::chrono::hours;
  using std::chrono::minutes;
  const struct {
    milliseconds period;
    int refused;
    milliseconds backed_off;
  } periods[] = {
      {seconds(60), 0, seconds(60)}, {seconds(60), 1, seconds(120)}, {seconds(60), 2, seconds(240)},
      {seconds(60), 6, hours(1)},    {seconds(60), 1000, hours(1)},  {minutes(25), 1, minutes(50)},
      {minutes(25), 2, hours(1)},    {hours(2), 3, hours(2)},  // never below the period
  };
  for (const auto& p : periods) {
    SCOPED_TRACE(std::to_string(p.period.count()) + " ms, refused " + std::to_string(p.refused));
    EXPECT_EQ(BackedOffPeriod(p.period, p.refused), p.backed_off);
  }

  // Counted from the cycle's start; the server's delay from its end.
  EXPECT_EQ(NextPollWait(seconds(60), 0, seconds(10), std::nullopt), seconds(50));
  EXPECT_EQ(NextPollWait(seconds(60), 0, seconds(70), std::nullopt), milliseconds(0));
  EXPECT_EQ(NextPollWait(seconds(60), 0, seconds(10), seconds(90)), seconds(90));
  EXPECT_EQ(NextPollWait(seconds(20), 0, seconds(1), seconds(60)), seconds(60));
  EXPECT_EQ(NextPollWait(seconds(60), 1, seconds(10), seconds(30)), seconds(110));

  EXPECT_EQ(WaitText(milliseconds(1500)), u"2 seconds");
  EXPECT_EQ(WaitText(seconds(1)), u"1 second");
  EXPECT_EQ(WaitText(seconds(90)), u"90 seconds");
  EXPECT_EQ(WaitText(seconds(240)), u"4 minutes");
  EXPECT_EQ(WaitText(hours(1)), u"1 hour");
}

// The headless loop with a clock of its own: each refused login doubles the wait and says
// so, an accepted one brings the period back (and the server's LOGIN-DELAY, longer than it,
// wins), and the run ends with the last cycle's code.
TEST_F(CycleFailureTest, TheHeadlessLoopBacksOffAfterRefusedLoginsAndResetsAfterALogin) {
  const std::string refused = std::string(kUpToPass) + "S: -ERR [AUTH] invalid password\n";
  ScriptedPeer peer;
  peer.Transcript(refused).ReadToEnd().Close();
  peer.Transcript(refused).ReadToEnd().Close();
  peer.Transcript(EmptySession("S: USER\n")).Close();
  peer.Transcript(EmptySession("S: LOGIN-DELAY 300\n")).Close();
  peer.Transcript(refused).ReadToEnd().Close();
  peer.Start();

  SettingsValues values;
  values.security = Security::kNone;  // the scripted peer speaks no TLS
  values.host = u"127.0.0.1";
  values.user = u"pilot";
  values.password = net::SecretText(u"secret");
  values.port = net::IntToText(peer.Port());
  values.folder = net::FromUtf8(Folder().string());
  HeadlessObserver observer(false, false);

  milliseconds clock(1000000);
  std::vector<milliseconds> waits;
  PollPacing pacing;
  pacing.now = [&] { return clock; };
  pacing.wait_for_stop = [&](std::optional<milliseconds> wait) {
    waits.push_back(wait.value_or(milliseconds(-1)));
    clock += wait.value_or(milliseconds(0));
    return waits.size() == 5;  // the stop comes during the fifth wait
  };
  pacing.stop_pending = [] { return false; };
  const int code = PollUntilStopped(cycle_, CycleConfigFor(values), observer, 60000, pacing);
  EXPECT_TRUE(peer.Finished());

  EXPECT_EQ(waits, (std::vector<milliseconds>{seconds(120), seconds(240), seconds(60), seconds(300),
                                              seconds(120)}));
  EXPECT_EQ(code, kExitLoginRefused);
  std::vector<std::string> said;
  for (const std::string& line : LogLines()) {
    if (line.starts_with("  login refused")) said.push_back(line);
  }
  EXPECT_EQ(said, (std::vector<std::string>{"  login refused: polls are now 2 minutes apart",
                                            "  login refused: polls are now 4 minutes apart",
                                            "  login refused: polls are now 2 minutes apart"}));
}

}  // namespace
}  // namespace quillet::app
