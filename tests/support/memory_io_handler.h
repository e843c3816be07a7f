// An in-memory transport for the line I/O: a real IoHandler whose reads hand out a
// scripted list of chunks, one chunk per transport read (so a test decides where the
// split points fall), and whose writes are recorded. Connection state follows the socket
// handlers: Open allocates the "socket", a peer close or a failure releases it, and unread
// input keeps the handler Connected.
//
//   MemoryIoHandler io;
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
class MemoryTransportError : public net::Error {
 public:
  explicit MemoryTransportError(int error_code);
  int ErrorCode() const { return error_code_; }
  // A failed read or write, as a socket error of the real handlers would be.
  net::ErrorKind Kind() const noexcept override { return net::ErrorKind::kTransport; }

 private:
  int error_code_;
};

class MemoryIoHandler : public net::IoHandler {
 public:
  // Script of the incoming side, played in order.
  MemoryIoHandler& AddChunk(std::string_view bytes);
  MemoryIoHandler& AddChunk(const net::Bytes& bytes);
  // The bytes cut into chunks of chunk_size.
  MemoryIoHandler& AddChunks(std::string_view bytes, size_t chunk_size);
  // The peer closes: the next transport read returns 0.
  MemoryIoHandler& AddPeerClose();
  // The next transport read fails with that socket error number.
  MemoryIoHandler& AddReadFailure(int error_code);
  // Nothing arrives in time: the next readiness wait reports a time-out.
  MemoryIoHandler& AddSilence();

  // The next transport write fails with that error number (0: writes succeed again).
  void FailWritesWith(int error_code) { write_error_ = error_code; }
  // The most one transport write takes (0: everything).
  void SetWriteLimit(int limit) { write_limit_ = limit; }
  // The next transport write reports that nothing was written (a closed peer).
  void CloseOnNextWrite() { write_closed_ = true; }

  const std::string& Written() const { return written_; }
  void ClearWritten() { written_.clear(); }
  int TransportReads() const { return transport_reads_; }
  int TransportWrites() const { return transport_writes_; }
  bool SocketAllocated() const { return allocated_; }
  bool ScriptDone() const { return script_.empty(); }

  void Open() override;
  void Close() override;
  bool Connected() override;
  void CheckForDisconnect(bool raise_exception_if_disconnected = true,
                          bool ignore_buffer = false) override;
  bool Readable(int m_sec = net::kTimeoutInfinite) override;

 protected:
  int TransportRead(net::Bytes& buffer) override;
  int TransportWrite(const net::Bytes& buffer, int offset, int length) override;
  bool TransportAvailable() override { return allocated_; }
  int TranslateTransportError(int result) override;
  void RaiseTransportError(int error_code) override;

 private:
  enum class StepKind { kData, kClose, kFailure, kSilence };
  struct Step {
    StepKind kind;
    std::string data;
    int error_code = 0;
  };

  std::deque<Step> script_;
  std::string written_;
  bool allocated_ = false;
  int last_error_ = 0;
  int write_error_ = 0;
  int write_limit_ = 0;
  bool write_closed_ = false;
  int transport_reads_ = 0;
  int transport_writes_ = 0;
};

}  // namespace quillet::test
