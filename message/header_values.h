// Taking a header value apart into its main value and its parameters, and putting it
// together again. Nothing here raises on malformed text: missing parts read as empty.
#pragma once

#include <string>
#include <string_view>

#include "net/string_helpers.h"

namespace quillet {

// Which characters end an unquoted parameter value (and force quoting when writing one).
enum TIdHeaderQuotingType { QuotePlain, QuoteRFC822, QuoteMIME, QuoteHTTP };

// The characters special to a quoting type, besides codes 0 to 32 and 127.
std::u16string_view QuotingSpecials(TIdHeaderQuotingType AQuoteType);

// Text before the first ";" (all of it when there is none), trimmed.
std::u16string HeaderMainValue(std::u16string_view AValue);
// HeaderMainValue equals AText, ignoring case.
bool HeaderMainValueIs(std::u16string_view AValue, std::u16string_view AText);

// A wanted type without "/" ("text") matches any subtype of it; one with "/" matches only
// itself. Case is ignored.
bool MatchMediaType(std::u16string_view AMediaType, std::u16string_view AWanted);
bool HasMediaType(std::u16string_view AHeaderValue, std::u16string_view AWanted);
bool HasAnyMediaType(std::u16string_view AHeaderValue, const TIdStrings& AWanted);

// Splits the parameters after the main value into entries "name=value", in order. Entries
// whose name or value is empty are dropped; a quoted value without closing quote is lost.
void SplitHeaderParams(std::u16string_view AValue, TIdStrings& VParams,
                       TIdHeaderQuotingType AQuoteType);
// VText starts with the opening quote. Returns the unescaped value and leaves VText at what
// follows the next ";" after the closing quote (empty when there is no closing quote).
std::u16string ReadQuotedValue(std::u16string& VText);

// Value of the first parameter named AParamName (case ignored), else empty.
std::u16string HeaderParam(std::u16string_view AValue, std::u16string_view AParamName,
                           TIdHeaderQuotingType AQuoteType);

// Sets (or, with an empty new value, removes) one parameter and rebuilds the whole value as
// main value + "; name=value" per parameter. VOldValue receives the previous value.
std::u16string ReplaceHeaderParam(std::u16string_view AValue, std::u16string_view AParamName,
                                  std::u16string_view AParamValue, std::u16string& VOldValue,
                                  TIdHeaderQuotingType AQuoteType);
std::u16string RemoveHeaderParam(std::u16string_view AValue, std::u16string_view AParamName,
                                 std::u16string& VOldValue, TIdHeaderQuotingType AQuoteType);
std::u16string RemoveHeaderParam(std::u16string_view AValue, std::u16string_view AParamName,
                                 TIdHeaderQuotingType AQuoteType);

// Escapes quotes and backslashes (and CR outside QuotePlain/QuoteHTTP) and puts the value
// in double quotes when anything needed escaping or is special to the quoting type.
std::u16string QuoteParamValue(std::u16string_view AValue, TIdHeaderQuotingType AQuoteType);

// Empties AStrings and fills it with the trimmed, non-empty items of a comma list; a comma
// after exactly one double quote of the current item does not cut.
void SplitCommaList(TIdStrings& AStrings, std::u16string_view AValue);

}  // namespace quillet
