// BinHex 4.0 (RFC 1741) decoder: the whole encoded text is decoded in one call.
#pragma once

#include "mime/decoder.h"
#include "net/error.h"

namespace quillet::mime {

QUILLET_DECLARE_EXCEPTION(MissingColonError, net::Error);

// Writes the data fork, or the resource fork when the data fork is empty. The CRCs of the
// header and of both forks are checked: text that ends before the resource fork's CRC sets
// Incomplete, a mismatch in text that is all there Damaged too (what was there is still
// written either way). The file name, type,
// creator and flags are not used.
class BinHex4Decoder : public Decoder4To3 {
 public:
  BinHex4Decoder();

 protected:
  // Raises MissingColonError when the text lacks its starting or its terminating colon.
  void DecodePiece(const uint8_t* data, size_t length) override;

 private:
  // Expands the RFC 1741 run-length coding (0x90 marker) of in into out.
  static void ExpandRuns(const net::Bytes& in, net::Bytes& out);
  // Writes the fork that the header points at, clipped to the bytes actually decoded, and
  // checks the three CRCs.
  void WriteFork(const net::Bytes& expanded);
  void WriteRange(const net::Bytes& bytes, size_t start, size_t length);
};

}  // namespace quillet::mime
