// An in-memory transport for benchmarks: a real TIdIOHandler whose bytes come from a
// producer, in reads of RecvBufferSize as a socket under load would hand them out.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "net/io_handler.h"

namespace quillet::bench {

class TProducerTransport : public TIdIOHandler {
 public:
  // Fills up to ALength bytes at AOut and returns how many; 0 when the peer is done.
  using TProducer = std::function<size_t(uint8_t* AOut, size_t ALength)>;
  explicit TProducerTransport(TProducer AProducer) : FProducer(std::move(AProducer)) {}

  void Open() override {
    TIdIOHandler::Open();
    FAllocated = true;
  }
  void Close() override {
    FAllocated = false;
    TIdIOHandler::Close();
  }
  void CheckForDisconnect(bool ARaise, bool AIgnoreBuffer) override {
    if (FClosedGracefully) FAllocated = false;
    if (!FAllocated && ARaise && (AIgnoreBuffer || InputBufferIsEmpty())) {
      throw EIdConnClosedGracefully(u"Connection Closed Gracefully.");
    }
  }
  bool Readable(int) override { return true; }

 protected:
  int TransportRead(TIdBytes& VBuffer) override {
    return int(FProducer(VBuffer.data(), VBuffer.size()));
  }
  int TransportWrite(const TIdBytes&, int, int ALength) override { return ALength; }
  bool TransportAvailable() override { return FAllocated; }
  int TranslateTransportError(int AResult) override { return AResult; }
  void RaiseTransportError(int) override { throw EIdException(u"transport error"); }

 private:
  TProducer FProducer;
  bool FAllocated = false;
};

// Hands out ASize bytes at AData (which must outlive the transport) from the start.
inline TProducerTransport::TProducer FromMemory(const uint8_t* AData, size_t ASize) {
  return [AData, ASize, at = size_t(0)](uint8_t* AOut, size_t ALength) mutable {
    size_t n = std::min(ALength, ASize - at);
    std::memcpy(AOut, AData + at, n);
    at += n;
    return n;
  };
}

inline TProducerTransport::TProducer FromMemory(const std::string& AData) {
  return FromMemory(reinterpret_cast<const uint8_t*>(AData.data()), AData.size());
}

}  // namespace quillet::bench
