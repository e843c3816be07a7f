#include "message/decoder_uue.h"

#include <algorithm>

namespace quillet {

void TIdDecoder00E::DecodePiece(const uint8_t* AData, size_t ALength) {
  if (ALength == 0) return;
  // A length character outside the alphabet reads as 255: the line then writes all it has.
  const size_t announced = FDecodeTable[AData[0]];
  DecodeGroups(AData + 1, ALength - 1, false, FDecoded);
  WriteOutput(FDecoded.data(), std::min(announced, FDecoded.size()));
}

TIdDecoderUUE::TIdDecoderUUE() : TIdDecoder00E(UUECodingTable, UUEDecodeTable(), '`') {}

TIdDecoderXXE::TIdDecoderXXE() : TIdDecoder00E(XXECodingTable, XXEDecodeTable(), '+') {}

}  // namespace quillet
