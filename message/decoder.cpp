/*
 * Collects encoded input from a stream or a text into one buffer and passes it to the virtual
 * DecodePiece; also holds the table-driven decoding of four characters to three bytes. DecodeBegin
 * sets the destination that WriteOutput writes to, and DecodeEnd clears it.
 */
#include "message/decoder.h"

#include <algorithm>

namespace quillet {

void TIdDecoder::DecodeBegin(TIdStream& ADestStream) {
  FStream = &ADestStream;
}

void TIdDecoder::DecodeEnd() {
  FStream = nullptr;
}

void TIdDecoder::Decode(TIdStream& ASrcStream, int64_t ABytes) {
  // A position beyond the end counts as nothing left rather than as a negative count.
  int64_t remaining = std::max<int64_t>(0, ASrcStream.Size() - ASrcStream.Position());
  size_t count = size_t(ABytes < 0 ? remaining : std::min(ABytes, remaining));
  FPiece.resize(count);
  size_t got = 0;
  // A read may return less than was asked for, so it repeats until the count is reached or the
  // stream gives nothing; only the bytes received are decoded.
  while (got < count) {
    size_t n = ASrcStream.Read(FPiece.data() + got, count - got);
    if (n == 0) break;
    got += n;
  }
  DecodePiece(FPiece.data(), got);
}

void TIdDecoder::DecodeUnits(std::u16string_view AIn) {
  FPiece.clear();
  EightBitEncoding()->Encode(AIn, FPiece);
  DecodePiece(FPiece.data(), FPiece.size());
}

void TIdDecoder::WriteOutput(const uint8_t* AData, size_t ALength) {
  if (FStream != nullptr && ALength > 0) FStream->WriteBuffer(AData, ALength);
}

void TIdDecoder4to3::ConstructDecodeTable(std::string_view ACodingTable,
                                          TIdDecodeTable& ADecodeArray) {
  ADecodeArray.fill(255);
  for (size_t i = 0; i < ACodingTable.size(); ++i) {
    // The cast keeps the index from going negative where char is signed.
    ADecodeArray[uint8_t(ACodingTable[i])] = uint8_t(i);
  }
}

TIdDecoder4to3::TIdDecoder4to3(std::string_view ACodingTable, const TIdDecodeTable& ADecodeTable,
                               uint8_t AFillChar)
    : FCodingTable(ACodingTable), FDecodeTable(ADecodeTable), FFillChar(AFillChar) {}

void TIdDecoder4to3::DecodePiece(const uint8_t* AData, size_t ALength) {
  DecodeGroups(AData, ALength, true, FDecoded);
  WriteOutput(FDecoded.data(), FDecoded.size());
}

void TIdDecoder4to3::DecodeGroups(const uint8_t* AData, size_t ALength, bool AUseFillCheck,
                                  TIdBytes& AOut) const {
  // Ten characters count as eight and give six bytes.
  const size_t length = ALength - ALength % 4;
  AOut.resize(length / 4 * 3);
  const uint8_t* table = FDecodeTable.data();
  uint8_t* dst = AOut.data();
  // The value 255 of a character outside the alphabet is masked like any other value, so
  // it counts as 63 in every position.
  for (size_t i = 0; i < length; i += 4, dst += 3) {
    const unsigned t0 = table[AData[i]];
    const unsigned t1 = table[AData[i + 1]];
    const unsigned t2 = table[AData[i + 2]];
    const unsigned t3 = table[AData[i + 3]];
    // In base64 "TWFu" has the values 19, 22, 5 and 46, which give 77, 97 and 110, the bytes of
    // "Man".
    dst[0] = uint8_t(((t0 & 63) << 2) | ((t1 >> 4) & 3));
    dst[1] = uint8_t(((t1 & 15) << 4) | ((t2 >> 2) & 15));
    dst[2] = uint8_t(((t2 & 3) << 6) | (t3 & 63));
  }
  // "TWE=" loses one byte and yields two; "TQ==" loses two and yields one.
  if (AUseFillCheck && length > 0 && AData[length - 1] == FFillChar) {
    AOut.pop_back();
    if (AData[length - 2] == FFillChar) AOut.pop_back();
  }
}

}  // namespace quillet
