/*
 * Gathers writes in a fixed block and keeps the target's bytes in order by flushing before a large
 * write, a read, a real seek or a resize.
 */
#include "net/buffered_write_stream.h"

#include <cstring>

namespace quillet::net {

BufferedWriteStream::BufferedWriteStream(Stream& target, size_t capacity)
    : target_(target), buffer_(capacity == 0 ? 1 : capacity) {}

size_t BufferedWriteStream::Write(const void* buffer, size_t count) {
  if (count >= buffer_.size()) {
    Flush();
    target_.WriteBuffer(buffer, count);
    return count;
  }
  // The count is below the capacity here, so it fits after a flush: with a capacity of 10 and 7
  // used, 4 more send the 7 first.
  if (count > buffer_.size() - used_) Flush();
  std::memcpy(buffer_.data() + used_, buffer, count);
  used_ += count;
  return count;
}

void BufferedWriteStream::Flush() {
  if (used_ == 0) return;
  const size_t used = used_;
  // Emptied before the write, so that bytes a raising target refused are not sent again by a later
  // Flush.
  used_ = 0;
  target_.WriteBuffer(buffer_.data(), used);
}

size_t BufferedWriteStream::Read(void* buffer, size_t count) {
  Flush();
  return target_.Read(buffer, count);
}

int64_t BufferedWriteStream::Seek(int64_t offset, SeekOrigin origin) {
  if (offset == 0 && origin == SeekOrigin::kCurrent) {
    const int64_t position = target_.Seek(0, SeekOrigin::kCurrent);
    return position < 0 ? position : position + int64_t(used_);
  }
  Flush();
  return target_.Seek(offset, origin);
}

int64_t BufferedWriteStream::Size() const {
  const int64_t size = target_.Size();
  return size < 0 ? size : size + int64_t(used_);
}

void BufferedWriteStream::SetSize(int64_t size) {
  Flush();
  target_.SetSize(size);
}

}  // namespace quillet::net
