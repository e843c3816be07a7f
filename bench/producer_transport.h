// An in-memory transport for benchmarks: a real IoHandler whose bytes come from a
// producer, in reads of RecvBufferSize as a socket under load would hand them out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "net/io_handler.h"

namespace quillet::bench {

class ProducerTransport : public net::IoHandler {
 public:
  // Fills up to length bytes at out and returns how many; 0 when the peer is done.
  using Producer = std::function<size_t(uint8_t* out, size_t length)>;
  // answers_commands: nothing is there to read before a command has been written, as a
  // server sends nothing before it is asked; the client then sends its first command
  // without finding data that no command asked for.
  explicit ProducerTransport(Producer producer, bool answers_commands = false)
      : producer_(std::move(producer)), asked_(!answers_commands) {}

  void Open() override {
    net::IoHandler::Open();
    allocated_ = true;
  }
  void Close() override {
    allocated_ = false;
    net::IoHandler::Close();
  }
  void CheckForDisconnect(bool raise, bool ignore_buffer) override {
    if (ClosedGracefully()) allocated_ = false;
    if (!allocated_ && raise && (ignore_buffer || InputBufferIsEmpty())) {
      throw net::ConnectionClosedGracefullyError(u"Connection Closed Gracefully.");
    }
  }
  bool Readable(int) override { return asked_; }
  // The bytes the client has been handed so far.
  int64_t Delivered() const { return delivered_; }

 protected:
  int TransportRead(net::Bytes& buffer) override {
    const int n = int(producer_(buffer.data(), buffer.size()));
    delivered_ += n;
    return n;
  }
  int TransportWrite(const net::Bytes&, int, int length) override {
    asked_ = true;
    return length;
  }
  bool TransportAvailable() override { return allocated_; }
  int TranslateTransportError(int result) override { return result; }
  void RaiseTransportError(int) override { throw net::Error(u"transport error"); }

 private:
  Producer producer_;
  bool asked_;
  bool allocated_ = false;
  int64_t delivered_ = 0;
};

// Hands out size bytes at data (which must outlive the transport) from the start.
inline ProducerTransport::Producer FromMemory(const uint8_t* data, size_t size) {
  return [data, size, at = size_t(0)](uint8_t* out, size_t length) mutable {
    size_t n = std::min(length, size - at);
    std::memcpy(out, data + at, n);
    at += n;
    return n;
  };
}

inline ProducerTransport::Producer FromMemory(const std::string& data) {
  return FromMemory(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

}  // namespace quillet::bench
