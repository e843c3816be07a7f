// Conversions between bytes in a numbered (Windows-numbered) code page and text, served
// by ICU. A code page ICU has no converter for counts as unavailable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/text_encoding.h"

namespace quillet::mime {

// Well-known code page numbers.
inline constexpr int kCodePageUtf16LE = 1200;
inline constexpr int kCodePageUtf16BE = 1201;
inline constexpr int kCodePageUsAscii = 20127;
inline constexpr int kCodePageUtf8 = 65001;

// Whether the platform can convert the code page.
bool CodePageAvailable(int code_page);
// Bytes in the code page to text; nothing when the code page is unavailable or the
// conversion fails. Byte sequences the code page does not define become U+FFFD.
std::optional<std::u16string> CodePageToText(int code_page, const uint8_t* data, size_t count);
// Text to bytes in the code page; characters it cannot represent become "?". Nothing when
// the code page is unavailable.
std::optional<net::Bytes> TextToCodePage(int code_page, std::u16string_view text);

// A text encoding for one code page (through ICU). Its preamble is the byte-order mark of
// the Unicode code pages and empty for all others.
class CodePageEncoding : public net::TextEncoding {
 public:
  explicit CodePageEncoding(int code_page);
  int CodePage() const { return code_page_; }
  void Encode(std::u16string_view text, net::Bytes& out) const override;
  void Decode(const uint8_t* data, size_t count, std::u16string& out) const override;
  net::Bytes GetPreamble() const override;

 private:
  int code_page_;
};

// A private encoding for the code page, or nullptr when the platform cannot supply it.
net::TextEncodingPtr EncodingForCodePage(int code_page);

// The system's "ANSI code page" on Linux: the code page of the character set of the
// user's locale as the environment names it (LC_ALL, LC_CTYPE, LANG), read with
// nl_langinfo(CODESET) whether or not the program has called setlocale. UTF-8 locales give
// 65001, the C/POSIX locale 20127; a character set without a code page gives 65001, the
// encoding of every current Linux desktop.
int AnsiCodePage();
// The encoding of AnsiCodePage (ASCII when it cannot be supplied).
net::TextEncodingPtr AnsiEncoding();

}  // namespace quillet::mime
