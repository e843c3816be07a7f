// How a poll cycle ended: what the exit code of a run without a window, the headless
// runner's pacing and the window's status line go by.
#pragma once

namespace quillet::app {

enum class PollOutcome {
  kNotRun,
  kDone,       // "DONE" was written and no message stayed on the server by a failure
  kDoneKept,   // "DONE" was written, but some message stayed on the server by a failure
  kError,      // an error of the mail exchange or of saving was logged; the cycle ended
  kNoFolder,   // the attachment folder could not be made; the observer was told
  kLogFailed,  // the activity log could not be opened, written or closed
  // The cycle ended on a failure that passes: the mailbox in use by another session, a
  // login too soon after the last one, the server's own passing failure, or the attachment
  // folder held by another Quillet. Tried again at the next poll.
  kTryLater,
  // The server refused the login for its credentials: no later poll fares better until
  // the password (or the sign-in) is put right.
  kLoginRefused,
};

}  // namespace quillet::app
