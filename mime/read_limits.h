// Bounds on what reading one message may cost, so that no message, however it is built,
// takes unbounded memory or time. Going past one is the message's fault, not the
// connection's: MessageLimitError is a content error, the client reads the rest of the
// message up to its end line, and the message stays on the server.
#pragma once

#include <cstdint>

#include "net/error.h"

namespace quillet::mime {

QUILLET_DECLARE_EXCEPTION(MessageLimitError, net::Error);

struct ReadLimits {
  // One header block, the message's own or a part's (each line counted with its CR LF).
  int64_t header_bytes = 1024 * 1024;
  // Parts stored for a message, those of forwarded messages inside it included.
  int parts = 1000;
  // Multiparts open inside each other.
  int multipart_depth = 100;
  // Forwarded messages inside each other.
  int message_depth = 8;
  // Decoded text kept in memory for a message (body and text parts), and its lines. A text
  // is held several times over while it is split into lines, so these stay well below the
  // memory a cycle may take; an IGC file sent inline rarely reaches a tenth of them.
  int64_t text_bytes = 4 * 1024 * 1024;
  int64_t text_lines = 128 * 1024;
};

// What reading a message has used up so far of its limits; forwarded messages read inside
// it go on counting where it stands.
class ReadUsage {
 public:
  // Raise MessageLimitError when the new part or text goes past limits.
  void AddPart(const ReadLimits& limits);
  void AddText(const ReadLimits& limits, int64_t bytes, int64_t lines);

  int Parts() const { return parts_; }
  int64_t TextBytes() const { return text_bytes_; }
  int64_t TextLines() const { return text_lines_; }

 private:
  int parts_ = 0;
  int64_t text_bytes_ = 0;
  int64_t text_lines_ = 0;
};

// Raises MessageLimitError when a header block of bytes goes past limits.
void CheckHeaderBytes(const ReadLimits& limits, int64_t bytes);
// Raises MessageLimitError when another multipart, inside depth open ones, goes past limits.
void CheckMultipartDepth(const ReadLimits& limits, int depth);
// Raises MessageLimitError when a forwarded message inside depth others goes past limits.
void CheckMessageDepth(const ReadLimits& limits, int depth);

}  // namespace quillet::mime
