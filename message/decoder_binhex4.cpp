#include "message/decoder_binhex4.h"

#include <algorithm>
#include <iterator>

namespace quillet {

namespace {

constexpr uint8_t kRunMarker = 0x90;

// Big-endian 32-bit number at AOffset; false when it does not lie within the bytes.
bool ReadLength(const TIdBytes& ABytes, size_t AOffset, size_t& VValue) {
  if (AOffset + 4 > ABytes.size()) return false;
  VValue = size_t(ABytes[AOffset]) << 24 | size_t(ABytes[AOffset + 1]) << 16 |
           size_t(ABytes[AOffset + 2]) << 8 | size_t(ABytes[AOffset + 3]);
  return true;
}

}  // namespace

TIdDecoderBinHex4::TIdDecoderBinHex4()
    : TIdDecoder4to3(BinHex4CodingTable, BinHex4DecodeTable(), '=') {}

void TIdDecoderBinHex4::DecodePiece(const uint8_t* AData, size_t ALength) {
  const uint8_t* end = AData + ALength;
  const uint8_t* start = std::find(AData, end, ':');
  if (start == end) {
    throw EIdMissingColon(
        u"Block passed to TIdDecoderBinHex4.Decode is missing a starting colon :");
  }
  const uint8_t* stop = std::find(start + 1, end, ':');
  if (stop == end) {
    throw EIdMissingColon(
        u"Block passed to TIdDecoderBinHex4.Decode is missing a terminating colon :");
  }
  TIdBytes encoded;
  encoded.reserve(size_t(stop - start));
  std::copy_if(start + 1, stop, std::back_inserter(encoded),
               [](uint8_t c) { return c != '\r' && c != '\n'; });
  if (encoded.empty()) return;

  TIdBytes decoded, expanded;
  DecodeGroups(encoded.data(), encoded.size(), true, decoded);
  ExpandRuns(decoded, expanded);
  WriteFork(expanded);
}

void TIdDecoderBinHex4::ExpandRuns(const TIdBytes& AIn, TIdBytes& AOut) {
  AOut.clear();
  AOut.reserve(AIn.size());
  for (size_t i = 0; i < AIn.size();) {
    const uint8_t b = AIn[i++];
    if (b != kRunMarker) {
      AOut.push_back(b);
      continue;
    }
    // A marker at the very end has no count and is dropped.
    if (i == AIn.size()) break;
    const uint8_t count = AIn[i++];
    if (count == 0) {
      AOut.push_back(kRunMarker);
    } else if (!AOut.empty()) {
      // The count includes the byte already written. A marker with nothing before it has
      // nothing to repeat and is dropped with its count.
      const uint8_t repeated = AOut.back();
      AOut.insert(AOut.end(), size_t(count) - 1, repeated);
    }
  }
}

void TIdDecoderBinHex4::WriteFork(const TIdBytes& AExpanded) {
  // Header: name length n, name, version, type (4), creator (4), flags (2), data fork
  // length at n + 12, resource fork length at n + 16, header CRC; data from n + 22.
  if (AExpanded.empty()) return;
  const size_t n = AExpanded[0];
  size_t dataLength = 0;
  if (!ReadLength(AExpanded, n + 12, dataLength)) return;
  if (dataLength > 0) {
    WriteRange(AExpanded, n + 22, dataLength);
    return;
  }
  // An empty data fork is still followed by its two CRC bytes.
  size_t resourceLength = 0;
  if (!ReadLength(AExpanded, n + 16, resourceLength)) return;
  WriteRange(AExpanded, n + 24, resourceLength);
}

void TIdDecoderBinHex4::WriteRange(const TIdBytes& ABytes, size_t AStart, size_t ALength) {
  // Lengths from a damaged header may point past the decoded bytes; only what is there
  // is written.
  if (AStart >= ABytes.size()) return;
  WriteOutput(ABytes.data() + AStart, std::min(ALength, ABytes.size() - AStart));
}

}  // namespace quillet
