#include "mime/uu_decoder.h"

#include <algorithm>

namespace quillet::mime {

void Decoder00e::DecodePiece(const uint8_t* data, size_t length) {
  if (length == 0) return;
  // A length character outside the alphabet reads as 255: the line then writes all it has.
  const size_t announced = decode_table_[data[0]];
  DecodeGroups(data + 1, length - 1, false, decoded_);
  WriteOutput(decoded_.data(), std::min(announced, decoded_.size()));
}

UuDecoder::UuDecoder() : Decoder00e(kUueCodingTable, UUEDecodeTable(), '`') {}

XxDecoder::XxDecoder() : Decoder00e(kXxeCodingTable, XXEDecodeTable(), '+') {}

}  // namespace quillet::mime
