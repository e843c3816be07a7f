/*
 * Holds one process-wide stop descriptor in an atomic and polls it with a zero timeout, so asking
 * about a stop does not wait.
 */
#include "net/stop_request.h"

#include <poll.h>

#include <atomic>

namespace quillet::net {

namespace {

std::atomic<int> g_stop_fd{-1};

}  // namespace

void SetStopDescriptor(int fd) {
  g_stop_fd.store(fd);
}

int StopDescriptor() {
  return g_stop_fd.load();
}

bool StopRequested() {
  const int fd = StopDescriptor();
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  // A hang-up or error without POLLIN does not count as a stop.
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

void CheckStopRequest() {
  if (StopRequested()) throw StoppedError(kStopped);
}

}  // namespace quillet::net
