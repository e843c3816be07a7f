/*
 * Converts between bytes in a numbered code page and UTF-16 text through ICU, and finds the code
 * page of the user's locale. OpenCodePage sits under every conversion: it turns the number into a
 * converter name, and the helpers Decode and Encode run the converter and append to the caller's
 * buffer. No converter outlives the call that opened it, so CodePageEncoding holds only a number
 * and its const methods share no conversion state. The free functions report failure as nullopt,
 * while the class methods leave the output as it was.
 */
#include "mime/code_pages.h"

#include <langinfo.h>
#include <locale.h>
#include <unicode/ucnv.h>

#include <memory>
#include <string>

#include "mime/charsets.h"

namespace quillet::mime {

namespace {

// Several numbers may share one converter name, as 50220 to 50222 do.
struct CodePageName {
  int code_page;
  const char* icu_name;
};

// Code pages whose ICU converter is not found as "windows-N" or "ibm-N".
constexpr CodePageName kIcuNames[] = {
    {708, "ASMO-708"},       {1200, "UTF-16LE"},     {1201, "UTF-16BE"},     {12000, "UTF-32LE"},
    {12001, "UTF-32BE"},     {20127, "US-ASCII"},    {20866, "KOI8-R"},      {20932, "EUC-JP"},
    {21866, "KOI8-U"},       {28591, "ISO-8859-1"},  {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},   {28595, "ISO-8859-5"},  {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},   {28599, "ISO-8859-9"},  {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"},
    {38598, "ISO-8859-8-I"}, {50220, "ISO-2022-JP"}, {50221, "ISO-2022-JP"}, {50222, "ISO-2022-JP"},
    {50225, "ISO-2022-KR"},  {50227, "ISO-2022-CN"}, {51932, "EUC-JP"},      {51936, "EUC-CN"},
    {52936, "HZ"},           {54936, "GB18030"},     {65000, "UTF-7"},       {65001, "UTF-8"},
};

// Lets unique_ptr close the converter on every return path; it is not called for a null pointer.
struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Returns null when ICU does not know the name. U_FAILURE is true only for errors, so a converter
// opened with a mere warning is kept.
Converter TryOpen(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) converter.reset();
  return converter;
}

// A fresh converter for the code page: converters keep state and are not shareable
// between threads, while ICU shares the tables behind them.
Converter OpenCodePage(int code_page) {
  // Zero is also what an unknown charset yields, so it must not reach the name building below.
  if (code_page <= 0) return nullptr;
  for (const auto& entry : kIcuNames) {
    // A match here is final: if ICU cannot open the listed name, the "windows-" and "ibm-" forms
    // are not tried.
    if (entry.code_page == code_page) return TryOpen(entry.icu_name);
  }
  std::string number = std::to_string(code_page);
  if (Converter converter = TryOpen("windows-" + number)) return converter;
  // Windows numbers the EBCDIC pages 20000 and 50000 above their IBM numbers.
  int ibm = code_page;
  // For example, 20273 becomes 273 and is opened as "ibm-273". KOI8-R and the other listed pages
  // in this range have already returned from the table.
  if (code_page > 20000 && code_page < 22000) ibm -= 20000;
  if (code_page > 50000 && code_page < 51000) ibm -= 50000;
  return TryOpen("ibm-" + std::to_string(ibm));
}

// Appends to out only after the whole input has converted, so a failure leaves out unchanged.
bool Decode(UConverter* converter, const uint8_t* data, size_t count, std::u16string& out) {
  // Two units per byte plus some slack is a first guess that makes the second pass below rare.
  std::u16string decoded(count * 2 + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length =
      ucnv_toUChars(converter, reinterpret_cast<UChar*>(decoded.data()), int32_t(decoded.size()),
                    reinterpret_cast<const char*>(data), int32_t(count), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    // On overflow ICU still returns the full length needed, so the second pass gets exactly that
    // size. The missing room for a terminating NUL is only a warning to ICU, not a failure.
    decoded.assign(size_t(length), u'\0');
    ucnv_resetToUnicode(converter);
    length =
        ucnv_toUChars(converter, reinterpret_cast<UChar*>(decoded.data()), int32_t(decoded.size()),
                      reinterpret_cast<const char*>(data), int32_t(count), &status);
  }
  if (U_FAILURE(status)) return false;
  decoded.resize(size_t(length));
  out += decoded;
  return true;
}

bool Encode(UConverter* converter, std::u16string_view text, net::Bytes& out) {
  // Like the platform's own conversion, characters without a mapping become "?".
  UErrorCode ignored = U_ZERO_ERROR;
  ucnv_setSubstChars(converter, "?", 1, &ignored);
  // The macro adds 10 to the length before multiplying: 5 units at 2 bytes each give 30, and the
  // buffer below gets 46. This upper bound is why there is no retry as in Decode.
  int32_t capacity =
      UCNV_GET_MAX_BYTES_FOR_STRING(int32_t(text.size()), ucnv_getMaxCharSize(converter));
  std::string encoded(size_t(capacity) + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length =
      ucnv_fromUChars(converter, encoded.data(), int32_t(encoded.size()),
                      reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &status);
  if (U_FAILURE(status)) return false;
  // Only the length ICU reports is copied; the rest of the buffer is padding.
  out.insert(out.end(), encoded.begin(), encoded.begin() + length);
  return true;
}

int CodePageOfCodeset(const std::string& codeset) {
  int code_page = CodePageForCharset(net::FromUtf8(codeset));
  if (code_page != 0) return code_page;
  // glibc names the Windows pages "CP1252" and the like.
  if (codeset.size() > 2 && (codeset[0] == 'C' || codeset[0] == 'c') &&
      (codeset[1] == 'P' || codeset[1] == 'p')) {
    // "CP1252" gives 1252; a suffix that is not a number gives 0 and falls through to UTF-8.
    int number = net::TextToIntDef(net::FromUtf8(codeset.substr(2)), 0);
    if (number > 0 && CodePageAvailable(number)) return number;
  }
  return kCodePageUtf8;
}

}  // namespace

// Opens and closes a real converter, so the answer costs as much as starting a conversion.
bool CodePageAvailable(int code_page) {
  return OpenCodePage(code_page) != nullptr;
}

// Empty input in an available code page gives an empty text, which callers can tell from nullopt.
std::optional<std::u16string> CodePageToText(int code_page, const uint8_t* data, size_t count) {
  Converter converter = OpenCodePage(code_page);
  std::u16string text;
  if (!converter || !Decode(converter.get(), data, count, text)) return std::nullopt;
  return text;
}

std::optional<net::Bytes> TextToCodePage(int code_page, std::u16string_view text) {
  Converter converter = OpenCodePage(code_page);
  net::Bytes bytes;
  if (!converter || !Encode(converter.get(), text, bytes)) return std::nullopt;
  return bytes;
}

CodePageEncoding::CodePageEncoding(int code_page) : code_page_(code_page) {}

// A code page that vanished since construction, or a failing conversion, yields nothing
// rather than raising: encodings never fail.
void CodePageEncoding::Encode(std::u16string_view text, net::Bytes& encoded) const {
  // The qualified name is needed because a plain Encode would find this member and hide the
  // helper.
  if (Converter converter = OpenCodePage(code_page_))
    quillet::mime::Encode(converter.get(), text, encoded);
}

// Each call starts with a fresh converter, so a multi-byte character split between two calls is
// not joined; pass whole characters.
void CodePageEncoding::Decode(const uint8_t* data, size_t count, std::u16string& decoded) const {
  if (count == 0) return;
  if (Converter converter = OpenCodePage(code_page_))
    quillet::mime::Decode(converter.get(), data, count, decoded);
}

net::Bytes CodePageEncoding::GetPreamble() const {
  switch (code_page_) {
    case kCodePageUtf16LE:
      return {0xFF, 0xFE};
    case kCodePageUtf16BE:
      return {0xFE, 0xFF};
    // This mark begins with the UTF-16LE one, so code that detects marks must compare the longer
    // first.
    case 12000:
      return {0xFF, 0xFE, 0x00, 0x00};
    case 12001:
      return {0x00, 0x00, 0xFE, 0xFF};
    case kCodePageUtf8:
      return {0xEF, 0xBB, 0xBF};
    default:
      return {};
  }
}

net::TextEncodingPtr EncodingForCodePage(int code_page) {
  if (!CodePageAvailable(code_page)) return nullptr;
  return std::make_shared<CodePageEncoding>(code_page);
}

int AnsiCodePage() {
  // A locale object of our own leaves the process locale untouched and works before (or
  // without) setlocale; an unusable environment falls back to the C locale.
  locale_t locale = newlocale(LC_CTYPE_MASK, "", locale_t(0));
  if (locale == locale_t(0)) return kCodePageUsAscii;
  // The name is copied into a string because the pointer may become invalid once the locale is
  // freed.
  std::string codeset = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  return CodePageOfCodeset(codeset);
}

// ASCII and UTF-8 come from the net encodings and need no ICU converter. The result is not null
// just because ICU lacks the page.
net::TextEncodingPtr AnsiEncoding() {
  int code_page = AnsiCodePage();
  if (code_page == kCodePageUsAscii) return net::AsciiEncoding();
  if (code_page == kCodePageUtf8) return net::Utf8Encoding();
  net::TextEncodingPtr encoding = EncodingForCodePage(code_page);
  return encoding ? encoding : net::AsciiEncoding();
}

}  // namespace quillet::mime
