/*
 * Compares what reading a message costs with ReadLimits and throws MessageLimitError once a bound
 * is passed. ReadUsage keeps running totals, while the Check functions store nothing and judge the
 * figure the caller passes in.
 */
#include "mime/read_limits.h"

#include <string>

#include "net/string_helpers.h"

namespace quillet::mime {

namespace {

[[noreturn]] void RaiseLimit(std::u16string_view what) {
  throw MessageLimitError(u"Limit exceeded: " + std::u16string(what) + u".");
}

}  // namespace

void ReadUsage::AddPart(const ReadLimits& limits) {
  // Counted before the test: with a limit of 1000 the 1000th part passes and the 1001st raises.
  if (++parts_ > limits.parts) RaiseLimit(u"more than " + net::IntToText(limits.parts) + u" parts");
}

void ReadUsage::AddText(const ReadLimits& limits, int64_t bytes, int64_t lines) {
  text_bytes_ += bytes;
  text_lines_ += lines;
  // Both totals already include the new text here, so they keep it even when this throws.
  if (text_bytes_ > limits.text_bytes)
    RaiseLimit(u"more than " + net::IntToText(limits.text_bytes) + u" bytes of text");
  if (text_lines_ > limits.text_lines)
    RaiseLimit(u"more than " + net::IntToText(limits.text_lines) + u" lines of text");
}

void CheckHeaderBytes(const ReadLimits& limits, int64_t bytes) {
  if (bytes > limits.header_bytes) {
    RaiseLimit(u"a header block of more than " + net::IntToText(limits.header_bytes) + u" bytes");
  }
}

void CheckMultipartDepth(const ReadLimits& limits, int depth) {
  // depth excludes the multipart about to open, hence >=: with a limit of 100, depth 99 passes and
  // 100 raises.
  if (depth >= limits.multipart_depth) {
    RaiseLimit(u"multiparts nested more than " + net::IntToText(limits.multipart_depth) + u" deep");
  }
}

void CheckMessageDepth(const ReadLimits& limits, int depth) {
  if (depth >= limits.message_depth) {
    RaiseLimit(u"messages nested more than " + net::IntToText(limits.message_depth) + u" deep");
  }
}

}  // namespace quillet::mime
