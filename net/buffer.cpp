#include "net/buffer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "net/stream.h"
#include "net/string_helpers.h"

namespace quillet {

// Storage above this is handed back to the allocator when the buffer empties; below it the
// allocation is kept for the next arrival, so a steady stream of reads never allocates.
static constexpr size_t kRetainedStorage = 256 * 1024;

TIdBuffer::TIdBuffer(TIdBufferBytesRemoved AOnBytesRemoved)
    : FOnBytesRemoved(std::move(AOnBytesRemoved)) {}

void TIdBuffer::Clear() {
  FBytes.clear();
  if (FBytes.capacity() > kRetainedStorage) FBytes.shrink_to_fit();
  FHeadIndex = 0;
  FSize = 0;
}

void TIdBuffer::CompactHead(bool ACanShrink) {
  if (FHeadIndex > 0) {
    std::memmove(FBytes.data(), FBytes.data() + FHeadIndex, size_t(FSize));
    FHeadIndex = 0;
  }
  if (ACanShrink && int(FBytes.size()) > FSize) FBytes.resize(size_t(FSize));
}

void TIdBuffer::Write(const TIdBytes& ABytes, int ADestIndex) {
  Write(ABytes.data(), int(ABytes.size()), ADestIndex);
}

void TIdBuffer::Write(std::u16string_view AString, const IIdTextEncoding& AByteEncoding,
                      int ADestIndex) {
  TIdBytes bytes;
  ResolveEncoding(AByteEncoding, FByteEncoding)->Encode(AString, bytes);
  Write(bytes, ADestIndex);
}

void TIdBuffer::Write(const uint8_t* AData, int ACount, int ADestIndex) {
  if (ACount <= 0) return;
  int64_t dest = ADestIndex < 0 ? 0 : ADestIndex;
  if (int64_t(FSize) + dest > int64_t(INT_MAX) - ACount) {
    throw EIdTooMuchDataInBuffer(u"Too much data in buffer.");
  }
  if (ADestIndex > FSize) throw EIdException(u"Index out of bounds.");
  int at = ADestIndex < 0 ? FSize : ADestIndex;
  int newSize = std::max(FSize, at + ACount);
  if (FSize == 0) {
    FBytes.resize(size_t(ACount));
    FHeadIndex = 0;
  } else {
    CompactHead(false);
    if (int(FBytes.size()) < newSize) {
      // Grow with a reserve so that the next arrivals fit without another reallocation.
      FBytes.resize(size_t(FSize) + size_t(ACount) + size_t(std::max(FGrowthFactor, 0)));
    }
  }
  std::memcpy(FBytes.data() + FHeadIndex + at, AData, size_t(ACount));
  FSize = newSize;
}

int TIdBuffer::IndexOf(const TIdBytes& ABytes, int AStartPos) const {
  return IndexOf(ABytes.data(), int(ABytes.size()), AStartPos);
}

int TIdBuffer::IndexOf(const uint8_t* APattern, int ALength, int AStartPos) const {
  if (FSize == 0) return -1;
  if (ALength <= 0) throw EIdException(u"Buffer terminator must be specified.");
  if (AStartPos < 0 || AStartPos >= FSize) {
    throw EIdException(u"Buffer start position is invalid.");
  }
  const uint8_t* base = Data();
  const uint8_t* end = base + FSize;
  const uint8_t* p = base + AStartPos;
  // Find the first byte with memchr and compare the rest only there.
  while (end - p >= ALength) {
    auto* hit = static_cast<const uint8_t*>(std::memchr(p, APattern[0], size_t(end - p)));
    if (hit == nullptr || end - hit < ALength) return -1;
    if (ALength == 1 || std::memcmp(hit + 1, APattern + 1, size_t(ALength - 1)) == 0) {
      return int(hit - base);
    }
    p = hit + 1;
  }
  return -1;
}

int TIdBuffer::IndexOf(uint8_t AByte, int AStartPos) const {
  return IndexOf(&AByte, 1, AStartPos);
}

void TIdBuffer::CheckNotEnough(int AByteCount) const {
  if (AByteCount > FSize) {
    throw EIdNotEnoughDataInBuffer(u"Not enough data in buffer. (" + IntToText(AByteCount) + u"/" +
                                   IntToText(FSize) + u")");
  }
}

void TIdBuffer::ExtractToBytes(TIdBytes& VBytes, int AByteCount, bool AAppend) {
  if (AByteCount < 0) AByteCount = FSize;
  if (AByteCount == 0) return;
  CheckNotEnough(AByteCount);
  const uint8_t* src = Data();
  if (AAppend) {
    VBytes.insert(VBytes.end(), src, src + AByteCount);
  } else {
    if (VBytes.size() < size_t(AByteCount)) VBytes.resize(size_t(AByteCount));
    std::memcpy(VBytes.data(), src, size_t(AByteCount));
  }
  Remove(AByteCount);
}

std::u16string TIdBuffer::ExtractToString(int AByteCount, const IIdTextEncoding& AByteEncoding) {
  if (AByteCount < 0) AByteCount = FSize;
  if (AByteCount < 1) return {};
  CheckNotEnough(AByteCount);
  std::u16string result;
  ResolveEncoding(AByteEncoding, FByteEncoding)->Decode(Data(), size_t(AByteCount), result);
  Remove(AByteCount);
  return result;
}

void TIdBuffer::ExtractToStream(TIdStream& AStream, int AByteCount) {
  if (AByteCount < 0) AByteCount = FSize;
  if (AByteCount == 0) return;
  CheckNotEnough(AByteCount);
  AStream.WriteBuffer(Data(), size_t(AByteCount));
  Remove(AByteCount);
}

void TIdBuffer::SaveToStream(TIdStream& AStream) const {
  if (FSize > 0) AStream.WriteBuffer(Data(), size_t(FSize));
}

void TIdBuffer::Remove(int AByteCount) {
  if (AByteCount <= 0) return;
  if (AByteCount >= FSize) {
    int removed = FSize;
    Clear();
    NotifyRemoved(removed);
    return;
  }
  FHeadIndex += AByteCount;
  FSize -= AByteCount;
  // Consumed bytes are reclaimed in batches of more than GrowthFactor, and only once they
  // outnumber the bytes that would have to move: cutting lines out of a full 32 KB read
  // then moves each byte about once instead of once per 2 KB consumed.
  if (FHeadIndex > FGrowthFactor && FHeadIndex >= FSize) {
    CompactHead(false);
    if (int(FBytes.size()) - FSize > FGrowthFactor) {
      FBytes.resize(size_t(FSize) + size_t(std::max(FGrowthFactor, 0)));
    }
  }
  NotifyRemoved(AByteCount);
}

void TIdBuffer::NotifyRemoved(int ABytes) {
  if (FOnBytesRemoved) FOnBytesRemoved(*this, ABytes);
}

uint8_t TIdBuffer::PeekByte(int AIndex) const {
  if (FSize == 0) throw EIdException(u"No bytes in buffer.");
  if (AIndex < 0 || AIndex >= FSize) throw EIdException(u"Index out of bounds.");
  return Data()[AIndex];
}

}  // namespace quillet
