/*
 * Decides what the error that ended a cycle means for the next poll. The error's type is looked at
 * first, then, for a POP3 refusal, its extended code. CodeOf reduces that code to a few cases,
 * which RefusesCredentials and ClassifyFailure share.
 */
#include "app/cycle/cycle_failure.h"

#include <string_view>

#include "net/string_helpers.h"

namespace quillet::app {

namespace {

enum class Code { kNone, kInUse, kLoginDelay, kSysTemp, kSysPerm, kAuth, kOther };

// The code a refusal carries. Servers write it in any letter case and may add detail of
// their own after a "/" ([SYS/TEMP/RETRY]); only whole parts count, so [AUTHX] is none of
// the five.
Code CodeOf(const pop3::Pop3ReplyError& refusal) {
  std::u16string code = net::UpperAscii(refusal.EnhancedCode());
  if (code.empty()) return Code::kNone;
  if (code.front() == u'[') code.erase(0, 1);
  // Without a closing bracket, find gives npos and the whole text is kept.
  code = code.substr(0, code.find(u']'));
  const struct {
    std::u16string_view name;
    Code code;
  } known[] = {{u"IN-USE", Code::kInUse},
               {u"LOGIN-DELAY", Code::kLoginDelay},
               {u"SYS/TEMP", Code::kSysTemp},
               {u"SYS/PERM", Code::kSysPerm},
               {u"AUTH", Code::kAuth}};
  for (const auto& k : known) {
    // A code that starts with the name but differs from it is longer, so the index is in range.
    // SYS/TEMP/RETRY has "/" at index 8 and matches; AUTHX has "X" at index 4 and does not.
    if (code == k.name || (code.starts_with(k.name) && code[k.name.size()] == u'/')) return k.code;
  }
  return Code::kOther;
}

}  // namespace

// An extended code outside the known five counts as a refusal of the credentials too.
bool RefusesCredentials(const pop3::Pop3ReplyError& refusal) {
  const Code code = CodeOf(refusal);
  return code == Code::kNone || code == Code::kAuth || code == Code::kOther;
}

CycleFailure ClassifyFailure(const std::exception& error,
                             std::optional<std::chrono::seconds> login_delay) {
  // Must come before the test for Pop3ReplyError, its base class, which would match as well and
  // lose the login outcome.
  if (dynamic_cast<const LoginRefusedError*>(&error) != nullptr)
    return {PollOutcome::kLoginRefused, u"  login refused: check the user name and password"};
  const auto* refusal = dynamic_cast<const pop3::Pop3ReplyError*>(&error);
  // The default result is kError with no note.
  if (refusal == nullptr) return {};
  switch (CodeOf(*refusal)) {
    case Code::kInUse:
      return {PollOutcome::kTryLater,
              u"  the mailbox is in use by another session; trying again at the next poll"};
    case Code::kLoginDelay:
      return {PollOutcome::kTryLater,
              u"  the server allows no login this soon after the last one; trying again " +
                  (login_delay ? u"in " + net::IntToText(int64_t(login_delay->count())) +
                                     u" seconds at the earliest"
                               : std::u16string(u"at the next poll"))};
    case Code::kSysTemp:
      return {PollOutcome::kTryLater,
              u"  the server reports a passing failure; trying again at the next poll"};
    case Code::kSysPerm:
      return {PollOutcome::kError,
              u"  the server reports a lasting failure: its administrator has to put it right"};
    case Code::kNone:
    case Code::kAuth:
    case Code::kOther:
      break;
  }
  return {};
}

}  // namespace quillet::app
