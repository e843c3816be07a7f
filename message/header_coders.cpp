/*
 * Maps a charset name to a coder and lets that coder turn bytes into characters.
 * RegisterHeaderCoders fills one process-wide list, CoderForCharset searches it from the newest
 * entry back, and DecodeCharsetBytes runs the coder it finds. The order of registration therefore
 * sets the priority: the code-page coder is asked first, then the ISO-2022-JP one, and the plain
 * byte-to-character coder serves as the fallback. The list takes no lock, so it must be filled
 * before other threads search it.
 */
#include "message/header_coders.h"

#include <mutex>

#include "message/charsets.h"
#include "message/code_pages.h"
#include "net/string_helpers.h"

namespace quillet {

std::u16string TIdHeaderCoder::Decode(std::u16string_view, const TIdBytes&) const {
  return {};
}

TIdBytes TIdHeaderCoder::Encode(std::u16string_view, std::u16string_view) const {
  return {};
}

bool TIdHeaderCoder::CanHandle(std::u16string_view) const {
  return false;
}

std::u16string TIdHeaderCoderPlain::Decode(std::u16string_view, const TIdBytes& AData) const {
  return DecodeRaw(AData);
}

TIdBytes TIdHeaderCoderPlain::Encode(std::u16string_view, std::u16string_view AText) const {
  return EncodeText(AText, EightBitEncoding());
}

bool TIdHeaderCoderPlain::CanHandle(std::u16string_view ACharSet) const {
  if (StartsWithIgnoringCase(ACharSet, u"ISO"))
    return !SameTextIgnoringCase(ACharSet, u"ISO-2022-JP");
  return StartsWithIgnoringCase(ACharSet, u"WINDOWS") ||
         StartsWithIgnoringCase(ACharSet, u"KOI8") || StartsWithIgnoringCase(ACharSet, u"GB2312") ||
         SameTextIgnoringCase(ACharSet, u"US-ASCII");
}

namespace {

constexpr uint8_t kEscape = 0x1B;

// The Shift_JIS pair of a JIS X 0208 pair.
void AppendShiftJis(uint8_t AJ1, uint8_t AJ2, std::u16string& VText) {
  // Two JIS rows share one lead byte: 37 and 38 both give 18 + 113 = 131. From row 95 on the
  // larger offset jumps from 159 to 224, past the values Shift_JIS uses for single-byte katakana.
  int s1 = (AJ1 - 1) / 2 + (AJ1 >= 95 ? 177 : 113);
  int s2;
  if (AJ1 % 2 == 0) {
    s2 = AJ2 + 126;
  } else {
    // Odd rows take the lower trail bytes and even rows those from 159 up. The pair 37, 34 gives
    // 131, 65. The extra 1 from 96 on skips 127, which is no valid trail byte.
    s2 = AJ2 + (AJ2 >= 96 ? 32 : 31);
  }
  VText += char16_t(s1);
  VText += char16_t(s2);
}

}  // namespace

std::u16string TIdHeaderCoder2022JP::Decode(std::u16string_view, const TIdBytes& AData) const {
  std::u16string text;
  bool doubleByte = false;
  size_t i = 0;
  while (i < AData.size()) {
    if (AData[i] == kEscape) {
      if (i + 2 < AData.size()) {
        if (AData[i + 1] == '$' && AData[i + 2] == 'B') doubleByte = true;
        if (AData[i + 1] == '(' && AData[i + 2] == 'B') doubleByte = false;
        // Other three-byte escapes are dropped as well but leave the mode as it was.
        i += 3;
      } else {
        i += 1;
      }
    } else if (!doubleByte) {
      text += char16_t(AData[i++]);
    } else {
      // A single byte left over at the end of a double-byte run is dropped.
      if (i + 1 < AData.size()) AppendShiftJis(AData[i], AData[i + 1], text);
      i += 2;
    }
  }
  return text;
}

bool TIdHeaderCoder2022JP::CanHandle(std::u16string_view ACharSet) const {
  return SameTextIgnoringCase(ACharSet, u"ISO-2022-JP");
}

std::u16string TIdHeaderCoderPelk::Decode(std::u16string_view ACharSet,
                                          const TIdBytes& AData) const {
  return CodePageToText(CodePageForCharset(ACharSet), AData.data(), AData.size()).value_or(u"");
}

TIdBytes TIdHeaderCoderPelk::Encode(std::u16string_view ACharSet, std::u16string_view AText) const {
  return TextToCodePage(CodePageForCharset(ACharSet), AText).value_or(TIdBytes{});
}

bool TIdHeaderCoderPelk::CanHandle(std::u16string_view ACharSet) const {
  int codePage = CodePageForCharset(ACharSet);
  // Code page 0 stands for a charset name without a known code page.
  return codePage != 0 && CodePageAvailable(codePage);
}

void TIdHeaderCoderList::Add(std::unique_ptr<TIdHeaderCoder> ACoder) {
  FCoders.push_back(std::move(ACoder));
}

const TIdHeaderCoder* TIdHeaderCoderList::ByCharSet(std::u16string_view ACharSet) const {
  for (auto it = FCoders.rbegin(); it != FCoders.rend(); ++it) {
    if ((*it)->CanHandle(ACharSet)) return it->get();
  }
  return nullptr;
}

TIdHeaderCoderList& HeaderCoders() {
  static TIdHeaderCoderList list;
  return list;
}

void RegisterHeaderCoders() {
  static std::once_flag once;
  std::call_once(once, [] {
    HeaderCoders().Add(std::make_unique<TIdHeaderCoderPlain>());
    HeaderCoders().Add(std::make_unique<TIdHeaderCoder2022JP>());
    HeaderCoders().Add(std::make_unique<TIdHeaderCoderPelk>());
  });
}

const TIdHeaderCoder* CoderForCharset(std::u16string_view ACharSet) {
  return HeaderCoders().ByCharSet(ACharSet);
}

bool DecodeCharsetBytes(std::u16string_view ACharSet, const TIdBytes& AData,
                        std::u16string& VText) {
  const TIdHeaderCoder* coder = CoderForCharset(ACharSet);
  // The result tells whether a coder was found, not whether the conversion worked: a coder that
  // fails may give empty text and still count as success.
  VText = coder ? coder->Decode(ACharSet, AData) : std::u16string();
  return coder != nullptr;
}

}  // namespace quillet
