// The input buffer of an I/O handler: bytes received from the transport and not yet
// consumed. Lines are cut out of it without moving or reallocating for every line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/error.h"
#include "net/text_encoding.h"

namespace quillet::net {

QUILLET_DECLARE_EXCEPTION(TooMuchDataInBufferError, Error);
QUILLET_DECLARE_EXCEPTION(NotEnoughDataInBufferError, Error);

class Buffer {
 public:
  Buffer() = default;

  // Number of unconsumed bytes; every position the buffer takes or returns is relative to
  // the first of them.
  int Size() const { return size_; }
  int Capacity() const { return int(bytes_.size()); }
  int GrowthFactor() const { return growth_factor_; }
  void SetGrowthFactor(int value) { growth_factor_ = value; }

  // The unconsumed bytes themselves, valid until the next change of the buffer.
  const uint8_t* Data() const { return bytes_.data() + head_index_; }

  // Releases the storage.
  void Clear();
  // Moves the unconsumed bytes to the start of the storage; with can_shrink the storage
  // is cut to the unconsumed bytes.
  void CompactHead(bool can_shrink = true);

  // Appends the bytes. Raises TooMuchDataInBufferError when the size would pass the
  // largest integer.
  void Write(const Bytes& bytes);
  void Write(const uint8_t* data, int count);

  // First position at or after start_pos where the whole pattern lies, or -1 (always -1
  // for an empty buffer). Raises "Buffer terminator must be specified." for an empty
  // pattern and "Buffer start position is invalid." for a start outside the bytes.
  int IndexOf(const uint8_t* pattern, int length, int start_pos = 0) const;

  // Takes byte_count bytes (negative: all) and appends them to bytes, or writes them over
  // its start. Raises NotEnoughDataInBufferError "Not enough data in buffer. (%d/%d)" when
  // fewer are buffered.
  void ExtractToBytes(Bytes& bytes, int byte_count = -1, bool append = true);

  // Consumes byte_count bytes; consuming all of them or more releases the storage. Once
  // more than GrowthFactor consumed bytes lie before the rest, and the rest is no larger,
  // the rest moves to the front and storage standing empty beyond GrowthFactor is cut.
  void Remove(int byte_count);
  // Drops the first byte_count bytes (at most Size()) without moving or freeing storage:
  // the dropped bytes stay where they were until the next Write, Remove or Clear, so a
  // view of them that the caller still holds stays valid until then.
  // Inline: it runs once for every line of a message.
  void Consume(int byte_count) {
    byte_count = byte_count < size_ ? byte_count : size_;
    if (byte_count <= 0) return;
    head_index_ += byte_count;
    size_ -= byte_count;
    // An empty buffer starts over at the front; the next Write compacts whatever remains.
    if (size_ == 0) head_index_ = 0;
  }

 private:
  void CheckNotEnough(int byte_count) const;

  // Storage grows without zero-filling: every byte below the size is written before it is
  // read, and the buffer is resized on every append.
  template <class T>
  struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = DefaultInitAllocator<U>;
    };
    using std::allocator<T>::allocator;
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  };

  std::vector<uint8_t, DefaultInitAllocator<uint8_t>> bytes_;  // its length is the capacity
  int growth_factor_ = 2048;
  int head_index_ = 0;
  int size_ = 0;
};

}  // namespace quillet::net
