// uuencode and xxencode line decoders: one encoded line per call.
#pragma once

#include "mime/decoder.h"

namespace quillet::mime {

// The first character of a line gives the number of bytes the line holds; the rest are
// groups of four. A line cut short in transport yields only the bytes it still carries.
class Decoder00e : public Decoder4To3 {
 protected:
  using Decoder4To3::Decoder4To3;
  void DecodePiece(const uint8_t* data, size_t length) override;
};

// The grave accent and the space stand for 0, "!" to "_" for 1 to 63.
class UuDecoder : public Decoder00e {
 public:
  UuDecoder();
};

class XxDecoder : public Decoder00e {
 public:
  XxDecoder();
};

}  // namespace quillet::mime
