// How much an activity log entry matters, for a reader that sorts them (the journal's
// priorities).
#pragma once

namespace quillet::app {

enum class EntryLevel {
  kInfo,
  kWarning,  // an entry whose text starts with "WARNING", and what kept a message back
  kError,    // the error that ended a cycle
};

}  // namespace quillet::app
