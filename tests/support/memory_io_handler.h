// An in-memory transport for the line I/O: a real TIdIOHandler whose reads hand out a
// scripted list of chunks, one chunk per transport read (so a test decides where the
// split points fall), and whose writes are recorded. Connection state follows the socket
// handlers: Open allocates the "socket", a peer close or a failure releases it, and unread
// input keeps the handler Connected.
//
//   TIdMemoryIOHandler io;
//   io.AddChunk("+OK rea").AddChunk("dy\r\n").AddPeerClose();
//   io.Open();
//   io.ReadLn();            // "+OK ready", after two transport reads
//   io.Written();           // every byte written so far
//
// A read that would wait for ever on a real socket (an empty script and no time-out)
// fails the test instead of hanging.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "net/io_handler.h"

namespace quillet::test {

// Raised for a scripted transport failure that is not a lost connection.
class EIdMemoryTransportError : public EIdException {
 public:
  explicit EIdMemoryTransportError(int AErrorCode);
  int ErrorCode() const { return FErrorCode; }

 private:
  int FErrorCode;
};

class TIdMemoryIOHandler : public TIdIOHandler {
 public:
  // Script of the incoming side, played in order.
  TIdMemoryIOHandler& AddChunk(std::string_view ABytes);
  TIdMemoryIOHandler& AddChunk(const TIdBytes& ABytes);
  // The bytes cut into chunks of AChunkSize.
  TIdMemoryIOHandler& AddChunks(std::string_view ABytes, size_t AChunkSize);
  // The peer closes: the next transport read returns 0.
  TIdMemoryIOHandler& AddPeerClose();
  // The next transport read fails with that socket error number.
  TIdMemoryIOHandler& AddReadFailure(int AErrorCode);
  // Nothing arrives in time: the next readiness wait reports a time-out.
  TIdMemoryIOHandler& AddSilence();

  // The next transport write fails with that error number (0: writes succeed again).
  void FailWritesWith(int AErrorCode) { FWriteError = AErrorCode; }
  // The most one transport write takes (0: everything).
  void SetWriteLimit(int ALimit) { FWriteLimit = ALimit; }
  // The next transport write reports that nothing was written (a closed peer).
  void CloseOnNextWrite() { FWriteClosed = true; }

  const std::string& Written() const { return FWritten; }
  void ClearWritten() { FWritten.clear(); }
  int TransportReads() const { return FTransportReads; }
  int TransportWrites() const { return FTransportWrites; }
  bool SocketAllocated() const { return FAllocated; }
  bool ScriptDone() const { return FScript.empty(); }

  void Open() override;
  void Close() override;
  bool Connected() override;
  void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true,
                          bool AIgnoreBuffer = false) override;
  bool Readable(int AMSec = IdTimeoutInfinite) override;

 protected:
  int TransportRead(TIdBytes& VBuffer) override;
  int TransportWrite(const TIdBytes& ABuffer, int AOffset, int ALength) override;
  bool TransportAvailable() override { return FAllocated; }
  int TranslateTransportError(int AResult) override;
  void RaiseTransportError(int AErrorCode) override;

 private:
  enum class TStepKind { skData, skClose, skFailure, skSilence };
  struct TStep {
    TStepKind Kind;
    std::string Data;
    int ErrorCode = 0;
  };

  std::deque<TStep> FScript;
  std::string FWritten;
  bool FAllocated = false;
  int FLastError = 0;
  int FWriteError = 0;
  int FWriteLimit = 0;
  bool FWriteClosed = false;
  int FTransportReads = 0;
  int FTransportWrites = 0;
};

}  // namespace quillet::test
