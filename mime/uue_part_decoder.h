// The part decoder for uuencoded and xxencoded files inside a plain body: a "begin" line
// starts the block, the first encoded line tells which of the two it is, "end" ends it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mime/part_decoder.h"
#include "mime/uu_decoder.h"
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

// The file name of a "begin <mode> <name>" line, as the bytes it is written in; nothing
// when the line starts no block.
std::optional<std::string_view> UueBeginName(std::string_view line);

// The lines of a MIME part sent in x-uuencode, one at a time: lines before its "begin"
// line and after its "end" line are passed over, and the block between them is decoded
// into the stream with the scheme its first line shows, as a block in a plain body is.
class UuencodedLines {
 public:
  explicit UuencodedLines(net::Stream& dest_stream) : dest_stream_(dest_stream) {}
  // Raises Error "Unrecognized UUE encoding scheme." for a first line of neither scheme.
  void Line(std::string_view line);
  // Ends the decoding; what the block held so far is written.
  void End();
  // The name on the "begin" line; empty before one came.
  const std::u16string& FileName() const { return file_name_; }
  // "UUE" or "XXE" once the block's first line came; empty before.
  const std::u16string& CodingType() const { return coding_type_; }
  // Whether the block came whole, from its "begin" line to its "end" line.
  bool Whole() const { return state_ == State::kAfterEnd; }

 private:
  enum class State { kBeforeBegin, kFirstLine, kData, kAfterEnd };
  net::Stream& dest_stream_;
  State state_ = State::kBeforeBegin;
  std::unique_ptr<Decoder00e> decoder_;
  std::u16string coding_type_;
  std::u16string file_name_;
};

// Recognises "begin <mode> <name>" with a mode of one to three digits greater than 0.
class UuePartDecoderInfo : public PartDecoderInfo {
 public:
  std::unique_ptr<PartDecoder> CheckForStart(Message& sender, std::string_view line) override;
};

}  // namespace quillet::mime
