#include "net/buffered_write_stream.h"

#include <cstring>

namespace quillet {

TIdBufferedWriteStream::TIdBufferedWriteStream(TIdStream& ATarget, size_t ACapacity)
    : FTarget(ATarget), FBuffer(ACapacity == 0 ? 1 : ACapacity) {}

size_t TIdBufferedWriteStream::Write(const void* buffer, size_t count) {
  if (count >= FBuffer.size()) {
    Flush();
    FTarget.WriteBuffer(buffer, count);
    return count;
  }
  if (count > FBuffer.size() - FUsed) Flush();
  std::memcpy(FBuffer.data() + FUsed, buffer, count);
  FUsed += count;
  return count;
}

void TIdBufferedWriteStream::Flush() {
  if (FUsed == 0) return;
  const size_t used = FUsed;
  FUsed = 0;
  FTarget.WriteBuffer(FBuffer.data(), used);
}

size_t TIdBufferedWriteStream::Read(void* buffer, size_t count) {
  Flush();
  return FTarget.Read(buffer, count);
}

int64_t TIdBufferedWriteStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == TSeekOrigin::soCurrent) {
    const int64_t position = FTarget.Seek(0, TSeekOrigin::soCurrent);
    return position < 0 ? position : position + int64_t(FUsed);
  }
  Flush();
  return FTarget.Seek(offset, origin);
}

int64_t TIdBufferedWriteStream::Size() const {
  const int64_t size = FTarget.Size();
  return size < 0 ? size : size + int64_t(FUsed);
}

void TIdBufferedWriteStream::SetSize(int64_t size) {
  Flush();
  FTarget.SetSize(size);
}

}  // namespace quillet
