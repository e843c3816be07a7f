// BinHex 4.0 (RFC 1741) decoder: the whole encoded text is decoded in one call.
#pragma once

#include "message/decoder.h"
#include "net/exceptions.h"

namespace quillet {

QUILLET_DECLARE_EXCEPTION(EIdMissingColon, EIdException);

// Writes the data fork, or the resource fork when the data fork is empty. No CRC is
// tested; the file name, type, creator and flags are not used.
class TIdDecoderBinHex4 : public TIdDecoder4to3 {
 public:
  TIdDecoderBinHex4();

 protected:
  // Raises EIdMissingColon when the text lacks its starting or its terminating colon.
  void DecodePiece(const uint8_t* AData, size_t ALength) override;

 private:
  // Expands the RFC 1741 run-length coding (0x90 marker) of AIn into AOut.
  static void ExpandRuns(const TIdBytes& AIn, TIdBytes& AOut);
  // Writes the fork that the header points at, clipped to the bytes actually decoded.
  void WriteFork(const TIdBytes& AExpanded);
  void WriteRange(const TIdBytes& ABytes, size_t AStart, size_t ALength);
};

}  // namespace quillet
