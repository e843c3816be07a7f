// Text encodings between UTF-16 strings and bytes: 7-bit ASCII, 8-bit (byte n is
// character n) and UTF-8, plus the conversions every layer uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::net {

using Bytes = std::vector<uint8_t>;

// An encoding converts UTF-16 code units to bytes and back. Conversions never fail.
class TextEncoding {
 public:
  virtual ~TextEncoding() = default;
  virtual void Encode(std::u16string_view text, Bytes& out) const = 0;
  virtual void Decode(const uint8_t* data, size_t count, std::u16string& out) const = 0;
  virtual Bytes GetPreamble() const { return {}; }

  Bytes GetBytes(std::u16string_view text) const;
  std::u16string GetString(const uint8_t* data, size_t count) const;
  std::u16string GetString(const Bytes& bytes) const {
    return GetString(bytes.data(), bytes.size());
  }
};

// Encodings are shared: the process-wide instances live until the program ends, and a
// private instance lives as long as its last holder.
using TextEncodingPtr = std::shared_ptr<const TextEncoding>;

class AsciiTextEncoding : public TextEncoding {
 public:
  void Encode(std::u16string_view text, Bytes& out) const override;
  void Decode(const uint8_t* data, size_t count, std::u16string& out) const override;
};

class EightBitTextEncoding : public TextEncoding {
 public:
  void Encode(std::u16string_view text, Bytes& out) const override;
  void Decode(const uint8_t* data, size_t count, std::u16string& out) const override;
};

// Standard UTF-8; malformed input decodes to U+FFFD (one per maximal ill-formed subpart).
class Utf8TextEncoding : public TextEncoding {
 public:
  void Encode(std::u16string_view text, Bytes& out) const override;
  void Decode(const uint8_t* data, size_t count, std::u16string& out) const override;
  Bytes GetPreamble() const override { return {0xEF, 0xBB, 0xBF}; }
};

// Text written raw into a header line, as mailers do (RFC 6532 allows UTF-8 there, older
// mailers put their own code page): a line whose bytes are valid UTF-8 is UTF-8, any other
// is one character per byte. Encodes as UTF-8.
class RawHeaderTextEncoding : public Utf8TextEncoding {
 public:
  void Decode(const uint8_t* data, size_t count, std::u16string& out) const override;
};

// Whether the bytes are well-formed UTF-8 (ASCII is).
bool IsValidUtf8(const uint8_t* data, size_t count);

// Process-wide shared instances, created on first use.
TextEncodingPtr AsciiEncoding();
TextEncodingPtr EightBitEncoding();
TextEncodingPtr Utf8Encoding();
TextEncodingPtr RawHeaderEncoding();

// The encoding used when a caller names none; ASCII, and nothing changes it.
TextEncodingPtr DefaultTextEncoding();

// The given encoding, else the fallback, else the default (ASCII).
TextEncodingPtr ResolveEncoding(const TextEncodingPtr& encoding,
                                const TextEncodingPtr& fallback = nullptr);

// Characters from the 1-based start index on, at most length of them (negative: all).
Bytes EncodeText(std::u16string_view text, const TextEncodingPtr& encoding = nullptr,
                 int length = -1, int start_index = 1);
// Bytes from the 0-based start on, at most length of them (negative: all).
std::u16string DecodeText(const Bytes& bytes, const TextEncodingPtr& encoding = nullptr,
                          int start = 0, int length = -1);
std::u16string DecodeText(const uint8_t* data, size_t count,
                          const TextEncodingPtr& encoding = nullptr);
// Each byte becomes the character with the same number.
std::u16string DecodeRaw(const Bytes& bytes, int start = 0, int length = -1);

// Edge conversions for file names, OS calls and diagnostics.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

}  // namespace quillet::net
