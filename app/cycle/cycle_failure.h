// What the error that ended a poll cycle means for the polls after it. Most errors are tried
// again at the next poll as they are; a refusal whose extended response code (RFC 2449,
// RFC 3206) says that the cause passes is one to try again later, and a login that the
// server refused for its credentials is one that no retry puts right.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "app/cycle/poll_outcome.h"
#include "pop3/pop3_reply.h"

namespace quillet::app {

// The server refused USER, PASS, APOP or AUTH for the credentials (RefusesCredentials).
// Its message and codes are the refusal's.
class LoginRefusedError : public pop3::Pop3ReplyError {
 public:
  explicit LoginRefusedError(const pop3::Pop3ReplyError& refusal) : pop3::Pop3ReplyError(refusal) {}
};

// Whether the refusal of a login command is about the credentials: it carries [AUTH] or no
// extended code at all. [IN-USE], [LOGIN-DELAY], [SYS/TEMP] and [SYS/PERM] name another
// cause, which another password would meet as well.
bool RefusesCredentials(const pop3::Pop3ReplyError& refusal);

struct CycleFailure {
  PollOutcome outcome = PollOutcome::kError;
  // The log line that says what the failure means and what comes next; empty when the
  // error's own text says it all.
  std::u16string note;
};

// How the error ends the cycle. login_delay is the server's LOGIN-DELAY, when its
// capabilities named one: the wait that a [LOGIN-DELAY] refusal asks for.
CycleFailure ClassifyFailure(const std::exception& error,
                             std::optional<std::chrono::seconds> login_delay = std::nullopt);

// Why a cycle ended before it opened the activity log: another Quillet holds the folder.
inline constexpr char16_t kFolderInUse[] =
    u"the folder is in use by another Quillet; trying again at the next poll";

}  // namespace quillet::app
