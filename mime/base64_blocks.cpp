#include "mime/base64_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUILLET_BASE64_SSSE3 1
#endif

namespace quillet::mime {

#if QUILLET_BASE64_SSSE3

namespace {

// The characters in (low, high), compared as signed bytes: every byte above 127 is negative
// and so outside each of the alphabet's ranges.
__attribute__((target("ssse3"))) inline __m128i Between(__m128i c, char low, char high) {
  return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(low)),
                       _mm_cmplt_epi8(c, _mm_set1_epi8(high)));
}

__attribute__((target("ssse3"))) inline __m128i Masked(__m128i where, char value) {
  return _mm_and_si128(where, _mm_set1_epi8(value));
}

__attribute__((target("ssse3"))) size_t DecodeWithSsse3(const uint8_t* in, size_t length,
                                                        uint8_t* out) {
  // Each 32-bit lane ends up holding its group's 24 bits, lowest byte first; the shuffle
  // puts the three bytes of every lane in order and the four lanes side by side.
  const __m128i pack = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  size_t done = 0;
  for (; done + 16 <= length; done += 16, out += 12) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
    const __m128i upper = Between(c, 'A' - 1, 'Z' + 1);
    const __m128i lower = Between(c, 'a' - 1, 'z' + 1);
    const __m128i digit = Between(c, '0' - 1, '9' + 1);
    const __m128i plus = _mm_cmpeq_epi8(c, _mm_set1_epi8('+'));
    const __m128i slash = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
    const __m128i alphabet =
        _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(digit, _mm_or_si128(plus, slash)));
    if (_mm_movemask_epi8(alphabet) != 0xFFFF) break;
    // What to add to each character to get its value: A-Z 0-25, a-z 26-51, 0-9 52-61,
    // "+" 62, "/" 63.
    const __m128i shift = _mm_or_si128(
        _mm_or_si128(Masked(upper, -65), Masked(lower, -71)),
        _mm_or_si128(Masked(digit, 4), _mm_or_si128(Masked(plus, 19), Masked(slash, 16))));
    const __m128i values = _mm_add_epi8(c, shift);
    // Pairs of 6-bit values into 12 bits, then pairs of those into 24.
    const __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(groups, pack));
  }
  return done;
}

const bool kHasSsse3 = __builtin_cpu_supports("ssse3");

}  // namespace

size_t DecodeBase64Blocks(const uint8_t* in, size_t length, uint8_t* out) {
  return kHasSsse3 ? DecodeWithSsse3(in, length, out) : 0;
}

#else

size_t DecodeBase64Blocks(const uint8_t*, size_t, uint8_t*) {
  return 0;
}

#endif

}  // namespace quillet::mime
