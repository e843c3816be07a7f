/*
 * Turns encoded words of the form "=?charset?encoding?data?=" inside header text into plain
 * characters. DecodeEncodedWords walks the text in tokens split at spaces and tabs,
 * FindEncodedWord cuts a token into its parts, DecodeWordData undoes the transfer encoding and the
 * registered header coders turn the bytes into text. A word whose encoding or charset is unknown
 * stays as it was written. The coders have to be registered first, since an empty registry knows
 * no charset.
 */
#include "message/encoded_words.h"

#include "message/header_coders.h"
#include "net/string_helpers.h"

namespace quillet {

namespace {

constexpr std::u16string_view kBase64Alphabet =
    u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// "=41" gives 4 * 16 + 1 = 65. A pair that is not hexadecimal is consumed and gives one space,
// while a "=" with fewer than two characters after it is kept as a byte.
TIdBytes DecodeQ(std::u16string_view AData) {
  TIdBytes bytes;
  for (size_t i = 0; i < AData.size(); ++i) {
    char16_t c = AData[i];
    if (c == u'_') {
      bytes.push_back(32);
    } else if (c == u'=' && i + 2 < AData.size()) {
      int high = HexValue(AData[i + 1]), low = HexValue(AData[i + 2]);
      bytes.push_back(high < 0 || low < 0 ? 32 : uint8_t(high * 16 + low));
      i += 2;
    } else {
      bytes.push_back(uint8_t(c));
    }
  }
  return bytes;
}

// Characters outside the alphabet (padding included) count as 0, whole groups of four
// only; padding in the fourth place ends the data.
TIdBytes DecodeB(std::u16string_view AData) {
  TIdBytes bytes;
  if (AData.size() <= 3) return bytes;
  auto value = [&](size_t i) {
    size_t p = kBase64Alphabet.find(AData[i]);
    return p == std::u16string_view::npos ? 0 : int(p);
  };
  for (size_t i = 0; i + 4 <= AData.size(); i += 4) {
    // "TWFu" gives the values 19, 22, 5 and 46, hence 76 + 1 = 77, 96 + 1 = 97 and 64 + 46 = 110,
    // the bytes of "Man".
    int v1 = value(i), v2 = value(i + 1), v3 = value(i + 2), v4 = value(i + 3);
    bytes.push_back(uint8_t(v1 * 4 + v2 / 16));
    if (AData[i + 3] == u'=') {
      if (AData[i + 2] != u'=') bytes.push_back(uint8_t(v2 % 16 * 16 + v3 / 4));
      break;
    }
    bytes.push_back(uint8_t(v2 % 16 * 16 + v3 / 4));
    bytes.push_back(uint8_t(v3 % 4 * 64 + v4));
  }
  return bytes;
}

struct TEncodedWord {
  size_t Start = 0;  // of "=?"
  size_t End = 0;    // just past "?="
  std::u16string_view CharSet, Encoding, Data;
};

// The first "=?charset?encoding?data?=" that lies wholly inside [AFrom, ATo).
bool FindEncodedWord(std::u16string_view AText, size_t AFrom, size_t ATo, TEncodedWord& VWord) {
  // Cutting off only the tail keeps the offsets found here valid for AText as well.
  std::u16string_view token = AText.substr(0, ATo);
  size_t start = token.find(u"=?", AFrom);
  if (start == std::u16string_view::npos) return false;
  size_t q1 = token.find(u'?', start + 2);
  if (q1 == std::u16string_view::npos) return false;
  size_t q2 = token.find(u'?', q1 + 1);
  if (q2 == std::u16string_view::npos) return false;
  // Starting past the third question mark matters for data that begins with "=": in "?Q?=41?=" the
  // "?=" before 41 is not the end.
  size_t end = token.find(u"?=", q2 + 1);
  if (end == std::u16string_view::npos) return false;
  VWord.Start = start;
  VWord.End = end + 2;
  VWord.CharSet = token.substr(start + 2, q1 - start - 2);
  VWord.Encoding = token.substr(q1 + 1, q2 - q1 - 1);
  VWord.Data = token.substr(q2 + 1, end - q2 - 1);
  return true;
}

bool DecodeWord(const TEncodedWord& AWord, std::u16string& VText) {
  std::optional<TIdBytes> bytes = DecodeWordData(AWord.Encoding, AWord.Data);
  return bytes && DecodeCharsetBytes(AWord.CharSet, *bytes, VText);
}

// CR and LF count as token characters, so encoded words are joined across a line break only after
// the value has been unfolded.
bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

}  // namespace

std::optional<TIdBytes> DecodeWordData(std::u16string_view AEncoding, std::u16string_view AData) {
  if (SameTextIgnoringCase(AEncoding, u"Q")) return DecodeQ(AData);
  if (SameTextIgnoringCase(AEncoding, u"B")) return DecodeB(AData);
  if (SameTextIgnoringCase(AEncoding, u"8")) return EncodeText(AData, EightBitEncoding());
  return std::nullopt;
}

// Adjacent encoded words are joined by replacing everything from the end of the previous
// decoded word through the end of the next one, which drops the whitespace between them.
std::u16string DecodeEncodedWords(std::u16string_view AText) {
  std::u16string result(AText);
  size_t scan = 0, resume = 0;
  bool previousEncoded = false;
  for (;;) {
    size_t tokenStart = scan;
    while (tokenStart < result.size() && IsBlank(result[tokenStart]))
      ++tokenStart;
    if (tokenStart >= result.size()) break;
    size_t tokenEnd = tokenStart;
    while (tokenEnd < result.size() && !IsBlank(result[tokenEnd]))
      ++tokenEnd;

    TEncodedWord word;
    if (!FindEncodedWord(result, tokenStart, tokenEnd, word)) {
      if (tokenEnd >= result.size()) break;
      scan = tokenEnd;
      previousEncoded = false;
      continue;
    }
    std::u16string decoded;
    if (!DecodeWord(word, decoded)) {
      // The undecoded word stays in place, and the scan moves past it so that it is not tried
      // again.
      resume = word.End;
    } else if (previousEncoded) {
      result.replace(resume, word.End - resume, decoded);
      resume += decoded.size();
    } else {
      result.replace(word.Start, word.End - word.Start, decoded);
      resume = word.Start + decoded.size();
    }
    previousEncoded = true;
    // Going on behind the decoded text keeps characters that happen to look like an encoded word
    // from being decoded a second time.
    scan = resume;
  }
  return result;
}

}  // namespace quillet
