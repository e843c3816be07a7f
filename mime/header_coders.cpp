/*
 * Picks a coder by charset name and lets it turn bytes into text. RegisterHeaderCoders fills one
 * shared list, and ByCharSet asks its coders from the newest to the oldest, so the order of
 * registration decides who gets a charset that several claim. The code-page coder is asked first,
 * then the ISO-2022-JP coder, and the plain byte-to-character coder serves names that both refuse.
 * Registration has to come before the first lookup, since an empty list finds no coder.
 */
#include "mime/header_coders.h"

#include <mutex>

#include "mime/charsets.h"
#include "mime/code_pages.h"
#include "net/string_helpers.h"

namespace quillet::mime {

std::u16string HeaderCoder::Decode(std::u16string_view, const net::Bytes&) const {
  return {};
}

// Iso2022JpHeaderCoder does not override this, so encoding through it gives no bytes.
net::Bytes HeaderCoder::Encode(std::u16string_view, std::u16string_view) const {
  return {};
}

// A coder that leaves this as it is can be registered but is not chosen by ByCharSet.
bool HeaderCoder::CanHandle(std::u16string_view) const {
  return false;
}

std::u16string PlainHeaderCoder::Decode(std::u16string_view, const net::Bytes& data) const {
  return net::DecodeRaw(data);
}

net::Bytes PlainHeaderCoder::Encode(std::u16string_view, std::u16string_view text) const {
  return net::EncodeText(text, net::EightBitEncoding());
}

bool PlainHeaderCoder::CanHandle(std::u16string_view char_set) const {
  // ISO-2022-JP switches modes with escape sequences, so its bytes cannot be mapped one by one
  // like those of the other ISO names.
  if (net::StartsWithIgnoringCase(char_set, u"ISO"))
    return !net::SameTextIgnoringCase(char_set, u"ISO-2022-JP");
  return net::StartsWithIgnoringCase(char_set, u"WINDOWS") ||
         net::StartsWithIgnoringCase(char_set, u"KOI8") ||
         net::StartsWithIgnoringCase(char_set, u"GB2312") ||
         net::SameTextIgnoringCase(char_set, u"US-ASCII");
}

namespace {

constexpr uint8_t kEscape = 0x1B;

// The Shift_JIS pair of a JIS X 0208 pair.
void AppendShiftJis(uint8_t j1, uint8_t j2, std::u16string& text) {
  // Two neighbouring values of j1 share one lead byte: 35 and 36 both give 17 + 113 = 130. From 95
  // on the larger offset skips the values 160 to 223, so 94 gives 159 and 95 gives 224.
  int s1 = (j1 - 1) / 2 + (j1 >= 95 ? 177 : 113);
  int s2;
  if (j1 % 2 == 0) {
    // An even j1 takes the upper part of the second-byte range: the pair 36, 34 becomes 130, 160.
    s2 = j2 + 126;
  } else {
    // An odd j1 takes the lower part, and the extra step from 96 on leaves out 127: 95 gives 126
    // and 96 gives 128.
    s2 = j2 + (j2 >= 96 ? 32 : 31);
  }
  text += char16_t(s1);
  text += char16_t(s2);
}

}  // namespace

std::u16string Iso2022JpHeaderCoder::Decode(std::u16string_view, const net::Bytes& data) const {
  std::u16string text;
  bool double_byte = false;
  size_t i = 0;
  while (i < data.size()) {
    // Escapes are looked for before the mode is considered, so that a double-byte run can be
    // ended. A sequence cut short by the end of the data loses only its escape byte.
    if (data[i] == kEscape) {
      if (i + 2 < data.size()) {
        if (data[i + 1] == '$' && data[i + 2] == 'B') double_byte = true;
        if (data[i + 1] == '(' && data[i + 2] == 'B') double_byte = false;
        i += 3;
      } else {
        i += 1;
      }
    } else if (!double_byte) {
      text += char16_t(data[i++]);
    } else {
      // A lone last byte of a double-byte run has no partner and is dropped.
      if (i + 1 < data.size()) AppendShiftJis(data[i], data[i + 1], text);
      i += 2;
    }
  }
  return text;
}

bool Iso2022JpHeaderCoder::CanHandle(std::u16string_view char_set) const {
  return net::SameTextIgnoringCase(char_set, u"ISO-2022-JP");
}

std::u16string CharsetHeaderCoder::Decode(std::u16string_view char_set,
                                          const net::Bytes& data) const {
  return CodePageToText(CodePageForCharset(char_set), data.data(), data.size()).value_or(u"");
}

net::Bytes CharsetHeaderCoder::Encode(std::u16string_view char_set,
                                      std::u16string_view text) const {
  return TextToCodePage(CodePageForCharset(char_set), text).value_or(net::Bytes{});
}

bool CharsetHeaderCoder::CanHandle(std::u16string_view char_set) const {
  int code_page = CodePageForCharset(char_set);
  // Code page 0 counts as no code page for the charset, which leaves the name to the coders
  // registered earlier.
  return code_page != 0 && CodePageAvailable(code_page);
}

void HeaderCoderList::Add(std::unique_ptr<HeaderCoder> coder) {
  coders_.push_back(std::move(coder));
}

const HeaderCoder* HeaderCoderList::ByCharSet(std::u16string_view char_set) const {
  // The returned pointer stays valid when more coders are added, because the list holds pointers
  // and growing it does not move the coders themselves.
  for (auto it = coders_.rbegin(); it != coders_.rend(); ++it) {
    if ((*it)->CanHandle(char_set)) return it->get();
  }
  return nullptr;
}

HeaderCoderList& HeaderCoders() {
  // Built on the first call, so the list exists whichever code asks for it first.
  static HeaderCoderList list;
  return list;
}

void RegisterHeaderCoders() {
  static std::once_flag once;
  // A thread that calls while another is registering waits here until all three coders are in the
  // list.
  std::call_once(once, [] {
    HeaderCoders().Add(std::make_unique<PlainHeaderCoder>());
    HeaderCoders().Add(std::make_unique<Iso2022JpHeaderCoder>());
    HeaderCoders().Add(std::make_unique<CharsetHeaderCoder>());
  });
}

const HeaderCoder* CoderForCharset(std::u16string_view char_set) {
  return HeaderCoders().ByCharSet(char_set);
}

bool DecodeCharsetBytes(std::u16string_view char_set, const net::Bytes& data,
                        std::u16string& text) {
  const HeaderCoder* coder = CoderForCharset(char_set);
  text = coder ? coder->Decode(char_set, data) : std::u16string();
  return coder != nullptr;
}

}  // namespace quillet::mime
