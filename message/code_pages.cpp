/*
 * Converts between code page bytes and UTF-16 text through ICU and wraps those conversions as text
 * encodings. OpenCodePage turns a page number into a converter, and every conversion opens one of
 * its own, so nothing mutable is shared between calls. The internal Decode and Encode append to
 * their output only after ICU has succeeded; CodePageToText and TextToCodePage report a failure as
 * nullopt, while the encoding class leaves the output as it was. AnsiCodePage reads the character
 * set of the environment's locale, and AnsiEncoding picks the encoding for it.
 */
#include "message/code_pages.h"

#include <langinfo.h>
#include <locale.h>
#include <unicode/ucnv.h>

#include <memory>
#include <string>

#include "message/charsets.h"

namespace quillet {

namespace {

// Several numbers may share one name: 50220, 50221 and 50222 all open ISO-2022-JP.
struct TCodePageName {
  int CodePage;
  const char* IcuName;
};

// Code pages whose ICU converter is not found as "windows-N" or "ibm-N".
constexpr TCodePageName kIcuNames[] = {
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
struct TConverterCloser {
  void operator()(UConverter* AConverter) const { ucnv_close(AConverter); }
};
using TConverter = std::unique_ptr<UConverter, TConverterCloser>;

// Returns null when ICU cannot open the name. ICU warnings do not count as failures, so a
// converter opened with one is kept.
TConverter TryOpen(const std::string& AName) {
  UErrorCode status = U_ZERO_ERROR;
  TConverter converter(ucnv_open(AName.c_str(), &status));
  if (U_FAILURE(status)) converter.reset();
  return converter;
}

// A fresh converter for the code page: converters keep state and are not shareable
// between threads, while ICU shares the tables behind them.
TConverter OpenCodePage(int ACodePage) {
  // Zero and negative numbers name no page and are turned away before a converter name is built
  // from them.
  if (ACodePage <= 0) return nullptr;
  for (const auto& entry : kIcuNames) {
    // A table hit is final: when ICU lacks this name, the "windows-" and "ibm-" names below are
    // not tried.
    if (entry.CodePage == ACodePage) return TryOpen(entry.IcuName);
  }
  std::string number = std::to_string(ACodePage);
  if (TConverter converter = TryOpen("windows-" + number)) return converter;
  // Windows numbers the EBCDIC pages 20000 and 50000 above their IBM numbers.
  int ibm = ACodePage;
  // Page 20037 is tried as "ibm-37" and 50930 as "ibm-930". Both tests look at ACodePage, so at
  // most one subtraction applies; other numbers are used unchanged.
  if (ACodePage > 20000 && ACodePage < 22000) ibm -= 20000;
  if (ACodePage > 50000 && ACodePage < 51000) ibm -= 50000;
  return TryOpen("ibm-" + std::to_string(ibm));
}

// Converts the whole input in one go and appends the text to VOut. False leaves VOut unchanged.
bool Decode(UConverter* AConverter, const uint8_t* AData, size_t ACount, std::u16string& VOut) {
  // A first guess of two units per byte plus 16, so 10 bytes get room for 36 units.
  std::u16string out(ACount * 2 + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length =
      ucnv_toUChars(AConverter, reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                    reinterpret_cast<const char*>(AData), int32_t(ACount), &status);
  // On overflow ICU still returns the length it needs, so the second attempt gets a buffer of
  // exactly that size. A result that fills the buffer without a terminator is only a warning and
  // passes the failure check.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(size_t(length), u'\0');
    ucnv_resetToUnicode(AConverter);
    length = ucnv_toUChars(AConverter, reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                           reinterpret_cast<const char*>(AData), int32_t(ACount), &status);
  }
  if (U_FAILURE(status)) return false;
  // Drops the unused zeros of the estimate, which would otherwise end up in the text.
  out.resize(size_t(length));
  VOut += out;
  return true;
}

// Appends the converted bytes to VOut, or returns false and leaves VOut unchanged.
bool Encode(UConverter* AConverter, std::u16string_view AText, TIdBytes& VOut) {
  // Like the platform's own conversion, characters without a mapping become "?".
  UErrorCode ignored = U_ZERO_ERROR;
  // The status is kept apart and not checked, so a converter that refuses a one-byte substitute
  // can still convert. The setting belongs to the converter, so each fresh one needs it again.
  ucnv_setSubstChars(AConverter, "?", 1, &ignored);
  // This is ICU's worst case for the text, so no second attempt is needed as in Decode. Five units
  // at one byte each give (5 + 10) * 1 = 15, and the buffer gets 31 bytes.
  int32_t capacity =
      UCNV_GET_MAX_BYTES_FOR_STRING(int32_t(AText.size()), ucnv_getMaxCharSize(AConverter));
  std::string out(size_t(capacity) + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length =
      ucnv_fromUChars(AConverter, out.data(), int32_t(out.size()),
                      reinterpret_cast<const UChar*>(AText.data()), int32_t(AText.size()), &status);
  if (U_FAILURE(status)) return false;
  VOut.insert(VOut.end(), out.begin(), out.begin() + length);
  return true;
}

// Tries the charset names first, then a "CP" prefix followed by a number, and settles on UTF-8
// when neither leads to a page.
int CodePageOfCodeset(const std::string& ACodeset) {
  int codePage = CodePageForCharset(FromUtf8(ACodeset));
  if (codePage != 0) return codePage;
  // glibc names the Windows pages "CP1252" and the like.
  if (ACodeset.size() > 2 && (ACodeset[0] == 'C' || ACodeset[0] == 'c') &&
      (ACodeset[1] == 'P' || ACodeset[1] == 'p')) {
    int number = TextToIntDef(FromUtf8(ACodeset.substr(2)), 0);
    // The number counts only if a converter opens for it, so callers do not get a page that cannot
    // be converted.
    if (number > 0 && CodePageAvailable(number)) return number;
  }
  return kCodePageUtf8;
}

}  // namespace

// Opens a converter and closes it again, so a call costs as much as the opening itself.
bool CodePageAvailable(int ACodePage) {
  return OpenCodePage(ACodePage) != nullptr;
}

// An empty text is a valid result; nullopt means that the page has no converter or that the
// conversion failed.
std::optional<std::u16string> CodePageToText(int ACodePage, const uint8_t* AData, size_t ACount) {
  TConverter converter = OpenCodePage(ACodePage);
  std::u16string text;
  if (!converter || !Decode(converter.get(), AData, ACount, text)) return std::nullopt;
  return text;
}

std::optional<TIdBytes> TextToCodePage(int ACodePage, std::u16string_view AText) {
  TConverter converter = OpenCodePage(ACodePage);
  TIdBytes bytes;
  if (!converter || !Encode(converter.get(), AText, bytes)) return std::nullopt;
  return bytes;
}

// The size of 1 stays in place when no converter opens, so GetMaxByteCount still has a usable
// factor.
TIdCodePageEncoding::TIdCodePageEncoding(int ACodePage) : FCodePage(ACodePage), FMaxCharSize(1) {
  if (TConverter converter = OpenCodePage(ACodePage))
    FMaxCharSize = ucnv_getMaxCharSize(converter.get());
}

// A code page that vanished since construction, or a failing conversion, yields nothing
// rather than raising: encodings never fail.
void TIdCodePageEncoding::Encode(std::u16string_view text, TIdBytes& out) const {
  // The qualifier is needed because the member of the same name hides the free function.
  if (TConverter converter = OpenCodePage(FCodePage)) quillet::Encode(converter.get(), text, out);
}

void TIdCodePageEncoding::Decode(const uint8_t* data, size_t count, std::u16string& out) const {
  if (count == 0) return;
  if (TConverter converter = OpenCodePage(FCodePage))
    quillet::Decode(converter.get(), data, count, out);
}

// Leaves room for one character more than asked: 10 characters at up to 4 bytes give 44.
size_t TIdCodePageEncoding::GetMaxByteCount(size_t chars) const {
  return (chars + 1) * size_t(FMaxCharSize);
}

size_t TIdCodePageEncoding::GetMaxCharCount(size_t bytes) const {
  return bytes + 1;
}

// Byte order marks of the Unicode pages; other pages have none. The mark of 12000 begins with the
// two bytes of the UTF-16LE mark, so code that recognises a page by its mark has to test the
// longer one first.
TIdBytes TIdCodePageEncoding::GetPreamble() const {
  switch (FCodePage) {
    case kCodePageUtf16LE:
      return {0xFF, 0xFE};
    case kCodePageUtf16BE:
      return {0xFE, 0xFF};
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

// Returns null for a page without a converter, so callers must test the result.
IIdTextEncoding EncodingForCodePage(int ACodePage) {
  if (!CodePageAvailable(ACodePage)) return nullptr;
  return std::make_shared<TIdCodePageEncoding>(ACodePage);
}

int AnsiCodePage() {
  // A locale object of our own leaves the process locale untouched and works before (or
  // without) setlocale; an unusable environment falls back to the C locale.
  locale_t locale = newlocale(LC_CTYPE_MASK, "", locale_t(0));
  if (locale == locale_t(0)) return kCodePageUsAscii;
  // The codeset is copied into a string before freelocale, because the returned pointer may not
  // outlive the locale object.
  std::string codeset = nl_langinfo_l(CODESET, locale);
  freelocale(locale);
  return CodePageOfCodeset(codeset);
}

// ASCII and UTF-8 have encodings of their own and skip ICU; a page for which no encoding can be
// made falls back to ASCII.
IIdTextEncoding AnsiEncoding() {
  int codePage = AnsiCodePage();
  if (codePage == kCodePageUsAscii) return AsciiEncoding();
  if (codePage == kCodePageUtf8) return Utf8Encoding();
  IIdTextEncoding encoding = EncodingForCodePage(codePage);
  return encoding ? encoding : AsciiEncoding();
}

}  // namespace quillet
