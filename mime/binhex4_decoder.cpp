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

// CRC-16/XMODEM (polynomial 0x1021, starting from 0), the check value of every section.
uint16_t Crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= uint16_t(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) != 0 ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  }
  return crc;
}

enum class Section { kWhole, kCut, kChanged };

// Whether the section of length bytes at offset and the two CRC bytes after it (most
// significant first) lie within the bytes, and the CRC is the section's own.
Section CheckSection(const net::Bytes& bytes, size_t offset, size_t length) {
  if (offset > bytes.size() || bytes.size() - offset < length || bytes.size() - offset - length < 2)
    return Section::kCut;
  const size_t crc_at = offset + length;
  const uint16_t stored = uint16_t(bytes[crc_at] << 8 | bytes[crc_at + 1]);
  return Crc16(bytes.data() + offset, length) == stored ? Section::kWhole : Section::kChanged;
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
  if (encoded.empty()) {
    incomplete_ = true;  // not even a header
    return;
  }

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
  // length at n + 12, resource fork length at n + 16, header CRC; data from n + 22. Each
  // fork is followed by its CRC, an empty one too.
  size_t data_length = 0, resource_length = 0;
  const size_t n = expanded.empty() ? 0 : expanded[0];
  if (expanded.empty() || !ReadLength(expanded, n + 12, data_length) ||
      !ReadLength(expanded, n + 16, resource_length)) {
    incomplete_ = true;
    return;
  }
  const size_t data_start = n + 22;
  const size_t resource_start = data_start + data_length + 2;
  // A damaged section may still leave the others readable; the part is not whole either way.
  // Cut, the text lacks bytes; whole but failing a CRC, its bytes were changed.
  const Section sections[] = {CheckSection(expanded, 0, n + 20),
                              CheckSection(expanded, data_start, data_length),
                              CheckSection(expanded, resource_start, resource_length)};
  const auto any = [&](Section what) {
    return std::find(std::begin(sections), std::end(sections), what) != std::end(sections);
  };
  if (any(Section::kCut)) {
    incomplete_ = true;
  } else if (any(Section::kChanged)) {
    incomplete_ = true;
    damaged_ = true;
  }
  if (data_length > 0) {
    WriteRange(expanded, data_start, data_length);
  } else {
    WriteRange(expanded, resource_start, resource_length);
  }
}

void BinHex4Decoder::WriteRange(const net::Bytes& bytes, size_t start, size_t length) {
  // Lengths from a damaged header may point past the decoded bytes; only what is there
  // is written.
  if (start >= bytes.size()) return;
  WriteOutput(bytes.data() + start, std::min(length, bytes.size() - start));
}

}  // namespace quillet::mime
