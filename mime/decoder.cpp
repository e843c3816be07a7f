/*
 * Moves encoded bytes from a source through a decoder to a destination stream, and implements the
 * four-to-three group decoding. Call DecodeBegin first, then Decode for each piece, then
 * DecodeEnd; Decode hands its bytes to the virtual DecodePiece, whose output leaves through
 * WriteOutput.
 */
#include "mime/decoder.h"

#include <algorithm>

namespace quillet::mime {

void Decoder::DecodeBegin(net::Stream& dest_stream) {
  stream_ = &dest_stream;
  incomplete_ = false;
  damaged_ = false;
}

// The two result flags are left alone here so that they can be read afterwards.
void Decoder::DecodeEnd() {
  stream_ = nullptr;
}

void Decoder::Decode(net::Stream& src_stream, int64_t bytes) {
  int64_t remaining = std::max<int64_t>(0, src_stream.Size() - src_stream.Position());
  // A request beyond the end is cut down: 25 bytes asked with 10 remaining reads 10.
  size_t count = size_t(bytes < 0 ? remaining : std::min(bytes, remaining));
  piece_.resize(count);
  size_t got = 0;
  while (got < count) {
    size_t n = src_stream.Read(piece_.data() + got, count - got);
    // Read may return less than asked, so the loop continues until it returns 0; only the bytes
    // received are decoded.
    if (n == 0) break;
    got += n;
  }
  DecodePiece(piece_.data(), got);
}

void Decoder::WriteOutput(const uint8_t* data, size_t length) {
  if (stream_ != nullptr && length > 0) stream_->WriteBuffer(data, length);
}

void Decoder4To3::ConstructDecodeTable(std::string_view coding_table, DecodeTable& decode_array) {
  decode_array.fill(255);
  for (size_t i = 0; i < coding_table.size(); ++i) {
    // The cast keeps the index within 0 to 255 even where char is signed.
    decode_array[uint8_t(coding_table[i])] = uint8_t(i);
  }
}

Decoder4To3::Decoder4To3(std::string_view coding_table, const DecodeTable& decode_table,
                         uint8_t fill_char)
    : coding_table_(coding_table), decode_table_(decode_table), fill_char_(fill_char) {}

// Nothing is carried over between pieces, so a group of four must not be split across two calls.
void Decoder4To3::DecodePiece(const uint8_t* data, size_t length) {
  DecodeGroups(data, length, true, decoded_);
  WriteOutput(decoded_.data(), decoded_.size());
}

void Decoder4To3::DecodeGroups(const uint8_t* data, size_t length, bool use_fill_check,
                               net::Bytes& out) const {
  // Ten input characters give a whole length of 8 and 6 output bytes.
  const size_t whole_length = length - length % 4;
  out.resize(whole_length / 4 * 3);
  const uint8_t* table = decode_table_.data();
  uint8_t* dst = out.data();
  // The value 255 of a character outside the alphabet is masked like any other value, so
  // it counts as 63 in every position.
  for (size_t i = 0; i < whole_length; i += 4, dst += 3) {
    const unsigned t0 = table[data[i]];
    const unsigned t1 = table[data[i + 1]];
    const unsigned t2 = table[data[i + 2]];
    const unsigned t3 = table[data[i + 3]];
    // In Base64, "TWFu" has the values 19, 22, 5 and 46, which pack into 77, 97 and 110, the bytes
    // of "Man".
    dst[0] = uint8_t(((t0 & 63) << 2) | ((t1 >> 4) & 3));
    dst[1] = uint8_t(((t1 & 15) << 4) | ((t2 >> 2) & 15));
    dst[2] = uint8_t(((t2 & 3) << 6) | (t3 & 63));
  }
  // With "=" as fill, "TQ==" decodes to three bytes and loses two, leaving "M". A non-zero whole
  // length guarantees both characters and bytes to remove.
  if (use_fill_check && whole_length > 0 && data[whole_length - 1] == fill_char_) {
    out.pop_back();
    if (data[whole_length - 2] == fill_char_) out.pop_back();
  }
}

}  // namespace quillet::mime
