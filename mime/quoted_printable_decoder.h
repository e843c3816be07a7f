// Quoted-printable (RFC 2045) decoder, fed one line at a time with its line break.
#pragma once

#include "mime/decoder.h"

namespace quillet {

// Never fails: a malformed "=" escape vanishes and the text after it stays.
class QuotedPrintableDecoder : public Decoder {
 protected:
  void DecodePiece(const uint8_t* data, size_t length) override;

 private:
  Bytes line_;  // the piece without the blanks before its line break
  Bytes decoded_;
};

}  // namespace quillet
