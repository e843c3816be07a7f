/*
 * Plays a queue of scripted steps as the incoming side of a connection and records what is
 * written. Readable and TransportRead take the steps from the front: silences go to the first,
 * data, closes and failures to the second. A failed read or write returns -1 and leaves its number
 * in last_error_, from which TranslateTransportError makes a result or an exception.
 */
#include "tests/support/memory_io_handler.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillet::test {

// The error numbers that mean the connection is gone rather than broken.
static bool IsLostConnection(int error_code) {
  return error_code == 10053 || error_code == 10054 || error_code == 10058;
}

MemoryTransportError::MemoryTransportError(int error_code)
    : net::Error(u"Transport error # " + net::IntToText(error_code)), error_code_(error_code) {}

MemoryIoHandler& MemoryIoHandler::AddChunk(std::string_view bytes) {
  script_.push_back({StepKind::kData, std::string(bytes)});
  return *this;
}

MemoryIoHandler& MemoryIoHandler::AddChunk(const net::Bytes& bytes) {
  return AddChunk(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

MemoryIoHandler& MemoryIoHandler::AddChunks(std::string_view bytes, size_t chunk_size) {
  // ABCDE with a chunk_size of 2 becomes AB, CD and E; chunk_size must be above 0 for the loop to
  // advance.
  for (size_t at = 0; at < bytes.size(); at += chunk_size)
    AddChunk(bytes.substr(at, chunk_size));
  return *this;
}

MemoryIoHandler& MemoryIoHandler::AddPeerClose() {
  script_.push_back({StepKind::kClose, {}});
  return *this;
}

MemoryIoHandler& MemoryIoHandler::AddReadFailure(int error_code) {
  script_.push_back({StepKind::kFailure, {}, error_code});
  return *this;
}

MemoryIoHandler& MemoryIoHandler::AddSilence() {
  script_.push_back({StepKind::kSilence, {}});
  return *this;
}

void MemoryIoHandler::Open() {
  net::IoHandler::Open();
  allocated_ = true;
}

void MemoryIoHandler::Close() {
  allocated_ = false;
  net::IoHandler::Close();
}

// As the socket handlers: poll without waiting, then answer from the buffer and the state.
bool MemoryIoHandler::Connected() {
  FillInputBuffer(false, 0, false);
  if (!InputBufferIsEmpty()) return true;
  // Called for its side effect: after a graceful close it clears allocated_, which the next line
  // reads.
  CheckForDisconnect(false, false);
  return allocated_ && State() == net::ConnectionState::kOpen;
}

void MemoryIoHandler::CheckForDisconnect(bool raise_exception_if_disconnected, bool ignore_buffer) {
  bool lost;
  if (ClosedGracefully()) {
    allocated_ = false;
    lost = true;
  } else {
    lost = !allocated_;
  }
  // Unread input holds the exception back, so a reader can finish what arrived before the close,
  // unless ignore_buffer is set.
  if (lost && raise_exception_if_disconnected && (ignore_buffer || InputBufferIsEmpty())) {
    throw net::ConnectionClosedGracefullyError(u"Connection Closed Gracefully.");
  }
}

bool MemoryIoHandler::Readable(int m_sec) {
  if (!script_.empty() && script_.front().kind == StepKind::kSilence) {
    script_.pop_front();
    return false;
  }
  if (script_.empty()) {
    // A silent peer: a real socket would wait for as long as the time-out allows.
    if (m_sec < 0) ADD_FAILURE() << "read would wait for ever on an empty script";
    return false;
  }
  // A close or a failure counts as readable too; the read that follows reports it.
  return true;
}

int MemoryIoHandler::TransportRead(net::Bytes& buffer) {
  ++transport_reads_;
  if (script_.empty()) return 0;
  Step& step = script_.front();
  switch (step.kind) {
    case StepKind::kClose:
      script_.pop_front();
      return 0;
    case StepKind::kFailure:
      last_error_ = step.error_code;
      script_.pop_front();
      return -1;
    case StepKind::kSilence:
      return 0;  // Readable consumes silences; a read is never asked for one
    case StepKind::kData:
      break;
  }
  // A chunk larger than the buffer takes several reads (10 bytes into a buffer of 4 go as 4, 4 and
  // 2), but one read never joins two chunks.
  size_t n = std::min(step.data.size(), buffer.size());
  std::copy_n(step.data.begin(), n, buffer.begin());
  step.data.erase(0, n);
  if (step.data.empty()) script_.pop_front();
  return int(n);
}

int MemoryIoHandler::TransportWrite(const net::Bytes& buffer, int offset, int length) {
  ++transport_writes_;
  // Each failure serves one write. With both kinds set, the error goes first and the closed result
  // waits for the write after it.
  if (write_error_ != 0) {
    last_error_ = write_error_;
    write_error_ = 0;
    return -1;
  }
  if (write_closed_) {
    write_closed_ = false;
    return 0;
  }
  // With a limit of 4, a write of 10 records and returns 4, and the caller has to offer the other
  // 6 again.
  int n = write_limit_ > 0 ? std::min(length, write_limit_) : length;
  written_.append(reinterpret_cast<const char*>(buffer.data()) + offset, size_t(n));
  return n;
}

int MemoryIoHandler::TranslateTransportError(int /*result*/) {
  if (IsLostConnection(last_error_)) return last_error_;
  throw MemoryTransportError(last_error_);
}

void MemoryIoHandler::RaiseTransportError(int error_code) {
  throw MemoryTransportError(error_code);
}

}  // namespace quillet::test
