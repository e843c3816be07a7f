#include "mime/tcp_stream.h"

#include <climits>
#include <cstring>

namespace quillet::mime {

TcpStream::TcpStream(net::IoHandler& connection, int write_threshold)
    : connection_(connection), write_threshold_(write_threshold) {}

size_t TcpStream::Read(void* buffer, size_t count) {
  if (count == 0) return 0;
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
  return position_ + int64_t(connection_.InputBuffer().Size());
}

std::u16string TcpStream::ReadLn(std::u16string_view terminator,
                                 const net::TextEncodingPtr& byte_encoding) {
  // A silent server must end the part with an error, not with endless empty lines.
  return net::LineOrTimeoutError(
      connection_.ReadLn(terminator, net::kTimeoutDefault, -1, byte_encoding));
}

std::optional<std::string_view> TcpStream::ReadLnRFCBytes(bool& msg_end, bool* piece) {
  return connection_.ReadLnRFCBytes(msg_end, piece);
}

std::u16string TcpStream::ReadLnRFC(bool& msg_end, std::u16string_view terminator,
                                    std::u16string_view delim,
                                    const net::TextEncodingPtr& byte_encoding) {
  return connection_.ReadLnRFC(msg_end, terminator, delim, byte_encoding);
}

void TcpStream::SetSize(int64_t /*size*/) {
  throw net::StreamError(u"A connection stream has no size to set");
}

}  // namespace quillet::mime
