// A way to end every blocking wait on a socket from outside: a signal in the headless
// runner, the Stop button of the window. Whoever wants to stop makes a descriptor readable;
// every wait on a socket watches it too and then raises StoppedError.
#pragma once

#include "net/error.h"

namespace quillet::net {

// The session was stopped on request: where the reply stream stands is unknown.
QUILLET_DECLARE_EXCEPTION(StoppedError, Error, ErrorKind::kTransport);

inline constexpr char16_t kStopped[] = u"Stopped.";

// The descriptor watched by every socket wait; -1 (the default) watches nothing. It is only
// polled, never read, so a signalfd keeps its signal pending for whoever collects it.
void SetStopDescriptor(int fd);
int StopDescriptor();

// Whether the stop descriptor is readable now.
bool StopRequested();

// Raises StoppedError when a stop was requested.
void CheckStopRequest();

}  // namespace quillet::net
