#include "mime/binhex4_decoder.h"

#include <algorithm>
#include <iterator>

namespace quillet::mime {

namespace {

constexpr uint8_t kRunMarker = 0x90;

// Big-endian 32-bit number at offset; false when it does not lie within the bytes.
bool ReadLength(const net::Bytes& bytes, size_t offset, size_t& value) {
  if (offset + 4 > bytes.size()) return false;
  value = size_t(bytes[offset]) << 24 | size_t(bytes[offset + 1]) << 16 |
          size_t(bytes[offset + 2]) << 8 | size_t(bytes[offset + 3]);
  return true;
}

}  // namespace

BinHex4Decoder::BinHex4Decoder() : Decoder4To3(kBinHex4CodingTable, BinHex4DecodeTable(), '=') {}

void BinHex4Decoder::DecodePiece(const uint8_t* data, size_t length) {
  const uint8_t* end = data + length;
  const uint8_t* start = std::find(data, end, ':');
  if (start == end) {
    throw MissingColonError(u"Block passed to BinHex4Decoder.Decode is missing a starting colon :");
  }
  const uint8_t* stop = std::find(start + 1, end, ':');
  if (stop == end) {
    throw MissingColonError(
        u"Block passed to BinHex4Decoder.Decode is missing a terminating colon :");
  }
  net::Bytes encoded;
  encoded.reserve(size_t(stop - start));
  std::copy_if(start + 1, stop, std::back_inserter(encoded),
               [](uint8_t c) { return c != '\r' && c != '\n'; });
  if (encoded.empty()) return;

  net::Bytes decoded, expanded;
  DecodeGroups(encoded.data(), encoded.size(), true, decoded);
  ExpandRuns(decoded, expanded);
  WriteFork(expanded);
}

void BinHex4Decoder::ExpandRuns(const net::Bytes& in, net::Bytes& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    const uint8_t b = in[i++];
    if (b != kRunMarker) {
      out.push_back(b);
      continue;
    }
    // A marker at the very end has no count and is dropped.
    if (i == in.size()) break;
    const uint8_t count = in[i++];
    if (count == 0) {
      out.push_back(kRunMarker);
    } else if (!out.empty()) {
      // The count includes the byte already written. A marker with nothing before it has
      // nothing to repeat and is dropped with its count.
      const uint8_t repeated = out.back();
      out.insert(out.end(), size_t(count) - 1, repeated);
    }
  }
}

void BinHex4Decoder::WriteFork(const net::Bytes& expanded) {
  // Header: name length n, name, version, type (4), creator (4), flags (2), data fork
  // length at n + 12, resource fork length at n + 16, header CRC; data from n + 22.
  if (expanded.empty()) return;
  const size_t n = expanded[0];
  size_t data_length = 0;
  if (!ReadLength(expanded, n + 12, data_length)) return;
  if (data_length > 0) {
    WriteRange(expanded, n + 22, data_length);
    return;
  }
  // An empty data fork is still followed by its two CRC bytes.
  size_t resource_length = 0;
  if (!ReadLength(expanded, n + 16, resource_length)) return;
  WriteRange(expanded, n + 24, resource_length);
}

void BinHex4Decoder::WriteRange(const net::Bytes& bytes, size_t start, size_t length) {
  // Lengths from a damaged header may point past the decoded bytes; only what is there
  // is written.
  if (start >= bytes.size()) return;
  WriteOutput(bytes.data() + start, std::min(length, bytes.size() - start));
}

}  // namespace quillet::mime
