// Quoted-printable (RFC 2045) decoder, fed one line at a time with its line break.
#pragma once

#include "message/decoder.h"

namespace quillet {

// Never fails: a malformed "=" escape vanishes and the text after it stays.
class TIdDecoderQuotedPrintable : public TIdDecoder {
 protected:
  void DecodePiece(const uint8_t* AData, size_t ALength) override;

 private:
  TIdBytes FLine;  // the piece without the blanks before its line break
  TIdBytes FDecoded;
};

}  // namespace quillet
