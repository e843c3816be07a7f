/*
 * Decodes base64 from bytes or UTF-16 units in a single pass that skips foreign characters.
 * DecodeAlphabet does this for both decoders and carries an incomplete group in and out through
 * VGroup. The plain decoder empties its group before each piece, so nothing carries over; the
 * line-by-line one keeps it until the next piece or until DecodeEnd pads it.
 */
#include "message/decoder_mime.h"

#include <algorithm>

namespace quillet {

TIdDecoderMIME::TIdDecoderMIME() : TIdDecoder4to3(Base64CodingTable, Base64DecodeTable(), '=') {}

namespace {

// Three bytes from four table values; 255 (the fill character) is masked like any value,
// so it counts as 63.
inline uint8_t* PutGroup(uint8_t* dst, unsigned t0, unsigned t1, unsigned t2, unsigned t3) {
  dst[0] = uint8_t(((t0 & 63) << 2) | ((t1 >> 4) & 3));
  dst[1] = uint8_t(((t1 & 15) << 4) | ((t2 >> 2) & 15));
  dst[2] = uint8_t(((t2 & 3) << 6) | (t3 & 63));
  return dst + 3;
}

}  // namespace

template <class TChar>
void TIdDecoderMIME::DecodeAlphabet(const TChar* AData, size_t ALength, TIdBytes& VGroup) {
  const uint8_t* table = FDecodeTable.data();
  // Upper bound, as if no character were skipped: 2 waiting and 10 new ones make 3 groups, or 9
  // bytes. The buffer only grows, so dst, not its size, marks the end of the output.
  const size_t most = (VGroup.size() + ALength) / 4 * 3;
  if (FDecoded.size() < most) FDecoded.resize(most);
  uint8_t* const start = FDecoded.data();
  uint8_t* dst = start;

  uint8_t group[4];
  size_t k = VGroup.size();
  std::copy(VGroup.begin(), VGroup.end(), group);
  uint8_t last2 = 0, last3 = 0;  // the end of the last whole group, for the fill check
  size_t i = 0;
  while (i < ALength) {
    // The fast path may run only between groups; with characters waiting, the next ones must
    // complete that group first.
    if (k == 0) {
      // Clean text: four alphabet characters at a time.
      while (i + 4 <= ALength) {
        const unsigned c0 = AData[i], c1 = AData[i + 1], c2 = AData[i + 2], c3 = AData[i + 3];
        if ((c0 | c1 | c2 | c3) > 255) break;
        const unsigned t0 = table[c0], t1 = table[c1], t2 = table[c2], t3 = table[c3];
        // Alphabet values use the low six bits only, so the combined value exceeds 63 as soon as
        // one entry is 255. The loop below then sorts out these characters one by one.
        if ((t0 | t1 | t2 | t3) > 63) break;
        dst = PutGroup(dst, t0, t1, t2, t3);
        last2 = uint8_t(c2);
        last3 = uint8_t(c3);
        i += 4;
      }
      if (i == ALength) break;
    }
    const unsigned c = AData[i++];
    if (c > 255 || (table[c] == 255 && c != FFillChar)) continue;
    group[k++] = uint8_t(c);
    if (k == 4) {
      dst = PutGroup(dst, table[group[0]], table[group[1]], table[group[2]], table[group[3]]);
      last2 = group[2];
      last3 = group[3];
      k = 0;
    }
  }
  VGroup.assign(group, group + k);
  // Only the last whole group of the piece is tested for fill. It wrote three bytes, so removing
  // two still leaves one.
  if (dst != start && last3 == FFillChar) {
    --dst;
    if (last2 == FFillChar) --dst;
  }
  WriteOutput(start, size_t(dst - start));
}

void TIdDecoderMIME::DecodePiece(const uint8_t* AData, size_t ALength) {
  FGroup.clear();
  DecodeAlphabet(AData, ALength, FGroup);
}

void TIdDecoderMIME::DecodeUnits(std::u16string_view AIn) {
  FGroup.clear();
  DecodeAlphabet(AIn.data(), AIn.size(), FGroup);
}

void TIdDecoderMIMELineByLine::DecodeBegin(TIdStream& ADestStream) {
  TIdDecoderMIME::DecodeBegin(ADestStream);
  FLeftFromLastTime.clear();
}

void TIdDecoderMIMELineByLine::DecodeEnd() {
  if (!FLeftFromLastTime.empty()) {
    FLeftFromLastTime.resize(4, FFillChar);
    // Calls the 4-to-3 version directly, because this class's own DecodePiece would use the same
    // buffer as input and as waiting group. A waiting "TW" becomes "TW==" and yields one byte.
    // This has to happen before the destination is cleared below.
    TIdDecoder4to3::DecodePiece(FLeftFromLastTime.data(), FLeftFromLastTime.size());
    FLeftFromLastTime.clear();
  }
  TIdDecoderMIME::DecodeEnd();
}

void TIdDecoderMIMELineByLine::DecodePiece(const uint8_t* AData, size_t ALength) {
  DecodeAlphabet(AData, ALength, FLeftFromLastTime);
}

void TIdDecoderMIMELineByLine::DecodeUnits(std::u16string_view AIn) {
  DecodeAlphabet(AIn.data(), AIn.size(), FLeftFromLastTime);
}

}  // namespace quillet
