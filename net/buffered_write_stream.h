// A write-behind buffer in front of another stream, so that many small writes (a decoded
// line at a time) reach a file as few large ones.
#pragma once

#include <cstdint>
#include <vector>

#include "net/stream.h"

namespace quillet::net {

// Only writes are buffered; Seek(0, SeekOrigin::kCurrent) answers the position including the
// buffered bytes, and every other operation flushes first. The destructor does not flush:
// a writer that failed half-way must not have its partial bytes written behind its back,
// so callers call Flush when they are done.
class BufferedWriteStream : public Stream {
 public:
  explicit BufferedWriteStream(Stream& target, size_t capacity = 64 * 1024);

  // Raises StreamError when the target does not take all bytes.
  size_t Write(const void* buffer, size_t count) override;
  size_t Read(void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() const override;
  void SetSize(int64_t size) override;

  // Hands the buffered bytes to the target; raises StreamError when it cannot take them.
  void Flush();

 private:
  Stream& target_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
};

}  // namespace quillet::net
