#include "mime/stored_message_io_handler.h"

#include <algorithm>
#include <cstring>

namespace quillet::mime {

StoredMessageIoHandler::StoredMessageIoHandler(net::Stream& source) : source_(source) {}

void StoredMessageIoHandler::CheckForDisconnect(bool raise_exception_if_disconnected,
                                                bool ignore_buffer) {
  if (ClosedGracefully() && Opened()) Close();
  // Only a reader that passed the end line can get here, and that is the stored data's
  // fault, not a connection's: the one that brought it is still in step.
  if (!Opened() && raise_exception_if_disconnected && (ignore_buffer || InputBufferIsEmpty())) {
    throw net::Error(u"A forwarded message could not be read to its end.");
  }
}

void StoredMessageIoHandler::StuffNextPiece(size_t most) {
  piece_.resize(std::max<size_t>(most, 1));
  const size_t read = source_.Read(piece_.data(), piece_.size());
  pending_.clear();
  pending_at_ = 0;
  if (read == 0) {
    // The end line, on a line of its own for readers that split at LF and at CR LF alike.
    if (!after_crlf_) pending_.insert(pending_.end(), {'\r', '\n'});
    pending_.insert(pending_.end(), {'.', '\r', '\n'});
    ended_ = true;
    return;
  }
  for (size_t i = 0; i < read; ++i) {
    const uint8_t b = piece_[i];
    if (at_line_start_ && b == '.') pending_.push_back('.');
    pending_.push_back(b);
    after_crlf_ = b == '\n' && last_ == '\r';
    at_line_start_ = b == '\n';
    last_ = b;
  }
}

int StoredMessageIoHandler::TransportRead(net::Bytes& buffer) {
  if (pending_at_ == pending_.size()) {
    if (ended_) return 0;
    StuffNextPiece(buffer.size());
  }
  const size_t n = std::min(buffer.size(), pending_.size() - pending_at_);
  std::memcpy(buffer.data(), pending_.data() + pending_at_, n);
  pending_at_ += n;
  return int(n);
}

int StoredMessageIoHandler::TransportWrite(const net::Bytes& /*buffer*/, int /*offset*/,
                                           int /*length*/) {
  throw net::NotConnectedError(u"Not Connected");
}

void StoredMessageIoHandler::RaiseTransportError(int /*error_code*/) {
  throw net::NotConnectedError(u"Not Connected");
}

}  // namespace quillet::mime
