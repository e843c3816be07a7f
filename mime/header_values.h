// Taking a header value apart into its main value and its parameters, and putting it
// together again. Nothing here raises on malformed text: missing parts read as empty.
#pragma once

#include <string>
#include <string_view>

#include "net/string_helpers.h"

namespace quillet::mime {

// Which characters end an unquoted parameter value (and force quoting when writing one).
enum class HeaderQuotingType { kPlain, kRfc822, kMime, kHttp };

// The characters special to a quoting type, besides codes 0 to 32 and 127.
std::u16string_view QuotingSpecials(HeaderQuotingType quote_type);

// Text before the first ";" (all of it when there is none), trimmed.
std::u16string HeaderMainValue(std::u16string_view value);
// HeaderMainValue equals text, ignoring case.
bool HeaderMainValueIs(std::u16string_view value, std::u16string_view text);

// A wanted type without "/" ("text") matches any subtype of it; one with "/" matches only
// itself. Case is ignored.
bool MatchMediaType(std::u16string_view media_type, std::u16string_view wanted);
bool HasMediaType(std::u16string_view header_value, std::u16string_view wanted);
bool HasAnyMediaType(std::u16string_view header_value, const net::StringList& wanted);

// Splits the parameters after the main value into entries "name=value", in order. Entries
// whose name or value is empty are dropped; a quoted value without closing quote is lost.
void SplitHeaderParams(std::u16string_view value, net::StringList& params,
                       HeaderQuotingType quote_type);
// text starts with the opening quote. Returns the unescaped value and leaves text at what
// follows the next ";" after the closing quote (empty when there is no closing quote).
std::u16string ReadQuotedValue(std::u16string& text);

// The value of parameter param_name given in its extended form (RFC 2231): "name*" with a
// charset'language'percent-encoded value, or numbered pieces "name*0", "name*1*", ...
// joined in order, the encoded ones decoded in the charset that the first piece names.
// Empty when the parameter has no extended form.
std::u16string ExtendedHeaderParam(std::u16string_view value, std::u16string_view param_name);

// Value of the first parameter named param_name (case ignored), else empty.
std::u16string HeaderParam(std::u16string_view value, std::u16string_view param_name,
                           HeaderQuotingType quote_type);

// Sets (or, with an empty new value, removes) one parameter and rebuilds the whole value as
// main value + "; name=value" per parameter. old_value receives the previous value.
std::u16string ReplaceHeaderParam(std::u16string_view value, std::u16string_view param_name,
                                  std::u16string_view param_value, std::u16string& old_value,
                                  HeaderQuotingType quote_type);
std::u16string RemoveHeaderParam(std::u16string_view value, std::u16string_view param_name,
                                 std::u16string& old_value, HeaderQuotingType quote_type);
std::u16string RemoveHeaderParam(std::u16string_view value, std::u16string_view param_name,
                                 HeaderQuotingType quote_type);

// Escapes quotes and backslashes (and CR outside
// HeaderQuotingType::kPlain/HeaderQuotingType::kHttp) and puts the value in double quotes when
// anything needed escaping or is special to the quoting type.
std::u16string QuoteParamValue(std::u16string_view value, HeaderQuotingType quote_type);

// Empties strings and fills it with the trimmed, non-empty items of a comma list; a comma
// after exactly one double quote of the current item does not cut.
void SplitCommaList(net::StringList& strings, std::u16string_view value);

}  // namespace quillet::mime
