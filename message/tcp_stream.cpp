/*
 * Adapts a connection's I/O handler to the stream interface. Read and Write advance one shared
 * counter, but only after the handler call has returned without throwing. Seek reports that
 * counter and Size builds on it.
 */
#include "message/tcp_stream.h"

#include <climits>
#include <cstring>

namespace quillet {

TIdTCPStream::TIdTCPStream(TIdIOHandler& AConnection, int AWriteThreshold)
    : FConnection(AConnection), FWriteThreshold(AWriteThreshold) {}

size_t TIdTCPStream::Read(void* buffer, size_t count) {
  if (count == 0) return 0;
  // The handler is given an int length, so a larger request is cut short and callers must go by
  // the returned count.
  if (count > size_t(INT_MAX)) count = size_t(INT_MAX);
  TIdBytes bytes;
  FConnection.ReadBytes(bytes, int(count), false);
  std::memcpy(buffer, bytes.data(), count);
  FPosition += int64_t(count);
  return count;
}

size_t TIdTCPStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  if (count > size_t(INT_MAX)) count = size_t(INT_MAX);
  auto* p = static_cast<const uint8_t*>(buffer);
  FConnection.Write(TIdBytes(p, p + count));
  FPosition += int64_t(count);
  return count;
}

int64_t TIdTCPStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset != 0 || origin != TSeekOrigin::soCurrent) {
    throw EIdStreamError(u"A connection stream cannot seek");
  }
  return FPosition;
}

int64_t TIdTCPStream::Size() const {
  return FPosition + int64_t(FConnection.InputBuffer().Size());
}

void TIdTCPStream::SetSize(int64_t /*size*/) {
  throw EIdStreamError(u"A connection stream has no size to set");
}

}  // namespace quillet
