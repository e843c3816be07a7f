// Base64 (RFC 2045) decoders.
#pragma once

#include "mime/decoder.h"

namespace quillet::mime {

// Decodes each piece on its own; an incomplete group at its end is ignored. Characters
// outside the base64 alphabet (line breaks, blanks, stray bytes) are skipped, as RFC 2045
// asks, so they cannot shift the groups that follow. The fill character "=" is kept: when
// the last whole group of a piece ends in one or two of them, one or two bytes are dropped.
class Base64Decoder : public Decoder4To3 {
 public:
  Base64Decoder();

 protected:
  void DecodePiece(const uint8_t* data, size_t length) override;
  // The hot path: filters and decodes in one pass and writes the whole groups' bytes.
  // carry holds the characters of an incomplete group, before and after.
  void DecodeAlphabet(const uint8_t* data, size_t length, net::Bytes& carry);

 private:
  net::Bytes group_;
};

// Base64 fed in pieces of any length: an incomplete group at the end of a piece waits for
// the next piece, so the bytes do not depend on where the text was split.
class Base64LineDecoder : public Base64Decoder {
 public:
  void DecodeBegin(net::Stream& dest_stream) override;
  // Decodes a waiting last group as if padded with "=": two characters give one byte,
  // three give two, as encoders that strip the padding write them. A lone character holds
  // no byte: the text was cut, and Incomplete is set.
  void DecodeEnd() override;

 protected:
  void DecodePiece(const uint8_t* data, size_t length) override;

 private:
  net::Bytes left_from_last_time_;
};

}  // namespace quillet::mime
