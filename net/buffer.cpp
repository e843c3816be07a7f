#include "net/buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "net/string_helpers.h"

namespace quillet::net {

// Storage above this is handed back to the allocator when the buffer empties; below it the
// allocation is kept for the next arrival, so a steady stream of reads never allocates.
static constexpr size_t kRetainedStorage = 256 * 1024;

void Buffer::Clear() {
  bytes_.clear();
  if (bytes_.capacity() > kRetainedStorage) bytes_.shrink_to_fit();
  head_index_ = 0;
  size_ = 0;
}

void Buffer::CompactHead(bool can_shrink) {
  if (head_index_ > 0) {
    std::memmove(bytes_.data(), bytes_.data() + head_index_, size_t(size_));
    head_index_ = 0;
  }
  if (can_shrink && int(bytes_.size()) > size_) bytes_.resize(size_t(size_));
}

void Buffer::Write(const Bytes& bytes) {
  Write(bytes.data(), int(bytes.size()));
}

void Buffer::Write(const uint8_t* data, int count) {
  if (count <= 0) return;
  if (int64_t(size_) > int64_t(INT_MAX) - count) {
    throw TooMuchDataInBufferError(u"Too much data in buffer.");
  }
  const int at = size_;
  const int new_size = size_ + count;
  if (size_ == 0) {
    bytes_.resize(size_t(count));
    head_index_ = 0;
  } else {
    CompactHead(false);
    if (int(bytes_.size()) < new_size) {
      // Grow with a reserve so that the next arrivals fit without another reallocation.
      bytes_.resize(size_t(size_) + size_t(count) + size_t(std::max(growth_factor_, 0)));
    }
  }
  std::memcpy(bytes_.data() + head_index_ + at, data, size_t(count));
  size_ = new_size;
}

int Buffer::IndexOf(const uint8_t* pattern, int length, int start_pos) const {
  if (size_ == 0) return -1;
  if (length <= 0) throw Error(u"Buffer terminator must be specified.");
  if (start_pos < 0 || start_pos >= size_) {
    throw Error(u"Buffer start position is invalid.");
  }
  const uint8_t* base = Data();
  const uint8_t* end = base + size_;
  const uint8_t* p = base + start_pos;
  // Find the first byte with memchr and compare the rest only there.
  while (end - p >= length) {
    auto* hit = static_cast<const uint8_t*>(std::memchr(p, pattern[0], size_t(end - p)));
    if (hit == nullptr || end - hit < length) return -1;
    if (length == 1 || std::memcmp(hit + 1, pattern + 1, size_t(length - 1)) == 0) {
      return int(hit - base);
    }
    p = hit + 1;
  }
  return -1;
}

void Buffer::CheckNotEnough(int byte_count) const {
  if (byte_count > size_) {
    throw NotEnoughDataInBufferError(u"Not enough data in buffer. (" + IntToText(byte_count) +
                                     u"/" + IntToText(size_) + u")");
  }
}

void Buffer::ExtractToBytes(Bytes& bytes, int byte_count, bool append) {
  if (byte_count < 0) byte_count = size_;
  if (byte_count == 0) return;
  CheckNotEnough(byte_count);
  const uint8_t* src = Data();
  if (append) {
    bytes.insert(bytes.end(), src, src + byte_count);
  } else {
    if (bytes.size() < size_t(byte_count)) bytes.resize(size_t(byte_count));
    std::memcpy(bytes.data(), src, size_t(byte_count));
  }
  Remove(byte_count);
}

void Buffer::Remove(int byte_count) {
  if (byte_count <= 0) return;
  if (byte_count >= size_) {
    Clear();
    return;
  }
  head_index_ += byte_count;
  size_ -= byte_count;
  // Consumed bytes are reclaimed in batches of more than GrowthFactor, and only once they
  // outnumber the bytes that would have to move: cutting lines out of a full 32 KB read
  // then moves each byte about once instead of once per 2 KB consumed.
  if (head_index_ > growth_factor_ && head_index_ >= size_) {
    CompactHead(false);
    if (int(bytes_.size()) - size_ > growth_factor_) {
      bytes_.resize(size_t(size_) + size_t(std::max(growth_factor_, 0)));
    }
  }
}

}  // namespace quillet::net
