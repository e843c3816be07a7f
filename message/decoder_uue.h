// uuencode and xxencode line decoders: one encoded line per call.
#pragma once

#include "message/decoder.h"

namespace quillet {

// The first character of a line gives the number of bytes the line holds; the rest are
// groups of four. A line cut short in transport yields only the bytes it still carries.
class TIdDecoder00E : public TIdDecoder4to3 {
 protected:
  using TIdDecoder4to3::TIdDecoder4to3;
  void DecodePiece(const uint8_t* AData, size_t ALength) override;
};

// The grave accent and the space stand for 0, "!" to "_" for 1 to 63.
class TIdDecoderUUE : public TIdDecoder00E {
 public:
  TIdDecoderUUE();
};

class TIdDecoderXXE : public TIdDecoder00E {
 public:
  TIdDecoderXXE();
};

}  // namespace quillet
