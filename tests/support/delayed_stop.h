// A stop request that arrives a while after the test starts waiting: the stop descriptor is
// a pipe, made readable by a thread after the delay. The destructor waits for the thread and
// unregisters the descriptor.
#pragma once

#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "net/stop_request.h"

namespace quillet::test {

class DelayedStop {
 public:
  explicit DelayedStop(std::chrono::milliseconds delay) {
    if (::pipe(pipe_) != 0) throw std::runtime_error("test stop: pipe() failed");
    net::SetStopDescriptor(pipe_[0]);
    thread_ = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      if (::write(pipe_[1], "x", 1) != 1) ADD_FAILURE() << "test stop: write() failed";
    });
  }
  ~DelayedStop() {
    thread_.join();
    net::SetStopDescriptor(-1);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  DelayedStop(const DelayedStop&) = delete;
  DelayedStop& operator=(const DelayedStop&) = delete;

 private:
  int pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace quillet::test
