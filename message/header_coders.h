// Header coders turn the bytes of an encoded word into text for the charsets they handle.
// The registry is filled once at start-up by RegisterHeaderCoders and only read afterwards.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/text_encoding.h"

namespace quillet {

// The base decodes to empty text, encodes to no bytes and handles nothing.
class TIdHeaderCoder {
 public:
  virtual ~TIdHeaderCoder() = default;
  virtual std::u16string Decode(std::u16string_view ACharSet, const TIdBytes& AData) const;
  // Encoding belongs to composing messages, which this program does not do.
  virtual TIdBytes Encode(std::u16string_view ACharSet, std::u16string_view AText) const;
  virtual bool CanHandle(std::u16string_view ACharSet) const;
};

// "ISO..." (but not exactly "ISO-2022-JP"), "WINDOWS...", "KOI8...", "GB2312..." and
// "US-ASCII": each byte becomes the character with the same code.
class TIdHeaderCoderPlain : public TIdHeaderCoder {
 public:
  std::u16string Decode(std::u16string_view ACharSet, const TIdBytes& AData) const override;
  TIdBytes Encode(std::u16string_view ACharSet, std::u16string_view AText) const override;
  bool CanHandle(std::u16string_view ACharSet) const override;
};

// Exactly "ISO-2022-JP": the double-byte runs come out as Shift_JIS byte values, one
// character per byte, as older Japanese mail software expected.
class TIdHeaderCoder2022JP : public TIdHeaderCoder {
 public:
  std::u16string Decode(std::u16string_view ACharSet, const TIdBytes& AData) const override;
  bool CanHandle(std::u16string_view ACharSet) const override;
};

// Any charset with a code page that the platform can convert.
class TIdHeaderCoderPelk : public TIdHeaderCoder {
 public:
  // Empty text when the conversion fails.
  std::u16string Decode(std::u16string_view ACharSet, const TIdBytes& AData) const override;
  TIdBytes Encode(std::u16string_view ACharSet, std::u16string_view AText) const override;
  bool CanHandle(std::u16string_view ACharSet) const override;
};

class TIdHeaderCoderList {
 public:
  void Add(std::unique_ptr<TIdHeaderCoder> ACoder);
  // The most recently registered coder that handles the charset, or nullptr.
  const TIdHeaderCoder* ByCharSet(std::u16string_view ACharSet) const;
  size_t Count() const { return FCoders.size(); }

 private:
  std::vector<std::unique_ptr<TIdHeaderCoder>> FCoders;
};

// The process-wide registry.
TIdHeaderCoderList& HeaderCoders();
// Registers the plain, ISO-2022-JP and code-page coders, in that order. The start-up code
// calls it once; later calls do nothing, so tests may call it freely.
void RegisterHeaderCoders();

// ByCharSet of the registry.
const TIdHeaderCoder* CoderForCharset(std::u16string_view ACharSet);
// Decodes with the coder for the charset; false (and empty text) when there is none.
bool DecodeCharsetBytes(std::u16string_view ACharSet, const TIdBytes& AData, std::u16string& VText);

}  // namespace quillet
