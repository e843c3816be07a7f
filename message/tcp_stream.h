// A stream view of a connection, through which a part decoder reads the message body.
#pragma once

#include "net/io_handler.h"
#include "net/stream.h"

namespace quillet {

// Reads and writes go straight to the connection's I/O handler, which the view does not
// own. The view has no size or place of its own: Position counts the bytes read and
// written through it, and Size adds what is already buffered for reading. It cannot seek.
class TIdTCPStream : public TIdStream {
 public:
  // Write buffering is not used by this program; AWriteThreshold is kept for callers that
  // name one.
  explicit TIdTCPStream(TIdIOHandler& AConnection, int AWriteThreshold = 0);

  TIdIOHandler& Connection() const { return FConnection; }
  int WriteThreshold() const { return FWriteThreshold; }

  // Exactly count bytes; raises the connection's errors (time-out, closed connection).
  size_t Read(void* buffer, size_t count) override;
  // Sends all bytes; raises the connection's errors.
  size_t Write(const void* buffer, size_t count) override;
  // Only Seek(0, soCurrent) is answered; any other seek raises EIdStreamError.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() const override;
  // Raises EIdStreamError.
  void SetSize(int64_t size) override;

 private:
  TIdIOHandler& FConnection;
  int FWriteThreshold;
  int64_t FPosition = 0;
};

}  // namespace quillet
