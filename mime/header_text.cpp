#include "mime/header_text.h"

#include <algorithm>
#include <optional>

#include "mime/charsets.h"
#include "mime/code_pages.h"
#include "net/text_encoding.h"

namespace quillet::mime {

namespace {

const uint8_t* Data(std::string_view bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

bool IsAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uint8_t(c) < 0x80; });
}

// Code pages that raw header bytes which are not UTF-8 cannot be in: the Unicode forms and
// ASCII itself.
bool IsCodePageForRawBytes(int code_page) {
  switch (code_page) {
    case 0:  // unknown: nothing to read them with
    case kCodePageUtf16LE:
    case kCodePageUtf16BE:
    case 12000:  // UTF-32LE
    case 12001:  // UTF-32BE
    case 65000:  // UTF-7
    case kCodePageUtf8:
    case kCodePageUsAscii:
      return false;
    default:
      return true;
  }
}

// The text of bytes in the code page, when the code page keeps the ASCII start of the line
// (the field's name and the text up to the first 8-bit byte) as it is, as every code page
// a mailer writes headers in does, and defines every byte.
std::optional<std::u16string> CodePageText(int code_page, std::string_view bytes) {
  std::optional<std::u16string> text = CodePageToText(code_page, Data(bytes), bytes.size());
  if (!text || text->find(u'\uFFFD') != std::u16string::npos) return std::nullopt;
  const size_t ascii =
      size_t(std::find_if(bytes.begin(), bytes.end(), [](char c) { return uint8_t(c) >= 0x80; }) -
             bytes.begin());
  if (text->size() < ascii ||
      !std::equal(bytes.begin(), bytes.begin() + ptrdiff_t(ascii), text->begin()))
    return std::nullopt;
  return text;
}

}  // namespace

std::u16string HeaderText(std::string_view bytes) {
  std::u16string text;
  net::RawHeaderEncoding()->Decode(Data(bytes), bytes.size(), text);
  return text;
}

std::u16string HeaderText(std::string_view bytes, std::u16string_view charset) {
  if (IsCodePageText(bytes)) {
    const int code_page = CodePageForCharset(charset);
    if (IsCodePageForRawBytes(code_page)) {
      if (std::optional<std::u16string> text = CodePageText(code_page, bytes)) return *text;
    }
  }
  return HeaderText(bytes);
}

bool IsCodePageText(std::string_view bytes) {
  return !IsAscii(bytes) && !net::IsValidUtf8(Data(bytes), bytes.size());
}

}  // namespace quillet::mime
