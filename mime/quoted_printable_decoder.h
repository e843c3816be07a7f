// Quoted-printable (RFC 2045) decoder, fed one line at a time with its line break.
#pragma once

#include "mime/decoder.h"

namespace quillet::mime {

// Never fails: a malformed "=" escape vanishes and the text after it stays.
class QuotedPrintableDecoder : public Decoder {
 protected:
  void DecodePiece(const uint8_t* data, size_t length) override;

 private:
  net::Bytes line_;  // the piece without the blanks before its line break
  net::Bytes decoded_;
};

}  // namespace quillet::mime
