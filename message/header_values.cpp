/*
 * Takes a header value apart into a main text and "name=value" strings, looks up or changes one of
 * them, and joins the parts again. The parser works through a shrinking copy of the text: each
 * step takes its part off the front, and ReadQuotedValue moves that same text past a quoted value.
 * Reading and writing share QuotingSpecials, so the characters that end an unquoted value are the
 * ones that make the writer add quotes; use the same quoting type on both sides. No state is kept
 * between calls.
 */
#include "message/header_values.h"

#include <algorithm>

namespace quillet {

namespace {

bool IsControlOrBlank(char16_t c) {
  return c <= 32 || c == 127;
}

// Whether c ends an unquoted value of the quoting type.
bool EndsUnquotedValue(char16_t c, std::u16string_view specials) {
  // The control and blank test holds for QuotePlain as well, whose special set is empty, so an
  // unquoted "a b" is read as "a" under every type.
  return IsControlOrBlank(c) || specials.find(c) != std::u16string_view::npos;
}

std::u16string ParamName(std::u16string_view entry) {
  // find gives npos when there is no "=", and min turns that into the full length, so the whole
  // entry is then the name.
  return std::u16string(entry.substr(0, std::min(entry.find(u'='), entry.size())));
}

std::u16string ParamValue(std::u16string_view entry) {
  const size_t eq = entry.find(u'=');
  // The cut is at the first "=", so a value may hold more of them: "a=b=c" gives "b=c".
  return eq == std::u16string_view::npos ? std::u16string() : std::u16string(entry.substr(eq + 1));
}

int IndexOfParam(const TIdStrings& params, std::u16string_view name) {
  for (size_t i = 0; i < params.size(); ++i) {
    // The first match wins, so with duplicate names both lookup and replacement work on the
    // earliest entry.
    if (SameTextIgnoringCase(ParamName(params[i]), name)) return int(i);
  }
  return -1;
}

}  // namespace

std::u16string_view QuotingSpecials(TIdHeaderQuotingType AQuoteType) {
  switch (AQuoteType) {
    case QuoteRFC822:
      // The full stop is special only here. Read with this type, an unquoted "v=1.0" yields "1",
      // and ".0" is left as the start of the next name.
      return u"()<>@,;:\\\"./";
    case QuoteMIME:
      return u"()<>@,;:\\\"/[]?=";
    case QuoteHTTP:
      return u"()<>@,;:\\\"/[]?={} \t";
    case QuotePlain:
      break;
  }
  return u"";
}

std::u16string HeaderMainValue(std::u16string_view AValue) {
  return TrimBlanks(AValue.substr(0, std::min(AValue.find(u';'), AValue.size())));
}

bool HeaderMainValueIs(std::u16string_view AValue, std::u16string_view AText) {
  return SameTextIgnoringCase(HeaderMainValue(AValue), AText);
}

bool MatchMediaType(std::u16string_view AMediaType, std::u16string_view AWanted) {
  // The length test must come before the index into AMediaType. For "text" against "text/html" the
  // character at index 4 is "/", so it matches; "textual/x" fails there.
  if (AWanted.find(u'/') == std::u16string_view::npos) {
    // "text" must not match a top-level type that merely begins with those letters.
    return AMediaType.size() > AWanted.size() && AMediaType[AWanted.size()] == u'/' &&
           StartsWithIgnoringCase(AMediaType, AWanted);
  }
  return SameTextIgnoringCase(AMediaType, AWanted);
}

bool HasMediaType(std::u16string_view AHeaderValue, std::u16string_view AWanted) {
  return MatchMediaType(HeaderMainValue(AHeaderValue), AWanted);
}

bool HasAnyMediaType(std::u16string_view AHeaderValue, const TIdStrings& AWanted) {
  // The main value is cut out once and then compared with each wanted type.
  const std::u16string mediaType = HeaderMainValue(AHeaderValue);
  return std::any_of(AWanted.begin(), AWanted.end(),
                     [&](const std::u16string& w) { return MatchMediaType(mediaType, w); });
}

std::u16string ReadQuotedValue(std::u16string& VText) {
  std::u16string value;
  size_t i = VText.empty() ? 0 : 1;  // past the opening quote
  while (i < VText.size()) {
    const char16_t c = VText[i];
    // The character after a backslash is taken literally, so an escaped quote does not end the
    // value. A backslash that is the last character has nothing to escape and is added as it
    // stands.
    if (c == u'\\' && i + 1 < VText.size()) {
      value += VText[i + 1];
      i += 2;
    } else if (c == u'"') {
      // Text between the closing quote and the next ";" is thrown away: after the value in "x"
      // junk; b=1 the remaining text is " b=1".
      const size_t semicolon = VText.find(u';', i + 1);
      VText.erase(0, semicolon == std::u16string::npos ? VText.size() : semicolon + 1);
      return value;
    } else {
      value += c;
      ++i;
    }
  }
  VText.clear();  // no closing quote: the value cannot be trusted, so it is dropped
  return {};
}

void SplitHeaderParams(std::u16string_view AValue, TIdStrings& VParams,
                       TIdHeaderQuotingType AQuoteType) {
  VParams.clear();
  const size_t semicolon = AValue.find(u';');
  if (semicolon == std::u16string_view::npos) return;
  const std::u16string_view specials = QuotingSpecials(AQuoteType);
  std::u16string rest(AValue.substr(semicolon + 1));
  while (true) {
    rest = TrimLeftBlanks(rest);
    if (rest.empty()) break;
    // After this cut the text starts at the value, and the trim below allows blanks after the "=".
    const std::u16string name = TrimBlanks(CutAtDelimiter(rest, u"=", true, true));
    rest = TrimLeftBlanks(rest);
    std::u16string value;
    if (!rest.empty() && rest[0] == u'"') {
      value = ReadQuotedValue(rest);
    } else {
      const auto end = std::find_if(rest.begin(), rest.end(),
                                    [&](char16_t c) { return EndsUnquotedValue(c, specials); });
      value.assign(rest.begin(), end);
      // Only a ";" is consumed; any other stop character starts the next name.
      const size_t skip = value.size() + (end != rest.end() && *end == u';' ? 1 : 0);
      rest.erase(0, skip);
    }
    // Entries are stored unquoted and unescaped, so they must pass through QuoteParamValue before
    // being written. In "a=; b=1" the first value ends at once on the ";", which is consumed, and
    // only "b=1" is kept.
    if (!name.empty() && !value.empty()) VParams.push_back(name + u"=" + value);
  }
}

std::u16string HeaderParam(std::u16string_view AValue, std::u16string_view AParamName,
                           TIdHeaderQuotingType AQuoteType) {
  TIdStrings params;
  SplitHeaderParams(AValue, params, AQuoteType);
  const int i = IndexOfParam(params, AParamName);
  // Since empty values are never stored, an empty result means the parameter is missing, empty or
  // lost.
  return i < 0 ? std::u16string() : ParamValue(params[i]);
}

std::u16string ReplaceHeaderParam(std::u16string_view AValue, std::u16string_view AParamName,
                                  std::u16string_view AParamValue, std::u16string& VOldValue,
                                  TIdHeaderQuotingType AQuoteType) {
  TIdStrings params;
  SplitHeaderParams(AValue, params, AQuoteType);
  const int i = IndexOfParam(params, AParamName);
  // The old value has to be copied before the entry is overwritten or erased below.
  VOldValue = i < 0 ? std::u16string() : ParamValue(params[i]);

  // Trimming comes first, so a new value of blanks only counts as empty and removes the parameter.
  const std::u16string newValue = TrimBlanks(AParamValue);
  if (!newValue.empty()) {
    std::u16string entry = std::u16string(AParamName) + u"=" + newValue;
    if (i < 0) {
      params.push_back(std::move(entry));
    } else {
      // Replacing in place keeps the parameter order; the name takes the spelling of AParamName.
      params[i] = std::move(entry);
    }
  } else if (i >= 0) {
    params.erase(params.begin() + i);
  }

  std::u16string result = HeaderMainValue(AValue);
  // Without a main value there is nothing to attach parameters to, so the result is empty even if
  // some were parsed.
  if (result.empty()) return result;
  for (const std::u16string& entry : params) {
    // Every parameter is quoted afresh, not just the changed one, so an untouched a="b" comes out
    // as a=b.
    result += u"; " + ParamName(entry) + u"=" + QuoteParamValue(ParamValue(entry), AQuoteType);
  }
  return result;
}

std::u16string RemoveHeaderParam(std::u16string_view AValue, std::u16string_view AParamName,
                                 std::u16string& VOldValue, TIdHeaderQuotingType AQuoteType) {
  return ReplaceHeaderParam(AValue, AParamName, u"", VOldValue, AQuoteType);
}

std::u16string RemoveHeaderParam(std::u16string_view AValue, std::u16string_view AParamName,
                                 TIdHeaderQuotingType AQuoteType) {
  std::u16string ignored;
  return RemoveHeaderParam(AValue, AParamName, ignored, AQuoteType);
}

std::u16string QuoteParamValue(std::u16string_view AValue, TIdHeaderQuotingType AQuoteType) {
  if (AValue.empty()) return {};
  const std::u16string_view specials = QuotingSpecials(AQuoteType);
  // For the other types a CR is not escaped, but it still forces quotes because its code is below
  // 32.
  const bool escapeCR = AQuoteType == QuoteRFC822 || AQuoteType == QuoteMIME;
  std::u16string result;
  bool needsQuotes = false;
  for (const char16_t c : AValue) {
    // The text a"b becomes "a\"b", which ReadQuotedValue turns back into a"b.
    if (c == u'"' || c == u'\\' || (escapeCR && c == u'\r')) {
      result += u'\\';
      needsQuotes = true;
    } else if (EndsUnquotedValue(c, specials)) {
      needsQuotes = true;
    }
    result += c;
  }
  return needsQuotes ? u"\"" + result + u"\"" : result;
}

void SplitCommaList(TIdStrings& AStrings, std::u16string_view AValue) {
  AStrings.clear();
  std::u16string item;
  int quotes = 0;
  auto flush = [&] {
    std::u16string trimmed = TrimBlanks(item);
    if (!trimmed.empty()) AStrings.push_back(std::move(trimmed));
    item.clear();
    // The quote count belongs to one item, so an unclosed quote cannot affect the items after a
    // cut.
    quotes = 0;
  };
  for (const char16_t c : AValue) {
    // In "a, b" , c with the quotes as shown, the first comma is met at count 1 and stays in the
    // item; the second is met at count 2 and cuts.
    if (c == u',' && quotes != 1) {
      flush();
      continue;
    }
    if (c == u'"') ++quotes;
    item += c;
  }
  // The last item has no comma after it and is stored here.
  flush();
}

}  // namespace quillet
