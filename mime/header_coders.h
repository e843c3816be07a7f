// Header coders turn the bytes of an encoded word into text for the charsets they handle.
// The registry is filled once at start-up by RegisterHeaderCoders and only read afterwards.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/text_encoding.h"

namespace quillet::mime {

// The base decodes to empty text, encodes to no bytes and handles nothing.
class HeaderCoder {
 public:
  virtual ~HeaderCoder() = default;
  virtual std::u16string Decode(std::u16string_view char_set, const net::Bytes& data) const;
  // Encoding belongs to composing messages, which this program does not do.
  virtual net::Bytes Encode(std::u16string_view char_set, std::u16string_view text) const;
  virtual bool CanHandle(std::u16string_view char_set) const;
};

// "ISO..." (but not exactly "ISO-2022-JP"), "WINDOWS...", "KOI8...", "GB2312..." and
// "US-ASCII": each byte becomes the character with the same code.
class PlainHeaderCoder : public HeaderCoder {
 public:
  std::u16string Decode(std::u16string_view char_set, const net::Bytes& data) const override;
  net::Bytes Encode(std::u16string_view char_set, std::u16string_view text) const override;
  bool CanHandle(std::u16string_view char_set) const override;
};

// Exactly "ISO-2022-JP": the double-byte runs come out as Shift_JIS byte values, one
// character per byte, as older Japanese mail software expected.
class Iso2022JpHeaderCoder : public HeaderCoder {
 public:
  std::u16string Decode(std::u16string_view char_set, const net::Bytes& data) const override;
  bool CanHandle(std::u16string_view char_set) const override;
};

// Any charset with a code page that the platform can convert.
class CharsetHeaderCoder : public HeaderCoder {
 public:
  // Empty text when the conversion fails.
  std::u16string Decode(std::u16string_view char_set, const net::Bytes& data) const override;
  net::Bytes Encode(std::u16string_view char_set, std::u16string_view text) const override;
  bool CanHandle(std::u16string_view char_set) const override;
};

class HeaderCoderList {
 public:
  void Add(std::unique_ptr<HeaderCoder> coder);
  // The most recently registered coder that handles the charset, or nullptr.
  const HeaderCoder* ByCharSet(std::u16string_view char_set) const;
  size_t Count() const { return coders_.size(); }

 private:
  std::vector<std::unique_ptr<HeaderCoder>> coders_;
};

// The process-wide registry.
HeaderCoderList& HeaderCoders();
// Registers the plain, ISO-2022-JP and code-page coders, in that order. The start-up code
// calls it once; later calls do nothing, so tests may call it freely.
void RegisterHeaderCoders();

// ByCharSet of the registry.
const HeaderCoder* CoderForCharset(std::u16string_view char_set);
// Decodes with the coder for the charset; false (and empty text) when there is none.
bool DecodeCharsetBytes(std::u16string_view char_set, const net::Bytes& data, std::u16string& text);

}  // namespace quillet::mime
