/*
 * Decodes the encoded words of a header text by walking it one blank-separated token at a time.
 * DecodeEncodedWords locates a word with FindEncodedWord, the encoding letter decides how its data
 * becomes bytes, and the registered header coder for its charset makes the text that replaces the
 * word in place. Between rounds, scan holds where the next token is looked for and resume the end
 * of the last word handled. Scanning goes on behind the inserted text, so decoded text is not
 * itself searched for encoded words.
 */
#include "mime/encoded_words.h"

#include "mime/header_coders.h"
#include "net/string_helpers.h"

namespace quillet::mime {

namespace {

constexpr std::u16string_view kBase64Alphabet =
    u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// A "=" with fewer than two characters after it reaches the last branch and stays an ordinary
// character.
net::Bytes DecodeQ(std::u16string_view data) {
  net::Bytes bytes;
  for (size_t i = 0; i < data.size(); ++i) {
    char16_t c = data[i];
    if (c == u'_') {
      bytes.push_back(32);
    } else if (c == u'=' && i + 2 < data.size()) {
      int high = HexValue(data[i + 1]), low = HexValue(data[i + 2]);
      // "=E9" gives 14 * 16 + 9 = 233. A pair that is not hexadecimal becomes a single space, and
      // its three characters are still consumed.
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
net::Bytes DecodeB(std::u16string_view data) {
  net::Bytes bytes;
  if (data.size() <= 3) return bytes;
  auto value = [&](size_t i) {
    size_t p = kBase64Alphabet.find(data[i]);
    return p == std::u16string_view::npos ? 0 : int(p);
  };
  for (size_t i = 0; i + 4 <= data.size(); i += 4) {
    int v1 = value(i), v2 = value(i + 1), v3 = value(i + 2), v4 = value(i + 3);
    // "TWFu" has the values 19, 22, 5 and 46, which give 19 * 4 + 1 = 77, 6 * 16 + 1 = 97 and 1 *
    // 64 + 46 = 110, the bytes of "Man".
    bytes.push_back(uint8_t(v1 * 4 + v2 / 16));
    if (data[i + 3] == u'=') {
      // "TWE=" yields two bytes and "TQ==" only one.
      if (data[i + 2] != u'=') bytes.push_back(uint8_t(v2 % 16 * 16 + v3 / 4));
      break;
    }
    bytes.push_back(uint8_t(v2 % 16 * 16 + v3 / 4));
    bytes.push_back(uint8_t(v3 % 4 * 64 + v4));
  }
  return bytes;
}

struct EncodedWord {
  size_t start = 0;  // of "=?"
  size_t end = 0;    // just past "?="
  std::u16string_view char_set, encoding, data;
};

// The first "=?charset?encoding?data?=" that lies wholly inside [from, to).
bool FindEncodedWord(std::u16string_view text, size_t from, size_t to, EncodedWord& word) {
  // Only the end is cut off, so positions found in token are also positions in text.
  std::u16string_view token = text.substr(0, to);
  size_t start = token.find(u"=?", from);
  if (start == std::u16string_view::npos) return false;
  size_t q1 = token.find(u'?', start + 2);
  if (q1 == std::u16string_view::npos) return false;
  size_t q2 = token.find(u'?', q1 + 1);
  if (q2 == std::u16string_view::npos) return false;
  // The search starts behind the third question mark. Otherwise Q data that begins with "=", as in
  // "?Q?=41?=", would be taken for the end of the word.
  size_t end = token.find(u"?=", q2 + 1);
  if (end == std::u16string_view::npos) return false;
  word.start = start;
  word.end = end + 2;
  word.char_set = token.substr(start + 2, q1 - start - 2);
  word.encoding = token.substr(q1 + 1, q2 - q1 - 1);
  word.data = token.substr(q2 + 1, end - q2 - 1);
  return true;
}

// False means that the encoding letter is unknown or that no coder handles the charset.
bool DecodeWord(const EncodedWord& word, std::u16string& text) {
  std::optional<net::Bytes> bytes = DecodeWordData(word.encoding, word.data);
  return bytes && DecodeCharsetBytes(word.char_set, *bytes, text);
}

bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

}  // namespace

std::optional<net::Bytes> DecodeWordData(std::u16string_view encoding, std::u16string_view data) {
  if (net::SameTextIgnoringCase(encoding, u"Q")) return DecodeQ(data);
  if (net::SameTextIgnoringCase(encoding, u"B")) return DecodeB(data);
  if (net::SameTextIgnoringCase(encoding, u"8"))
    return net::EncodeText(data, net::EightBitEncoding());
  return std::nullopt;
}

// Adjacent encoded words are joined by replacing everything from the end of the previous
// decoded word through the end of the next one, which drops the whitespace between them.
std::u16string DecodeEncodedWords(std::u16string_view text) {
  std::u16string result(text);
  size_t scan = 0, resume = 0;
  bool previous_encoded = false;
  for (;;) {
    size_t token_start = scan;
    while (token_start < result.size() && IsBlank(result[token_start]))
      ++token_start;
    if (token_start >= result.size()) break;
    size_t token_end = token_start;
    while (token_end < result.size() && !IsBlank(result[token_end]))
      ++token_end;

    // The parts of word are views into result, so the word must be decoded before result is
    // changed; after that only its positions are used.
    EncodedWord word;
    if (!FindEncodedWord(result, token_start, token_end, word)) {
      if (token_end >= result.size()) break;
      scan = token_end;
      previous_encoded = false;
      continue;
    }
    std::u16string decoded;
    if (!DecodeWord(word, decoded)) {
      // The word stays in the text, and the scan moves behind it so that it is not tried again.
      resume = word.end;
    } else if (previous_encoded) {
      // In "=?US-ASCII?Q?a?= =?US-ASCII?Q?b?=" the first word becomes "a" and resume is 1. The
      // second then lies at 2 to 18, so 17 characters from position 1 are replaced and the result
      // is "ab".
      result.replace(resume, word.end - resume, decoded);
      resume += decoded.size();
    } else {
      result.replace(word.start, word.end - word.start, decoded);
      resume = word.start + decoded.size();
    }
    previous_encoded = true;
    scan = resume;
  }
  return result;
}

}  // namespace quillet::mime
