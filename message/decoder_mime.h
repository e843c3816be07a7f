// Base64 (RFC 2045) decoders.
#pragma once

#include "message/decoder.h"

namespace quillet {

// Decodes each piece on its own. Characters outside the base64 alphabet (line breaks,
// blanks, stray bytes) are skipped, as RFC 2045 asks, so they cannot shift the groups
// that follow; the fill character "=" is kept for the padding check.
class TIdDecoderMIME : public TIdDecoder4to3 {
 public:
  TIdDecoderMIME();

 protected:
  void DecodePiece(const uint8_t* AData, size_t ALength) override;
  // Appends the alphabet and fill characters of the input to AOut.
  void AppendAlphabetChars(const uint8_t* AData, size_t ALength, TIdBytes& AOut) const;

 private:
  TIdBytes FFiltered;
};

// Base64 fed in pieces of any length: an incomplete group at the end of a piece waits for
// the next piece, so the bytes do not depend on where the text was split.
class TIdDecoderMIMELineByLine : public TIdDecoderMIME {
 public:
  void DecodeBegin(TIdStream& ADestStream) override;
  // Pads a waiting incomplete group with "=" and decodes it.
  void DecodeEnd() override;

 protected:
  void DecodePiece(const uint8_t* AData, size_t ALength) override;

 private:
  TIdBytes FLeftFromLastTime;
};

}  // namespace quillet
