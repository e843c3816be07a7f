// A stream view of a connection, through which a part decoder reads the message body.
#pragma once

#include "mime/line_source.h"
#include "net/io_handler.h"
#include "net/stream.h"

namespace quillet::mime {

// Reads and writes go straight to the connection's I/O handler, which the view does not
// own. The view has no size or place of its own: Position counts the bytes read and
// written through it, and Size adds what is already buffered for reading. It cannot seek.
// As a line source it reads the lines of the data the connection is receiving.
class TcpStream : public net::Stream, public mime::LineSource {
 public:
  // Write buffering is not used by this program; write_threshold is kept for callers that
  // name one.
  explicit TcpStream(net::IoHandler& connection, int write_threshold = 0);

  net::IoHandler& Connection() const { return connection_; }
  int WriteThreshold() const { return write_threshold_; }

  // Exactly count bytes; raises the connection's errors (time-out, closed connection).
  size_t Read(void* buffer, size_t count) override;
  // Sends all bytes; raises the connection's errors.
  size_t Write(const void* buffer, size_t count) override;
  // Only Seek(0, SeekOrigin::kCurrent) is answered; any other seek raises StreamError.
  int64_t Seek(int64_t offset, net::SeekOrigin origin) override;
  int64_t Size() const override;
  // Raises StreamError.
  void SetSize(int64_t size) override;

  // The connection's ReadLnRFCBytes and LastLineBreak.
  std::string_view ReadLine(bool& msg_end, bool* piece = nullptr) override {
    return connection_.ReadLnRFCBytes(msg_end, piece);
  }
  std::string_view LineBreak() const override { return connection_.LastLineBreak(); }
  bool DataEndedWithLineBreak() const override { return connection_.DataEndedWithLineBreak(); }

 private:
  net::IoHandler& connection_;
  int write_threshold_;
  int64_t position_ = 0;
};

}  // namespace quillet::mime
