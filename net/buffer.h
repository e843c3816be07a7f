// The input buffer of an I/O handler: bytes received from the transport and not yet
// consumed. Lines are cut out of it without moving or reallocating for every line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/exceptions.h"
#include "net/text_encoding.h"

namespace quillet {

class TIdStream;

QUILLET_DECLARE_EXCEPTION(EIdTooMuchDataInBuffer, EIdException);
QUILLET_DECLARE_EXCEPTION(EIdNotEnoughDataInBuffer, EIdException);

class TIdBuffer {
 public:
  // Called after bytes were consumed, with the number consumed.
  using TIdBufferBytesRemoved = std::function<void(TIdBuffer& ASender, int ABytes)>;

  TIdBuffer() = default;
  explicit TIdBuffer(TIdBufferBytesRemoved AOnBytesRemoved);

  // Number of unconsumed bytes; every position the buffer takes or returns is relative to
  // the first of them.
  int Size() const { return FSize; }
  int Capacity() const { return int(FBytes.size()); }
  int GrowthFactor() const { return FGrowthFactor; }
  void SetGrowthFactor(int AValue) { FGrowthFactor = AValue; }
  const IIdTextEncoding& Encoding() const { return FByteEncoding; }
  void SetEncoding(IIdTextEncoding AValue) { FByteEncoding = std::move(AValue); }
  void SetOnBytesRemoved(TIdBufferBytesRemoved AValue) { FOnBytesRemoved = std::move(AValue); }

  // The unconsumed bytes themselves, valid until the next change of the buffer.
  const uint8_t* Data() const { return FBytes.data() + FHeadIndex; }

  // Releases the storage.
  void Clear();
  // Moves the unconsumed bytes to the start of the storage; with ACanShrink the storage
  // is cut to the unconsumed bytes.
  void CompactHead(bool ACanShrink = true);

  // Appends the bytes, or with ADestIndex >= 0 writes them over the unconsumed bytes from
  // that position on, lengthening the buffer where they reach past its end.
  // Raises EIdTooMuchDataInBuffer when the size would pass the largest integer, and
  // "Index out of bounds." for a destination beyond the end.
  void Write(const TIdBytes& ABytes, int ADestIndex = -1);
  void Write(const uint8_t* AData, int ACount, int ADestIndex = -1);
  void Write(std::u16string_view AString, const IIdTextEncoding& AByteEncoding = nullptr,
             int ADestIndex = -1);

  // First position at or after AStartPos where the whole pattern lies, or -1 (always -1
  // for an empty buffer). Raises "Buffer terminator must be specified." for an empty
  // pattern and "Buffer start position is invalid." for a start outside the bytes.
  int IndexOf(const TIdBytes& ABytes, int AStartPos = 0) const;
  int IndexOf(const uint8_t* APattern, int ALength, int AStartPos = 0) const;
  int IndexOf(uint8_t AByte, int AStartPos = 0) const;

  // Takes AByteCount bytes (negative: all) and appends them to VBytes, or writes them over
  // its start. Raises EIdNotEnoughDataInBuffer "Not enough data in buffer. (%d/%d)" when
  // fewer are buffered.
  void ExtractToBytes(TIdBytes& VBytes, int AByteCount = -1, bool AAppend = true);
  // Takes AByteCount bytes (negative: all) and decodes them with the given encoding, else
  // the buffer's, else the process default.
  std::u16string ExtractToString(int AByteCount = -1,
                                 const IIdTextEncoding& AByteEncoding = nullptr);
  // Takes AByteCount bytes (negative: all) and writes them to the stream.
  void ExtractToStream(TIdStream& AStream, int AByteCount = -1);
  // Writes the unconsumed bytes to the stream without consuming them.
  void SaveToStream(TIdStream& AStream) const;

  // Consumes AByteCount bytes; consuming all of them or more releases the storage. Once
  // more than GrowthFactor consumed bytes lie before the rest, and the rest is no larger,
  // the rest moves to the front and storage standing empty beyond GrowthFactor is cut.
  void Remove(int AByteCount);
  // The byte at AIndex without consuming it. Raises "No bytes in buffer." or
  // "Index out of bounds.".
  uint8_t PeekByte(int AIndex) const;

 private:
  void CheckNotEnough(int AByteCount) const;
  void NotifyRemoved(int ABytes);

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

  std::vector<uint8_t, DefaultInitAllocator<uint8_t>> FBytes;  // its length is the capacity
  IIdTextEncoding FByteEncoding;
  int FGrowthFactor = 2048;
  int FHeadIndex = 0;
  TIdBufferBytesRemoved FOnBytesRemoved;
  int FSize = 0;
};

}  // namespace quillet
