// Serves a message kept in a stream the way a POP3 server sends one after RETR, so that the
// message reader can read a message that arrived inside another one.
#pragma once

#include "net/io_handler.h"
#include "net/stream.h"

namespace quillet::mime {

// Every line of the stream's bytes (from its current position) that starts with "." gets
// another one in front, as servers do after each line feed, and a "." line follows the
// last line, after a CR LF of its own unless the data ends in one. Then the "peer" closes.
// Nothing can be sent; reads never wait. Reading past the end line raises Error.
class StoredMessageIoHandler : public net::IoHandler {
 public:
  // source must outlive the handler; it is not owned.
  explicit StoredMessageIoHandler(net::Stream& source);

  void CheckForDisconnect(bool raise_exception_if_disconnected = true,
                          bool ignore_buffer = false) override;
  bool Readable(int /*m_sec*/) override { return true; }
  // False when the stored data ended without CR LF and the end line brought one.
  bool DataEndedWithLineBreak() const override { return after_crlf_; }

 protected:
  int TransportRead(net::Bytes& buffer) override;
  // Raises NotConnectedError: there is no one to send to.
  int TransportWrite(const net::Bytes& buffer, int offset, int length) override;
  bool TransportAvailable() override { return Opened(); }
  int TranslateTransportError(int result) override { return result; }
  void RaiseTransportError(int error_code) override;

 private:
  // Moves the next piece of the source, dot-stuffed, into pending_; after the source's last
  // byte, the end line.
  void StuffNextPiece(size_t most);

  net::Stream& source_;
  net::Bytes piece_;    // reused for every read of the source
  net::Bytes pending_;  // stuffed bytes not handed out yet
  size_t pending_at_ = 0;
  bool at_line_start_ = true;
  bool after_crlf_ = true;
  uint8_t last_ = 0;
  bool ended_ = false;
};

}  // namespace quillet::mime
