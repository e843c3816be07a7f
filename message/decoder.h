// Transfer decoders: stream filters that turn the encoded text of a message part back into
// the bytes the sender encoded. A decoder is started on a destination stream, fed encoded
// text piece by piece and ended; decoded bytes go to the destination as each piece is done.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "message/decode_tables.h"
#include "net/stream.h"
#include "net/text_encoding.h"

namespace quillet {

class TIdDecoder {
 public:
  TIdDecoder() = default;
  virtual ~TIdDecoder() = default;
  TIdDecoder(const TIdDecoder&) = delete;
  TIdDecoder& operator=(const TIdDecoder&) = delete;

  // The destination stays assigned, not owned, until DecodeEnd.
  virtual void DecodeBegin(TIdStream& ADestStream);
  virtual void DecodeEnd();
  // Decodes ABytes bytes from the source's position (negative: all that remain).
  virtual void Decode(TIdStream& ASrcStream, int64_t ABytes = -1);
  // Decodes one piece of text; character n stands for byte n (the 8-bit encoding).
  void Decode(std::u16string_view AIn) { DecodeUnits(AIn); }

  // One-shot helpers: a fresh decoder of the given class over one piece of text.
  template <class TDecoder>
  static TIdBytes DecodeBytes(std::u16string_view AIn);
  template <class TDecoder>
  static std::u16string DecodeString(std::u16string_view AIn,
                                     const IIdTextEncoding& AByteEncoding = nullptr);
  template <class TDecoder>
  static void DecodeStream(std::u16string_view AIn, TIdStream& ADestStream);

 protected:
  // Decodes one piece of encoded bytes and writes what it yields through WriteOutput.
  virtual void DecodePiece(const uint8_t* AData, size_t ALength) = 0;
  // Decodes one piece of text: by default its 8-bit bytes through DecodePiece. A decoder
  // on the hot path may read the UTF-16 units directly instead.
  virtual void DecodeUnits(std::u16string_view AIn);
  // Writes to the destination; without one the bytes are dropped.
  void WriteOutput(const uint8_t* AData, size_t ALength);

  TIdStream* FStream = nullptr;

 private:
  TIdBytes FPiece;  // reused between pieces so that line-by-line feeding does not allocate
};

// Decoders that map groups of four alphabet characters to three bytes.
class TIdDecoder4to3 : public TIdDecoder {
 public:
  // Every entry 255, then the entry of the i-th alphabet character (from 0) set to i.
  static void ConstructDecodeTable(std::string_view ACodingTable, TIdDecodeTable& ADecodeArray);

  // The padding character; the UUE and XXE readers skip a line that holds only this.
  uint8_t FillChar() const { return FFillChar; }

 protected:
  TIdDecoder4to3(std::string_view ACodingTable, const TIdDecodeTable& ADecodeTable,
                 uint8_t AFillChar);

  void DecodePiece(const uint8_t* AData, size_t ALength) override;
  // Decodes the whole groups of the input into AOut (replacing its content); a trailing
  // incomplete group is ignored. With AUseFillCheck, one or two fill characters at the very
  // end remove one or two bytes. A character outside the alphabet counts as 63.
  void DecodeGroups(const uint8_t* AData, size_t ALength, bool AUseFillCheck, TIdBytes& AOut) const;

  std::string FCodingTable;
  TIdDecodeTable FDecodeTable;
  uint8_t FFillChar;
  TIdBytes FDecoded;  // scratch for one piece's output
};

template <class TDecoder>
TIdBytes TIdDecoder::DecodeBytes(std::u16string_view AIn) {
  TIdMemoryStream out;
  DecodeStream<TDecoder>(AIn, out);
  return out.Bytes();
}

template <class TDecoder>
std::u16string TIdDecoder::DecodeString(std::u16string_view AIn,
                                        const IIdTextEncoding& AByteEncoding) {
  return DecodeText(DecodeBytes<TDecoder>(AIn), AByteEncoding);
}

template <class TDecoder>
void TIdDecoder::DecodeStream(std::u16string_view AIn, TIdStream& ADestStream) {
  TDecoder decoder;
  decoder.DecodeBegin(ADestStream);
  decoder.Decode(AIn);
  decoder.DecodeEnd();
}

}  // namespace quillet
