// The part decoder for uuencoded and xxencoded files inside a plain body: a "begin" line
// starts the block, the first encoded line tells which of the two it is, "end" ends it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "mime/part_decoder.h"
#include "net/error.h"

namespace quillet::mime {

class UuePartDecoder : public PartDecoder {
 public:
  using PartDecoder::PartDecoder;

  // Decodes the lines up to "end" (consumed) or the message's end; the lines after "end"
  // belong to the body again, so no next decoder is returned. Raises Error
  // "Unrecognized UUE encoding scheme." when the first line is neither UUE nor XXE, and the
  // connection's errors.
  std::unique_ptr<PartDecoder> ReadBody(net::Stream& dest_stream, bool& msg_end) override;

  // "UUE" or "XXE" once the first body line has been read; empty before.
  const std::u16string& CodingType() const { return coding_type_; }

 private:
  std::u16string coding_type_;
};

// Recognises "begin <mode> <name>" with a mode of one to three digits greater than 0.
class UuePartDecoderInfo : public PartDecoderInfo {
 public:
  std::unique_ptr<PartDecoder> CheckForStart(Message& sender, std::u16string_view line) override;
};

}  // namespace quillet::mime
