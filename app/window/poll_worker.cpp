#include "app/window/poll_worker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#include "net/stop_request.h"

namespace quillet::app {

PollWorker::PollWorker(CycleRunner& cycle, CycleEnd on_cycle_end)
    : cycle_(cycle),
      on_cycle_end_(std::move(on_cycle_end)),
      stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (stop_fd_ < 0) throw std::runtime_error("eventfd() failed");
  net::SetStopDescriptor(stop_fd_);
  thread_ = std::thread([this] { Run(); });
}

PollWorker::~PollWorker() {
  Stop();
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
  // Only our own: a worker made after this one has put its descriptor in place.
  if (net::StopDescriptor() == stop_fd_) net::SetStopDescriptor(-1);
  ::close(stop_fd_);
}

void PollWorker::Begin(CycleConfig config, CycleObserver& observer) {
  std::lock_guard lock(mutex_);
  if (busy_ || due_) throw std::logic_error("PollWorker::Begin while a cycle runs");
  DrainStop();
  config_ = std::move(config);
  observer_ = &observer;
}

void PollWorker::Tick() {
  {
    std::lock_guard lock(mutex_);
    if (!config_) return;
    due_ = true;
  }
  wake_.notify_one();
}

void PollWorker::Stop() {
  CancelFollowUp();
  const uint64_t one = 1;
  // The counter only grows; a failed write leaves it readable from an earlier Stop anyway.
  [[maybe_unused]] ssize_t written = ::write(stop_fd_, &one, sizeof one);
}

void PollWorker::CancelFollowUp() {
  std::lock_guard lock(mutex_);
  due_ = false;
}

bool PollWorker::Busy() const {
  std::lock_guard lock(mutex_);
  return busy_ || due_ || unseen_ends_ > 0;
}

void PollWorker::EndSeen() {
  std::lock_guard lock(mutex_);
  if (unseen_ends_ > 0) --unseen_ends_;
}

void PollWorker::DrainStop() {
  uint64_t count;
  while (::read(stop_fd_, &count, sizeof count) > 0) {
  }
}

void PollWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return due_ || quit_; });
    if (quit_) return;
    due_ = false;
    busy_ = true;
    lock.unlock();
    std::string escaped;
    try {
      cycle_.Execute(*config_, *observer_);
    } catch (const std::exception& e) {
      // The cycle handles its own errors; one that still escapes ends this cycle only.
      escaped = e.what();
    }
    lock.lock();
    busy_ = false;
    if (on_cycle_end_) ++unseen_ends_;
    lock.unlock();
    if (on_cycle_end_) on_cycle_end_(escaped);
    lock.lock();
  }
}

}  // namespace quillet::app
