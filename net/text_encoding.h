// Text encodings between UTF-16 strings and bytes: 7-bit ASCII, 8-bit (byte n is
// character n) and UTF-8, plus the conversions every layer uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

using TIdBytes = std::vector<uint8_t>;

class TIdStream;

// An encoding converts UTF-16 code units to bytes and back. Conversions never fail.
class TIdTextEncoding {
 public:
  virtual ~TIdTextEncoding() = default;
  virtual void Encode(std::u16string_view text, TIdBytes& out) const = 0;
  virtual void Decode(const uint8_t* data, size_t count, std::u16string& out) const = 0;
  virtual size_t GetByteCount(std::u16string_view text) const;
  virtual size_t GetCharCount(const uint8_t* data, size_t count) const;
  virtual size_t GetMaxByteCount(size_t chars) const = 0;
  virtual size_t GetMaxCharCount(size_t bytes) const = 0;
  virtual bool IsSingleByte() const = 0;
  virtual TIdBytes GetPreamble() const { return {}; }

  TIdBytes GetBytes(std::u16string_view text) const;
  std::u16string GetString(const uint8_t* data, size_t count) const;
  std::u16string GetString(const TIdBytes& bytes) const {
    return GetString(bytes.data(), bytes.size());
  }
};

// Encodings are shared: the process-wide instances live until the program ends, and a
// private instance lives as long as its last holder.
using IIdTextEncoding = std::shared_ptr<const TIdTextEncoding>;

class TIdASCIIEncoding : public TIdTextEncoding {
 public:
  void Encode(std::u16string_view text, TIdBytes& out) const override;
  void Decode(const uint8_t* data, size_t count, std::u16string& out) const override;
  size_t GetMaxByteCount(size_t chars) const override { return chars; }
  size_t GetMaxCharCount(size_t bytes) const override { return bytes; }
  bool IsSingleByte() const override { return true; }
};

class TId8BitEncoding : public TIdTextEncoding {
 public:
  void Encode(std::u16string_view text, TIdBytes& out) const override;
  void Decode(const uint8_t* data, size_t count, std::u16string& out) const override;
  size_t GetMaxByteCount(size_t chars) const override { return chars; }
  size_t GetMaxCharCount(size_t bytes) const override { return bytes; }
  bool IsSingleByte() const override { return true; }
};

// Standard UTF-8; malformed input decodes to U+FFFD (one per maximal ill-formed subpart).
class TIdUTF8Encoding : public TIdTextEncoding {
 public:
  void Encode(std::u16string_view text, TIdBytes& out) const override;
  void Decode(const uint8_t* data, size_t count, std::u16string& out) const override;
  size_t GetMaxByteCount(size_t chars) const override { return (chars + 1) * 3; }
  size_t GetMaxCharCount(size_t bytes) const override { return bytes + 1; }
  bool IsSingleByte() const override { return false; }
  TIdBytes GetPreamble() const override { return {0xEF, 0xBB, 0xBF}; }
};

// Process-wide shared instances, created on first use.
IIdTextEncoding AsciiEncoding();
IIdTextEncoding EightBitEncoding();
IIdTextEncoding Utf8Encoding();

// The encoding used when a caller names none; ASCII, and nothing changes it.
IIdTextEncoding DefaultTextEncoding();

// The given encoding, else the fallback, else the default (ASCII).
IIdTextEncoding ResolveEncoding(const IIdTextEncoding& encoding,
                                const IIdTextEncoding& fallback = nullptr);

// Characters from the 1-based start index on, at most length of them (negative: all).
TIdBytes EncodeText(std::u16string_view text, const IIdTextEncoding& encoding = nullptr,
                    int length = -1, int startIndex = 1);
// Bytes from the 0-based start on, at most length of them (negative: all).
std::u16string DecodeText(const TIdBytes& bytes, const IIdTextEncoding& encoding = nullptr,
                          int start = 0, int length = -1);
std::u16string DecodeText(const uint8_t* data, size_t count,
                          const IIdTextEncoding& encoding = nullptr);
// Each byte becomes the character with the same number.
std::u16string DecodeRaw(const TIdBytes& bytes, int start = 0, int length = -1);
// Encodes the selected characters and writes them at the stream's position.
void WriteTextToStream(TIdStream& stream, std::u16string_view text,
                       const IIdTextEncoding& encoding = nullptr, int length = -1,
                       int startIndex = 1);
// Reads up to count bytes from the stream and decodes what was read.
std::u16string ReadTextFromStream(TIdStream& stream, int64_t count,
                                  const IIdTextEncoding& encoding = nullptr);

// Edge conversions for file names, OS calls and diagnostics.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

}  // namespace quillet
