#include "message/decoder_mime.h"

namespace quillet {

TIdDecoderMIME::TIdDecoderMIME() : TIdDecoder4to3(Base64CodingTable, Base64DecodeTable(), '=') {}

void TIdDecoderMIME::AppendAlphabetChars(const uint8_t* AData, size_t ALength,
                                         TIdBytes& AOut) const {
  size_t base = AOut.size();
  AOut.resize(base + ALength);
  uint8_t* dst = AOut.data() + base;
  for (size_t i = 0; i < ALength; ++i) {
    const uint8_t c = AData[i];
    *dst = c;
    // Branch-free: the byte is always stored, and the cursor moves only past kept bytes.
    dst += (FDecodeTable[c] != 255) | (c == FFillChar);
  }
  AOut.resize(size_t(dst - AOut.data()));
}

void TIdDecoderMIME::DecodePiece(const uint8_t* AData, size_t ALength) {
  FFiltered.clear();
  AppendAlphabetChars(AData, ALength, FFiltered);
  TIdDecoder4to3::DecodePiece(FFiltered.data(), FFiltered.size());
}

void TIdDecoderMIMELineByLine::DecodeBegin(TIdStream& ADestStream) {
  TIdDecoderMIME::DecodeBegin(ADestStream);
  FLeftFromLastTime.clear();
}

void TIdDecoderMIMELineByLine::DecodeEnd() {
  if (!FLeftFromLastTime.empty()) {
    FLeftFromLastTime.resize(4, FFillChar);
    TIdDecoder4to3::DecodePiece(FLeftFromLastTime.data(), FLeftFromLastTime.size());
    FLeftFromLastTime.clear();
  }
  TIdDecoderMIME::DecodeEnd();
}

void TIdDecoderMIMELineByLine::DecodePiece(const uint8_t* AData, size_t ALength) {
  // The leftover doubles as the work buffer: the piece goes behind it, whole groups are
  // decoded and only the new incomplete group stays.
  AppendAlphabetChars(AData, ALength, FLeftFromLastTime);
  const size_t whole = FLeftFromLastTime.size() - FLeftFromLastTime.size() % 4;
  if (whole == 0) return;
  TIdDecoder4to3::DecodePiece(FLeftFromLastTime.data(), whole);
  FLeftFromLastTime.erase(FLeftFromLastTime.begin(), FLeftFromLastTime.begin() + long(whole));
}

}  // namespace quillet
