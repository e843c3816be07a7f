/*
 * Parses a MIME or HTTP style header value into its main value and a list of "name=value" strings,
 * and builds such a value again. SplitHeaderParams does the parsing for the parameter readers and
 * for ReplaceHeaderParam alike; its entries hold unquoted, unescaped values, so they have to pass
 * through QuoteParamValue before they are written out. The quoting type given by the caller
 * decides both where an unquoted value stops and when a written one needs quotes.
 * ExtendedHeaderParam gathers the bytes of its pieces first and decodes them once at the end.
 * Nothing is kept between calls.
 */
#include "mime/header_values.h"

#include <algorithm>
#include <optional>

#include "mime/charsets.h"
#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet::mime {

namespace {

bool IsControlOrBlank(char16_t c) {
  return c <= 32 || c == 127;
}

// Whether c ends an unquoted value of the quoting type.
bool EndsUnquotedValue(char16_t c, std::u16string_view specials) {
  return IsControlOrBlank(c) || specials.find(c) != std::u16string_view::npos;
}

// An entry without "=" is all name: min turns npos into the full length.
std::u16string ParamName(std::u16string_view entry) {
  return std::u16string(entry.substr(0, std::min(entry.find(u'='), entry.size())));
}

// Cuts at the first "=" only, so "a=b=c" has the value "b=c".
std::u16string ParamValue(std::u16string_view entry) {
  const size_t eq = entry.find(u'=');
  return eq == std::u16string_view::npos ? std::u16string() : std::u16string(entry.substr(eq + 1));
}

// Stops at the first match, so the first of several parameters with the same name wins.
int IndexOfParam(const net::StringList& params, std::u16string_view name) {
  for (size_t i = 0; i < params.size(); ++i) {
    if (net::SameTextIgnoringCase(ParamName(params[i]), name)) return int(i);
  }
  return -1;
}

// The value of the parameter named name; none when there is no such parameter.
std::optional<std::u16string> FindParam(const net::StringList& params, std::u16string_view name) {
  const int i = IndexOfParam(params, name);
  if (i < 0) return std::nullopt;
  return ParamValue(params[i]);
}

}  // namespace

// The views returned point at string literals and stay valid. The sets differ: "a.b" needs quotes
// under kRfc822 only, "a=b" under kMime and kHttp but not under kRfc822.
std::u16string_view QuotingSpecials(HeaderQuotingType quote_type) {
  switch (quote_type) {
    case HeaderQuotingType::kRfc822:
      return u"()<>@,;:\\\"./";
    case HeaderQuotingType::kMime:
      return u"()<>@,;:\\\"/[]?=";
    case HeaderQuotingType::kHttp:
      return u"()<>@,;:\\\"/[]?={} \t";
    case HeaderQuotingType::kPlain:
      break;
  }
  return u"";
}

std::u16string HeaderMainValue(std::u16string_view value) {
  return net::TrimBlanks(value.substr(0, std::min(value.find(u';'), value.size())));
}

bool HeaderMainValueIs(std::u16string_view value, std::u16string_view text) {
  return net::SameTextIgnoringCase(HeaderMainValue(value), text);
}

bool MatchMediaType(std::u16string_view media_type, std::u16string_view wanted) {
  // The length is tested before the character behind the prefix is read, which keeps that index in
  // range.
  if (wanted.find(u'/') == std::u16string_view::npos) {
    // "text" must not match a top-level type that merely begins with those letters.
    return media_type.size() > wanted.size() && media_type[wanted.size()] == u'/' &&
           net::StartsWithIgnoringCase(media_type, wanted);
  }
  return net::SameTextIgnoringCase(media_type, wanted);
}

bool HasMediaType(std::u16string_view header_value, std::u16string_view wanted) {
  return MatchMediaType(HeaderMainValue(header_value), wanted);
}

bool HasAnyMediaType(std::u16string_view header_value, const net::StringList& wanted) {
  const std::u16string media_type = HeaderMainValue(header_value);
  return std::any_of(wanted.begin(), wanted.end(),
                     [&](const std::u16string& w) { return MatchMediaType(media_type, w); });
}

// Skips text[0] unchecked, so the caller must have seen the quote there. For "a\"b" junk; x=1 the
// result is a"b and text keeps x=1 with its leading blank.
std::u16string ReadQuotedValue(std::u16string& text) {
  std::u16string value;
  size_t i = text.empty() ? 0 : 1;  // past the opening quote
  while (i < text.size()) {
    const char16_t c = text[i];
    // A backslash takes the next character as it is, so an escaped quote does not end the value.
    // As the very last character it has nothing to escape and counts as plain text.
    if (c == u'\\' && i + 1 < text.size()) {
      value += text[i + 1];
      i += 2;
    } else if (c == u'"') {
      // The search starts behind the closing quote, so a ";" inside the quotes does not cut the
      // value.
      const size_t semicolon = text.find(u';', i + 1);
      text.erase(0, semicolon == std::u16string::npos ? text.size() : semicolon + 1);
      return value;
    } else {
      value += c;
      ++i;
    }
  }
  text.clear();  // no closing quote: the value cannot be trusted, so it is dropped
  return {};
}

void SplitHeaderParams(std::u16string_view value, net::StringList& params,
                       HeaderQuotingType quote_type) {
  params.clear();
  const size_t semicolon = value.find(u';');
  if (semicolon == std::u16string_view::npos) return;
  const std::u16string_view specials = QuotingSpecials(quote_type);
  std::u16string rest(value.substr(semicolon + 1));
  while (true) {
    rest = net::TrimLeftBlanks(rest);
    if (rest.empty()) break;
    const std::u16string name = net::TrimBlanks(net::CutAtDelimiter(rest, u"=", true, true));
    rest = net::TrimLeftBlanks(rest);
    std::u16string param_value;
    if (!rest.empty() && rest[0] == u'"') {
      param_value = ReadQuotedValue(rest);
    } else {
      // Under kMime, "a=b c=d; e=f" gives a=b, c=d and e=f: the first value stops at the blank,
      // which stays in rest and is trimmed off before the next name.
      const auto end = std::find_if(rest.begin(), rest.end(),
                                    [&](char16_t c) { return EndsUnquotedValue(c, specials); });
      param_value.assign(rest.begin(), end);
      // Only a ";" is consumed; any other stop character starts the next name.
      const size_t skip = param_value.size() + (end != rest.end() && *end == u';' ? 1 : 0);
      rest.erase(0, skip);
    }
    // A "=" inside the value does no harm, because ParamName and ParamValue cut at the first one,
    // which follows the name.
    if (!name.empty() && !param_value.empty()) params.push_back(name + u"=" + param_value);
  }
}

std::u16string HeaderParam(std::u16string_view value, std::u16string_view param_name,
                           HeaderQuotingType quote_type) {
  net::StringList params;
  SplitHeaderParams(value, params, quote_type);
  const int i = IndexOfParam(params, param_name);
  return i < 0 ? std::u16string() : ParamValue(params[i]);
}

// None of the three views may point into old_value, because they are read after it is assigned.
// Under kMime, setting charset to utf-8 in text/plain; charset="us-ascii"; x=1 gives text/plain;
// charset=utf-8; x=1. An existing parameter keeps its place, a new one goes last.
std::u16string ReplaceHeaderParam(std::u16string_view value, std::u16string_view param_name,
                                  std::u16string_view param_value, std::u16string& old_value,
                                  HeaderQuotingType quote_type) {
  net::StringList params;
  SplitHeaderParams(value, params, quote_type);
  const int i = IndexOfParam(params, param_name);
  // Has to be read before the entry is overwritten or erased below.
  old_value = i < 0 ? std::u16string() : ParamValue(params[i]);

  const std::u16string new_value = net::TrimBlanks(param_value);
  if (!new_value.empty()) {
    std::u16string entry = std::u16string(param_name) + u"=" + new_value;
    if (i < 0) {
      params.push_back(std::move(entry));
    } else {
      params[i] = std::move(entry);
    }
  } else if (i >= 0) {
    params.erase(params.begin() + i);
  }

  std::u16string result = HeaderMainValue(value);
  // Parameters cannot stand without a main value, so the result is empty here, though old_value is
  // already set.
  if (result.empty()) return result;
  // The split removed the quotes of all entries, so each is quoted afresh, not just the changed
  // one. Entries that the split dropped do not come back.
  for (const std::u16string& entry : params) {
    result += u"; " + ParamName(entry) + u"=" + QuoteParamValue(ParamValue(entry), quote_type);
  }
  return result;
}

std::u16string RemoveHeaderParam(std::u16string_view value, std::u16string_view param_name,
                                 std::u16string& old_value, HeaderQuotingType quote_type) {
  // The empty new value selects the erase branch.
  return ReplaceHeaderParam(value, param_name, u"", old_value, quote_type);
}

std::u16string RemoveHeaderParam(std::u16string_view value, std::u16string_view param_name,
                                 HeaderQuotingType quote_type) {
  std::u16string ignored;
  return RemoveHeaderParam(value, param_name, ignored, quote_type);
}

// ReadQuotedValue undoes the quoting. Under kMime, a b becomes "a b" and a"b becomes "a\"b"; an
// empty value stays empty and gets no quotes.
std::u16string QuoteParamValue(std::u16string_view value, HeaderQuotingType quote_type) {
  if (value.empty()) return {};
  const std::u16string_view specials = QuotingSpecials(quote_type);
  const bool escape_cr =
      quote_type == HeaderQuotingType::kRfc822 || quote_type == HeaderQuotingType::kMime;
  std::u16string result;
  bool needs_quotes = false;
  for (const char16_t c : value) {
    // SplitHeaderParams undoes escapes only inside quotes, so adding a backslash also forces the
    // quotes.
    if (c == u'"' || c == u'\\' || (escape_cr && c == u'\r')) {
      result += u'\\';
      needs_quotes = true;
    } else if (EndsUnquotedValue(c, specials)) {
      needs_quotes = true;
    }
    result += c;
  }
  return needs_quotes ? u"\"" + result + u"\"" : result;
}

void SplitCommaList(net::StringList& strings, std::u16string_view value) {
  strings.clear();
  std::u16string item;
  // Counts the quotes of the current item only. In "a,b",c the first comma follows one quote and
  // stays, the second follows two and cuts, giving "a,b" with its quotes, then c.
  int quotes = 0;
  auto flush = [&] {
    std::u16string trimmed = net::TrimBlanks(item);
    if (!trimmed.empty()) strings.push_back(std::move(trimmed));
    item.clear();
    quotes = 0;
  };
  for (const char16_t c : value) {
    if (c == u',' && quotes != 1) {
      flush();
      continue;
    }
    if (c == u'"') ++quotes;
    item += c;
  }
  // The last item has no comma behind it to trigger the flush.
  flush();
}

namespace {

// The bytes of one piece of an extended parameter: characters as 8-bit bytes and, in an
// encoded piece, "%XX" as the byte it names.
net::Bytes PieceBytes(std::u16string_view text, bool encoded) {
  const net::Bytes raw = net::EncodeText(text, net::EightBitEncoding());
  if (!encoded) return raw;
  net::Bytes bytes;
  bytes.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    // Both digits have to be present and valid; otherwise the "%" is copied as it stands. For
    // "%E2" the byte is 14 * 16 + 2 = 226.
    if (raw[i] == '%' && i + 2 < raw.size() && net::HexDigitValue(raw[i + 1]) >= 0 &&
        net::HexDigitValue(raw[i + 2]) >= 0) {
      bytes.push_back(
          uint8_t(net::HexDigitValue(raw[i + 1]) * 16 + net::HexDigitValue(raw[i + 2])));
      i += 2;
    } else {
      bytes.push_back(raw[i]);
    }
  }
  return bytes;
}

// Cuts "charset'language'" off the first encoded piece and returns the charset.
std::u16string TakeCharset(std::u16string& text) {
  const size_t first = text.find(u'\'');
  if (first == std::u16string::npos) return {};
  const size_t second = text.find(u'\'', first + 1);
  // With fewer than two apostrophes nothing is cut, and the empty charset makes the caller use
  // UTF-8. From utf-8'en'%41 the charset is utf-8, %41 is left, and the language is dropped.
  if (second == std::u16string::npos) return {};
  std::u16string charset = text.substr(0, first);
  text.erase(0, second + 1);
  return charset;
}

}  // namespace

std::u16string ExtendedHeaderParam(std::u16string_view value, std::u16string_view param_name) {
  net::StringList params;
  // kMime does not list "*", "'" or "%" as special, so these do not end an unquoted extended
  // value.
  SplitHeaderParams(value, params, HeaderQuotingType::kMime);
  const std::u16string name(param_name);
  std::u16string charset;
  // Decoding waits until the pieces are joined, because a character may be split between them:
  // utf-8''%E2%82 followed by %AC makes one three-byte character.
  net::Bytes bytes;
  auto append = [&bytes](std::u16string_view piece, bool encoded) {
    const net::Bytes piece_bytes = PieceBytes(piece, encoded);
    bytes.insert(bytes.end(), piece_bytes.begin(), piece_bytes.end());
  };
  // The single "name*" form takes precedence over numbered pieces.
  if (std::optional<std::u16string> whole = FindParam(params, name + u"*")) {
    charset = TakeCharset(*whole);
    append(*whole, true);
  } else {
    // Numbering has to start at 0 and run without gaps: with pieces 0 and 2, only piece 0 is used.
    // For each number the encoded form is preferred to the plain one.
    for (int i = 0;; ++i) {
      const std::u16string piece = name + u"*" + net::IntToText(i);
      if (std::optional<std::u16string> encoded = FindParam(params, piece + u"*")) {
        // The charset prefix must be cut before the piece is appended, or it would end up in the
        // decoded text.
        if (i == 0) charset = TakeCharset(*encoded);
        append(*encoded, true);
      } else if (std::optional<std::u16string> plain = FindParam(params, piece)) {
        append(*plain, false);
      } else if (i == 0) {
        return {};
      } else {
        break;
      }
    }
  }
  // Without a charset the bytes are taken as UTF-8, what mailers that omit it send.
  return net::DecodeText(bytes,
                         charset.empty() ? net::Utf8Encoding() : EncodingForCharset(charset));
}

}  // namespace quillet::mime
