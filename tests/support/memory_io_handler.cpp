#include "tests/support/memory_io_handler.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillet::test {

// The error numbers that mean the connection is gone rather than broken.
static bool IsLostConnection(int AErrorCode) {
  return AErrorCode == 10053 || AErrorCode == 10054 || AErrorCode == 10058;
}

EIdMemoryTransportError::EIdMemoryTransportError(int AErrorCode)
    : EIdException(u"Transport error # " + IntToText(AErrorCode)), FErrorCode(AErrorCode) {}

TIdMemoryIOHandler& TIdMemoryIOHandler::AddChunk(std::string_view ABytes) {
  FScript.push_back({TStepKind::skData, std::string(ABytes)});
  return *this;
}

TIdMemoryIOHandler& TIdMemoryIOHandler::AddChunk(const TIdBytes& ABytes) {
  return AddChunk(std::string_view(reinterpret_cast<const char*>(ABytes.data()), ABytes.size()));
}

TIdMemoryIOHandler& TIdMemoryIOHandler::AddChunks(std::string_view ABytes, size_t AChunkSize) {
  for (size_t at = 0; at < ABytes.size(); at += AChunkSize)
    AddChunk(ABytes.substr(at, AChunkSize));
  return *this;
}

TIdMemoryIOHandler& TIdMemoryIOHandler::AddPeerClose() {
  FScript.push_back({TStepKind::skClose, {}});
  return *this;
}

TIdMemoryIOHandler& TIdMemoryIOHandler::AddReadFailure(int AErrorCode) {
  FScript.push_back({TStepKind::skFailure, {}, AErrorCode});
  return *this;
}

TIdMemoryIOHandler& TIdMemoryIOHandler::AddSilence() {
  FScript.push_back({TStepKind::skSilence, {}});
  return *this;
}

void TIdMemoryIOHandler::Open() {
  TIdIOHandler::Open();
  FAllocated = true;
}

void TIdMemoryIOHandler::Close() {
  FAllocated = false;
  TIdIOHandler::Close();
}

// As the socket handlers: poll without waiting, then answer from the buffer and the state.
bool TIdMemoryIOHandler::Connected() {
  FillInputBuffer(false, 0, false);
  if (!InputBufferIsEmpty()) return true;
  CheckForDisconnect(false, false);
  return FAllocated && FOpened && !FClosedGracefully;
}

void TIdMemoryIOHandler::CheckForDisconnect(bool ARaiseExceptionIfDisconnected,
                                            bool AIgnoreBuffer) {
  bool lost;
  if (FClosedGracefully) {
    FAllocated = false;
    lost = true;
  } else {
    lost = !FAllocated;
  }
  if (lost && ARaiseExceptionIfDisconnected && (AIgnoreBuffer || InputBufferIsEmpty())) {
    throw EIdConnClosedGracefully(u"Connection Closed Gracefully.");
  }
}

bool TIdMemoryIOHandler::Readable(int AMSec) {
  if (!FScript.empty() && FScript.front().Kind == TStepKind::skSilence) {
    FScript.pop_front();
    return false;
  }
  if (FScript.empty()) {
    // A silent peer: a real socket would wait for as long as the time-out allows.
    if (AMSec < 0) ADD_FAILURE() << "read would wait for ever on an empty script";
    return false;
  }
  return true;
}

int TIdMemoryIOHandler::TransportRead(TIdBytes& VBuffer) {
  ++FTransportReads;
  if (FScript.empty()) return 0;
  TStep& step = FScript.front();
  switch (step.Kind) {
    case TStepKind::skClose:
      FScript.pop_front();
      return 0;
    case TStepKind::skFailure:
      FLastError = step.ErrorCode;
      FScript.pop_front();
      return -1;
    case TStepKind::skSilence:
      return 0;  // Readable consumes silences; a read is never asked for one
    case TStepKind::skData:
      break;
  }
  size_t n = std::min(step.Data.size(), VBuffer.size());
  std::copy_n(step.Data.begin(), n, VBuffer.begin());
  step.Data.erase(0, n);
  if (step.Data.empty()) FScript.pop_front();
  return int(n);
}

int TIdMemoryIOHandler::TransportWrite(const TIdBytes& ABuffer, int AOffset, int ALength) {
  ++FTransportWrites;
  if (FWriteError != 0) {
    FLastError = FWriteError;
    FWriteError = 0;
    return -1;
  }
  if (FWriteClosed) {
    FWriteClosed = false;
    return 0;
  }
  int n = FWriteLimit > 0 ? std::min(ALength, FWriteLimit) : ALength;
  FWritten.append(reinterpret_cast<const char*>(ABuffer.data()) + AOffset, size_t(n));
  return n;
}

int TIdMemoryIOHandler::TranslateTransportError(int /*AResult*/) {
  if (IsLostConnection(FLastError)) return FLastError;
  throw EIdMemoryTransportError(FLastError);
}

void TIdMemoryIOHandler::RaiseTransportError(int AErrorCode) {
  throw EIdMemoryTransportError(AErrorCode);
}

}  // namespace quillet::test
