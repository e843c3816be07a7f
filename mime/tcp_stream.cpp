/*
 * Lets stream code work on a live connection: reads and writes are handed to its I/O handler, and
 * both advance one shared position, from which Seek and Size answer.
 */
#include "mime/tcp_stream.h"

#include <climits>
#include <cstring>

namespace quillet::mime {

TcpStream::TcpStream(net::IoHandler& connection, int write_threshold)
    : connection_(connection), write_threshold_(write_threshold) {}

size_t TcpStream::Read(void* buffer, size_t count) {
  if (count == 0) return 0;
  // The handler counts in int, so a larger request is cut to INT_MAX and the result tells how much
  // was moved.
  if (count > size_t(INT_MAX)) count = size_t(INT_MAX);
  net::Bytes bytes;
  connection_.ReadBytes(bytes, int(count), false);
  std::memcpy(buffer, bytes.data(), count);
  position_ += int64_t(count);
  return count;
}

size_t TcpStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  if (count > size_t(INT_MAX)) count = size_t(INT_MAX);
  auto* p = static_cast<const uint8_t*>(buffer);
  connection_.Write(net::Bytes(p, p + count));
  position_ += int64_t(count);
  return count;
}

int64_t TcpStream::Seek(int64_t offset, net::SeekOrigin origin) {
  if (offset != 0 || origin != net::SeekOrigin::kCurrent) {
    throw net::StreamError(u"A connection stream cannot seek");
  }
  return position_;
}

int64_t TcpStream::Size() const {
  // With 100 bytes moved and 20 buffered this gives 120; it grows as more data arrives.
  return position_ + int64_t(connection_.InputBuffer().Size());
}

void TcpStream::SetSize(int64_t /*size*/) {
  throw net::StreamError(u"A connection stream has no size to set");
}

}  // namespace quillet::mime
