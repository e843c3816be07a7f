// Clean base64 text decoded sixteen characters at a time with the processor's vector
// instructions, where it has them. The general decoder calls this first on every run of text
// and finishes, character by character, whatever it leaves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet::mime {

// Decodes whole blocks of sixteen characters of the standard alphabet (no "=", no line break,
// no stray byte) from in, twelve bytes per block to out, and stops before the first block that
// holds anything else or would reach past length. Returns the characters consumed, a multiple
// of 16: 0 on processors without the instructions. Every block stores sixteen bytes, so out
// needs room for four bytes beyond the decoded ones.
size_t DecodeBase64Blocks(const uint8_t* in, size_t length, uint8_t* out);

}  // namespace quillet::mime
