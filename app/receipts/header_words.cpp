#include "app/receipts/header_words.h"

#include <openssl/evp.h>

#include "net/text_encoding.h"

namespace quillet::app {

namespace {

// "=?UTF-8?B?" + 52 base64 characters + "?=" is 64: a word stays within the 75 of RFC 2047,
// and its line within 76 after a field name such as "Subject: ".
constexpr size_t kWordBytes = 39;

bool IsPrintableAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(n));
  return out;
}

// The length of the UTF-8 sequence that starts with lead (1 for a stray byte).
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string EncodedWords(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size()) {
      const size_t next = end + SequenceLength(static_cast<unsigned char>(text[end]));
      if (next - start > kWordBytes) break;
      end = std::min(next, text.size());
    }
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(text.substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

std::string WithoutControls(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '_';
  }
  return out;
}

bool IsAtomText(std::u16string_view name) {
  for (char16_t c : name) {
    const bool letter_or_digit =
        (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    if (!letter_or_digit &&
        std::u16string_view(u" !#$%&'*+-/=?^_`{|}~").find(c) == std::u16string_view::npos) {
      return false;
    }
  }
  return name.find(u"=?") == std::u16string_view::npos;
}

// text holds no quote or backslash.
std::string QuotedString(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace

std::string UnstructuredHeaderValue(std::string_view text) {
  const std::string plain = WithoutControls(text);
  if (IsPrintableAscii(plain) && plain.find("=?") == std::string::npos) return plain;
  return EncodedWords(plain);
}

std::string AddressHeaderValue(std::u16string_view name, std::string_view address) {
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7F)
      throw HeaderInjectionError(u"An address holds a blank or a line break");
  }
  const std::string bracketed = "<" + std::string(address) + ">";
  if (name.empty()) return bracketed;
  const std::string utf8 = WithoutControls(net::ToUtf8(name));
  if (IsAtomText(name)) return utf8 + " " + bracketed;
  // Readers differ on backslash escapes inside quotes: a name with a quote or a backslash
  // goes into encoded words, which every reader takes alike.
  if (IsPrintableAscii(utf8) && utf8.find("=?") == std::string::npos &&
      utf8.find_first_of("\"\\") == std::string::npos)
    return QuotedString(utf8) + " " + bracketed;
  return EncodedWords(utf8) + " " + bracketed;
}

void CheckHeaderBlock(std::string_view block) {
  size_t start = 0;
  while (start < block.size()) {
    const size_t end = block.find("\r\n", start);
    const std::string_view line =
        block.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A bare CR or LF, or an empty line, would end the header where the value ends.
    if (end == std::string_view::npos || line.empty() ||
        line.find_first_of("\r\n") != std::string_view::npos) {
      throw HeaderInjectionError(u"A header line of the receipt is broken; it is not sent");
    }
    start = end + 2;
  }
}

}  // namespace quillet::app
