#include "mime/base64_decoder.h"

#include <algorithm>

#include "mime/base64_blocks.h"

namespace quillet::mime {

Base64Decoder::Base64Decoder() : Decoder4To3(kBase64CodingTable, Base64DecodeTable(), '=') {}

namespace {

// Three bytes from four table values; 255 (the fill character) is masked like any value,
// so it counts as 63.
inline uint8_t* PutGroup(uint8_t* dst, unsigned t0, unsigned t1, unsigned t2, unsigned t3) {
  // "TWFu" has the values 19, 22, 5, 46 and gives 77, 97, 110, the text "Man".
  dst[0] = uint8_t(((t0 & 63) << 2) | ((t1 >> 4) & 3));
  dst[1] = uint8_t(((t1 & 15) << 4) | ((t2 >> 2) & 15));
  dst[2] = uint8_t(((t2 & 3) << 6) | (t3 & 63));
  return dst + 3;
}

}  // namespace

void Base64Decoder::DecodeAlphabet(const uint8_t* data, size_t length, net::Bytes& carry) {
  const uint8_t* table = decode_table_.data();
  // Four bytes of room beyond the decoded ones for the block decoder's stores.
  const size_t room = (carry.size() + length) / 4 * 3 + 4;
  if (decoded_.size() < room) decoded_.resize(room);
  uint8_t* const start = decoded_.data();
  uint8_t* dst = start;

  uint8_t group[4];
  size_t k = carry.size();
  std::copy(carry.begin(), carry.end(), group);
  uint8_t last2 = 0, last3 = 0;  // the end of the last whole group, for the fill check
  size_t i = 0;
  while (i < length) {
    if (k == 0) {
      // Clean text: sixteen characters at a time where the processor can, then four.
      const size_t used = DecodeBase64Blocks(data + i, length - i, dst);
      if (used > 0) {
        dst += used / 4 * 3;
        i += used;
        last2 = data[i - 2];
        last3 = data[i - 1];
      }
      while (i + 4 <= length) {
        const unsigned c0 = data[i], c1 = data[i + 1], c2 = data[i + 2], c3 = data[i + 3];
        const unsigned t0 = table[c0], t1 = table[c1], t2 = table[c2], t3 = table[c3];
        if ((t0 | t1 | t2 | t3) > 63) break;
        dst = PutGroup(dst, t0, t1, t2, t3);
        last2 = uint8_t(c2);
        last3 = uint8_t(c3);
        i += 4;
      }
      if (i == length) break;
    }
    const unsigned c = data[i++];
    if (table[c] == 255 && c != fill_char_) continue;
    group[k++] = uint8_t(c);
    if (k == 4) {
      dst = PutGroup(dst, table[group[0]], table[group[1]], table[group[2]], table[group[3]]);
      last2 = group[2];
      last3 = group[3];
      k = 0;
    }
  }
  carry.assign(group, group + k);
  if (dst != start && last3 == fill_char_) {
    --dst;
    if (last2 == fill_char_) --dst;
  }
  WriteOutput(start, size_t(dst - start));
}

void Base64Decoder::DecodePiece(const uint8_t* data, size_t length) {
  group_.clear();
  DecodeAlphabet(data, length, group_);
}

void Base64LineDecoder::DecodeBegin(net::Stream& dest_stream) {
  Base64Decoder::DecodeBegin(dest_stream);
  left_from_last_time_.clear();
}

void Base64LineDecoder::DecodeEnd() {
  // Fill characters left over carry no bits: a stray "=" after a whole group adds nothing.
  std::erase(left_from_last_time_, fill_char_);
  incomplete_ = left_from_last_time_.size() == 1;
  if (left_from_last_time_.size() >= 2) {
    left_from_last_time_.resize(4, fill_char_);
    Decoder4To3::DecodePiece(left_from_last_time_.data(), left_from_last_time_.size());
  }
  left_from_last_time_.clear();
  Base64Decoder::DecodeEnd();
}

void Base64LineDecoder::DecodePiece(const uint8_t* data, size_t length) {
  // With the text split as "TW" and "Fu", the first piece writes no bytes and leaves "TW" in the
  // carry; the second completes the group.
  DecodeAlphabet(data, length, left_from_last_time_);
}

}  // namespace quillet::mime
