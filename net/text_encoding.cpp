/*
 * Converts between UTF-16 text and bytes in ASCII, eight-bit and UTF-8 form. Each Encode and
 * Decode appends to its output, and GetBytes and GetString wrap them with a fresh buffer. Nothing
 * here throws on unmappable or ill-formed input: a replacement character takes its place. The
 * encodings are handed out as shared instances created on first use, and EncodeText and DecodeText
 * pick one through ResolveEncoding after cutting out the requested range.
 */
#include "net/text_encoding.h"

#include <algorithm>
#include <atomic>


namespace quillet::net {

Bytes TextEncoding::GetBytes(std::u16string_view text) const {
  Bytes out;
  Encode(text, out);
  return out;
}

std::u16string TextEncoding::GetString(const uint8_t* data, size_t count) const {
  std::u16string out;
  Decode(data, count, out);
  return out;
}

// Single-byte encodings map every unit on its own, so N units always give N bytes;
// anything above the encoding's range (surrogates included) becomes "?".
static void EncodeSingleByte(std::u16string_view text, Bytes& out, char16_t limit) {
  // What out already holds is kept; the new bytes start at base. With limit 0x80 "é" (0xE9)
  // becomes "?", with 0x100 it stays the byte 0xE9, and a surrogate pair gives two "?".
  size_t base = out.size();
  out.resize(base + text.size());
  uint8_t* dst = out.data() + base;
  for (char16_t c : text)
    *dst++ = c < limit ? static_cast<uint8_t>(c) : uint8_t{0x3F};
}

void AsciiTextEncoding::Encode(std::u16string_view text, Bytes& out) const {
  EncodeSingleByte(text, out, 0x80);
}

void AsciiTextEncoding::Decode(const uint8_t* data, size_t count, std::u16string& out) const {
  size_t base = out.size();
  out.resize(base + count);
  char16_t* dst = out.data() + base;
  for (size_t i = 0; i < count; ++i)
    dst[i] = data[i] < 0x80 ? char16_t(data[i]) : u'?';
}

void EightBitTextEncoding::Encode(std::u16string_view text, Bytes& out) const {
  EncodeSingleByte(text, out, 0x100);
}

// Each byte becomes the code unit of the same value, so any byte sequence survives decoding and
// encoding again unchanged.
void EightBitTextEncoding::Decode(const uint8_t* data, size_t count, std::u16string& out) const {
  size_t base = out.size();
  out.resize(base + count);
  char16_t* dst = out.data() + base;
  for (size_t i = 0; i < count; ++i)
    dst[i] = char16_t(data[i]);
}

void Utf8TextEncoding::Encode(std::u16string_view text, Bytes& out) const {
  // Only a lower bound, since one unit may need up to three bytes; push_back grows the rest.
  out.reserve(out.size() + text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below
      // as F0 9F 98 80.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (cp < 0x80) {
      out.push_back(uint8_t(cp));
    } else if (cp < 0x800) {
      out.push_back(uint8_t(0xC0 | (cp >> 6)));
      out.push_back(uint8_t(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(uint8_t(0xE0 | (cp >> 12)));
      out.push_back(uint8_t(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(uint8_t(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(uint8_t(0xF0 | (cp >> 18)));
      out.push_back(uint8_t(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(uint8_t(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(uint8_t(0x80 | (cp & 0x3F)));
    }
  }
}

// Length of the well-formed sequence starting at data[i], or the length of the maximal
// ill-formed subpart (at least 1) with ok = false, following the Unicode recommendation.
static size_t Utf8Sequence(const uint8_t* data, size_t count, size_t i, uint32_t& cp, bool& ok) {
  uint8_t b = data[i];
  ok = false;
  size_t need;
  // Allowed range of the next byte. Some lead bytes narrow it for the second byte only: E0 and F0
  // to exclude overlong forms, ED to exclude surrogates, F4 to exclude values above 0x10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (b < 0x80) {
    cp = b;
    ok = true;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, or a lead byte that no well-formed sequence has (C0, C1, F5 to
    // FF).
    return 1;
  }
  size_t n = 1;
  for (; n <= need; ++n) {
    // The input ends inside the sequence; E2 82 at the end is one ill-formed part of two bytes.
    if (i + n >= count) return n;
    uint8_t c = data[i + n];
    // The offending byte is not counted, so it starts the next sequence: E2 41 decodes to U+FFFD
    // and then "A".
    if (c < lo || c > hi) return n;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (c & 0x3F);
  }
  ok = true;
  return n;
}

void Utf8TextEncoding::Decode(const uint8_t* data, size_t count, std::u16string& out) const {
  // Enough for the whole result, as no sequence gives more units than it has bytes.
  out.reserve(out.size() + count);
  size_t i = 0;
  while (i < count) {
    uint32_t cp = 0;
    bool ok = false;
    size_t n = Utf8Sequence(data, count, i, cp, ok);
    // n is at least 1 even for ill-formed input, so the loop always moves on.
    i += n;
    if (!ok) {
      out.push_back(u'\uFFFD');
    } else if (cp >= 0x10000) {
      // The reverse of the joining in Encode: 0x1F600 leaves 0xF600, which splits into D83D and
      // DE00.
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
  }
}

// Stops at the first ill-formed part; empty input is valid.
bool IsValidUtf8(const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count;) {
    uint32_t cp = 0;
    bool ok = false;
    i += Utf8Sequence(data, count, i, cp, ok);
    if (!ok) return false;
  }
  return true;
}

// The choice is made once for the whole input: a single ill-formed sequence makes all of it decode
// as eight-bit, so the valid UTF-8 sequences in it come out as one character per byte.
void RawHeaderTextEncoding::Decode(const uint8_t* data, size_t count, std::u16string& out) const {
  if (IsValidUtf8(data, count)) {
    Utf8TextEncoding::Decode(data, count, out);
  } else {
    EightBitTextEncoding().Decode(data, count, out);
  }
}

// The first instance published wins; a thread that loses the race drops its own.
template <class T>
static TextEncodingPtr SharedInstance(std::atomic<const TextEncodingPtr*>& slot) {
  // Acquire pairs with the release in the exchange below, so a thread that sees the pointer also
  // sees the finished object behind it.
  const TextEncodingPtr* current = slot.load(std::memory_order_acquire);
  if (current) return *current;
  auto* fresh = new TextEncodingPtr(std::make_shared<T>());
  const TextEncodingPtr* expected = nullptr;
  if (!slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    delete fresh;
    // The failed exchange has stored the winner's pointer in expected. A published instance is
    // never deleted, so reading through it needs no lock.
    return *expected;
  }
  return *fresh;
}

// Initialized at compile time, so the getters also work while other static objects are being
// constructed.
static std::atomic<const TextEncodingPtr*> g_ascii{nullptr};
static std::atomic<const TextEncodingPtr*> g_eight_bit{nullptr};
static std::atomic<const TextEncodingPtr*> g_utf8{nullptr};

TextEncodingPtr AsciiEncoding() {
  return SharedInstance<AsciiTextEncoding>(g_ascii);
}
TextEncodingPtr EightBitEncoding() {
  return SharedInstance<EightBitTextEncoding>(g_eight_bit);
}
TextEncodingPtr Utf8Encoding() {
  return SharedInstance<Utf8TextEncoding>(g_utf8);
}
TextEncodingPtr RawHeaderEncoding() {
  static std::atomic<const TextEncodingPtr*> slot{nullptr};
  return SharedInstance<RawHeaderTextEncoding>(slot);
}
TextEncodingPtr DefaultTextEncoding() {
  return AsciiEncoding();
}

// The caller's encoding goes first, then the fallback, then ASCII, so the result is never null as
// long as the getters deliver.
TextEncodingPtr ResolveEncoding(const TextEncodingPtr& encoding, const TextEncodingPtr& fallback) {
  if (encoding) return encoding;
  if (fallback) return fallback;
  return DefaultTextEncoding();
}

Bytes EncodeText(std::u16string_view text, const TextEncodingPtr& encoding, int length,
                 int start_index) {
  int64_t size = int64_t(text.size());
  // start_index is 1-based and a negative length means up to the end: for "HELLO", length 2 and
  // start_index 3 give start 2, count 2 and "LL". Signed 64-bit arithmetic lets a start beyond the
  // end show up as a negative count.
  int64_t start = std::max<int64_t>(start_index, 1) - 1;
  int64_t count = length < 0 ? size - start : std::min<int64_t>(length, size - start);
  // A start_index below 1 yields nothing, although the clamp above has already made start usable.
  if (start_index < 1 || count <= 0) return {};
  return ResolveEncoding(encoding)->GetBytes(text.substr(size_t(start), size_t(count)));
}

std::u16string DecodeText(const uint8_t* data, size_t count, const TextEncodingPtr& encoding) {
  if (count == 0) return {};
  return ResolveEncoding(encoding)->GetString(data, count);
}

std::u16string DecodeText(const Bytes& bytes, const TextEncodingPtr& encoding, int start,
                          int length) {
  int64_t size = int64_t(bytes.size());
  // Here start is 0-based, and a negative one means the beginning instead of an empty result. For
  // the bytes of "ABC", start 1 and length -1 give count 2 and "BC".
  if (start < 0) start = 0;
  int64_t count = length < 0 ? size - start : std::min<int64_t>(length, size - start);
  if (count < 1) return {};
  return DecodeText(bytes.data() + start, size_t(count), encoding);
}

// The eight-bit encoding keeps every byte value, so no byte is lost to a replacement character.
std::u16string DecodeRaw(const Bytes& bytes, int start, int length) {
  return DecodeText(bytes, EightBitEncoding(), start, length);
}

std::string ToUtf8(std::u16string_view text) {
  Bytes bytes;
  Utf8TextEncoding().Encode(text, bytes);
  return std::string(bytes.begin(), bytes.end());
}

// Ill-formed input does not fail; each bad part becomes U+FFFD.
std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  Utf8TextEncoding().Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out);
  return out;
}

}  // namespace quillet::net
