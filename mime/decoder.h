// Transfer decoders: stream filters that turn the encoded text of a message part back into
// the bytes the sender encoded. A decoder is started on a destination stream, fed encoded
// text piece by piece and ended; decoded bytes go to the destination as each piece is done.
#pragma once

#include <cstdint>
#include <string_view>

#include "mime/decode_tables.h"
#include "net/stream.h"
#include "net/text_encoding.h"  // net::Bytes

namespace quillet::mime {

class Decoder {
 public:
  Decoder() = default;
  virtual ~Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The destination stays assigned, not owned, until DecodeEnd.
  virtual void DecodeBegin(net::Stream& dest_stream);
  virtual void DecodeEnd();
  // Decodes bytes bytes from the source's position (negative: all that remain).
  virtual void Decode(net::Stream& src_stream, int64_t bytes = -1);
  // Decodes one piece of encoded bytes, as they came in the message.
  void Decode(std::string_view in) {
    DecodePiece(reinterpret_cast<const uint8_t*>(in.data()), in.size());
  }
  // Whether the text decoded since DecodeBegin held less than a whole encoding: it was cut
  // inside a unit that cannot be decoded, or a check value it carries did not match. Known
  // after DecodeEnd; the bytes written are then not the sender's content.
  bool Incomplete() const { return incomplete_; }
  // Whether, of a whole encoding, a check value did not match what it checks: the bytes
  // were changed on the way. Damaged text is also Incomplete. Known after DecodeEnd.
  bool Damaged() const { return damaged_; }

 protected:
  // Decodes one piece of encoded bytes and writes what it yields through WriteOutput.
  virtual void DecodePiece(const uint8_t* data, size_t length) = 0;
  // Writes to the destination; without one the bytes are dropped.
  void WriteOutput(const uint8_t* data, size_t length);

  net::Stream* stream_ = nullptr;
  bool incomplete_ = false;
  bool damaged_ = false;

 private:
  net::Bytes piece_;  // reused between pieces so that line-by-line feeding does not allocate
};

// Decoders that map groups of four alphabet characters to three bytes.
class Decoder4To3 : public Decoder {
 public:
  // Every entry 255, then the entry of the i-th alphabet character (from 0) set to i.
  static void ConstructDecodeTable(std::string_view coding_table, DecodeTable& decode_array);

  // The padding character; the UUE and XXE readers skip a line that holds only this.
  uint8_t FillChar() const { return fill_char_; }

 protected:
  Decoder4To3(std::string_view coding_table, const DecodeTable& decode_table, uint8_t fill_char);

  void DecodePiece(const uint8_t* data, size_t length) override;
  // Decodes the whole groups of the input into out (replacing its content); a trailing
  // incomplete group is ignored. With use_fill_check, one or two fill characters at the very
  // end remove one or two bytes. A character outside the alphabet counts as 63.
  void DecodeGroups(const uint8_t* data, size_t length, bool use_fill_check, net::Bytes& out) const;

  std::string coding_table_;
  DecodeTable decode_table_;
  uint8_t fill_char_;
  net::Bytes decoded_;  // scratch for one piece's output
};

}  // namespace quillet::mime
