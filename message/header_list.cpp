/*
 * Keeps message headers as a flat list of lines, where a header is a line with a name and
 * separator plus the continuation lines after it that start with a space or tab. Reading a value
 * finds the header by name and joins its continuations in UnfoldedValueAt; writing goes through
 * StoreAt, which replaces the old lines and folds the new text. The parameter setters read the
 * whole value, change it and store it again through SetValue. Indexes count lines, not headers, so
 * storing or removing a folded header can shift those behind it.
 */
#include "message/header_list.h"

#include <iterator>
#include <stdexcept>

namespace quillet {

namespace {

// The space after CR LF stays at the front of the next piece when SplitFolded cuts the text, and
// IsContinuation recognises the piece by it.
constexpr std::u16string_view kFoldBreak = u"\r\n ";
constexpr std::u16string_view kFoldChars = u"\t ,";

bool Contains(std::u16string_view set, char16_t c) {
  return set.find(c) != std::u16string_view::npos;
}

// Cuts the folded text at each CR LF; trailing whitespace of every piece goes.
TIdStrings SplitFolded(std::u16string_view AText) {
  TIdStrings pieces;
  size_t start = 0;
  while (true) {
    const size_t crlf = AText.find(u"\r\n", start);
    // For the last piece crlf is npos and the huge count is clamped to the rest of the text. Even
    // empty text gives one piece, which StoreAt relies on when it takes the first.
    pieces.push_back(TrimRightBlanks(AText.substr(start, crlf - start)));
    if (crlf == std::u16string_view::npos) break;
    start = crlf + 2;
  }
  return pieces;
}

}  // namespace

// Remembers the last break character seen and cuts behind it once the line reaches AMaxCol
// characters. With a limit of 6, "To: aaa, bbb" is cut behind "To: " and again behind "aaa, ".
// Quoted text is not cut inside, and a run without break characters stays whole however long it
// is.
std::u16string WrapHeaderText(std::u16string_view AText, std::u16string_view ABreakStr,
                              std::u16string_view ABreakChars, int AMaxCol) {
  // Positions are 1-based: at(i) is the i-th character.
  const int len = int(AText.size());
  const int breakLen = int(ABreakStr.size());
  auto at = [&](int i) { return AText[size_t(i - 1)]; };
  std::u16string result;
  int pos = 1, col = 1, linePos = 1, breakPos = 0;
  bool inQuote = false, existingBreak = false;
  while (pos <= len) {
    const char16_t cur = at(pos);
    if (cur == u'\r' && !inQuote && breakLen > 0 &&
        AText.substr(size_t(pos - 1), size_t(breakLen)) == ABreakStr) {
      // A break already in the text ends the line at its own last character, so it is copied along
      // and no second one is added.
      existingBreak = true;
      pos += breakLen - 1;
      breakPos = pos;
    } else if (!inQuote && Contains(ABreakChars, cur)) {
      breakPos = pos;
    } else if (cur == u'"') {
      inQuote = !inQuote;
    }
    ++pos;
    ++col;
    if (inQuote || !(existingBreak || (col > AMaxCol && breakPos > linePos))) continue;

    // The characters already read behind the break position belong to the next line, so they start
    // its column count.
    col = pos - breakPos;
    result += AText.substr(size_t(linePos - 1), size_t(breakPos - linePos + 1));
    if (cur != u'"') {
      while (pos <= len &&
             (Contains(ABreakChars, at(pos)) || at(pos) == u'\r' || at(pos) == u'\n')) {
        ++pos;
      }
      // No break is added when fewer than two characters are left to read.
      if (!existingBreak && len - pos + 1 >= 2) result += ABreakStr;
    }
    linePos = breakPos + 1;
    existingBreak = false;
  }
  if (linePos <= len) result += AText.substr(size_t(linePos - 1));
  return result;
}

TIdHeaderList::TIdHeaderList(TIdHeaderQuotingType AQuoteType) : FQuoteType(AQuoteType) {}

// An Index equal to Count appends.
void TIdHeaderList::Insert(int Index, std::u16string ALine) {
  if (Index < 0 || Index > Count()) throw std::out_of_range("header list index out of bounds");
  FLines.insert(FLines.begin() + Index, std::move(ALine));
}

void TIdHeaderList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) throw std::out_of_range("header list index out of bounds");
  FLines.erase(FLines.begin() + Index);
}

std::u16string TIdHeaderList::Text() const {
  std::u16string text;
  for (const std::u16string& line : FLines)
    text += line + u"\r\n";
  return text;
}

// CR LF, a lone CR and a lone LF each end a line. Empty lines in between are kept, but a
// terminator at the very end adds no empty line.
void TIdHeaderList::SetText(std::u16string_view AText) {
  FLines.clear();
  size_t start = 0;
  while (start < AText.size()) {
    const size_t end = AText.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos) {
      FLines.emplace_back(AText.substr(start));
      break;
    }
    FLines.emplace_back(AText.substr(start, end - start));
    start =
        end + ((AText[end] == u'\r' && end + 1 < AText.size() && AText[end + 1] == u'\n') ? 2 : 1);
  }
}

void TIdHeaderList::Assign(const TIdHeaderList& ASource) {
  if (&ASource != this) FLines = ASource.FLines;
}

void TIdHeaderList::AddStrings(const TIdHeaderList& AStrings) {
  const TIdStrings lines = AStrings.FLines;  // a copy, so that adding a list to itself works
  FLines.insert(FLines.end(), lines.begin(), lines.end());
}

// Unlike the overload for header lists, which copies lines unchanged, this one expects
// "name=value" entries and builds header lines from them.
void TIdHeaderList::AddStrings(const TIdStrings& AStrings) {
  AddStdValues(AStrings);
}

void TIdHeaderList::AssignTo(TIdStrings& ADest) const {
  ADest.clear();
  ConvertToStdValues(ADest);
}

// Lines are searched for the separator without its trailing blanks. With ": " this also finds
// "Name:value", and "Name:" whose blank was trimmed off when the line was folded.
std::u16string TIdHeaderList::ReadSeparator() const {
  return TrimRightBlanks(FNameValueSeparator);
}

size_t TIdHeaderList::ValueStart(const std::u16string& ALine) const {
  const std::u16string separator = ReadSeparator();
  if (separator.empty()) return std::u16string::npos;
  const size_t p = ALine.find(separator);
  return p == std::u16string::npos ? p : p + separator.size();
}

std::u16string TIdHeaderList::GetName(int Index) const {
  const std::u16string& line = Strings(Index);
  const size_t valueStart = ValueStart(line);
  if (valueStart == std::u16string::npos) return {};
  return line.substr(0, valueStart - ReadSeparator().size());
}

int TIdHeaderList::IndexOfName(std::u16string_view AName) const {
  for (int i = 0; i < Count(); ++i) {
    // A line without a separator has no name at all, not an empty one.
    if (ValueStart(FLines[size_t(i)]) == std::u16string::npos) continue;
    if (SameTextIgnoringCase(GetName(i), AName)) return i;
  }
  return -1;
}

bool TIdHeaderList::IsContinuation(int Index) const {
  const std::u16string& line = FLines[size_t(Index)];
  return !line.empty() && (line[0] == u' ' || line[0] == u'\t');
}

void TIdHeaderList::DeleteContinuations(int Index) {
  // Each deletion moves the next line up to Index + 1, so the position stays the same.
  while (Index + 1 < Count() && IsContinuation(Index + 1))
    Delete(Index + 1);
}

// The line at Index must contain the separator, because substr raises std::out_of_range for npos;
// callers check this first. The lines "To:", " aaa," and " bbb" give "aaa, bbb", with one space at
// each joint whatever the indentation was.
std::u16string TIdHeaderList::UnfoldedValueAt(int Index) const {
  const std::u16string& line = FLines[size_t(Index)];
  std::u16string value = TrimLeftBlanks(std::u16string_view(line).substr(ValueStart(line)));
  if (FUnfoldLines) {
    for (int i = Index + 1; i < Count() && IsContinuation(i); ++i) {
      value = TrimBlanks(value) + u" " + TrimBlanks(FLines[size_t(i)]);
    }
  }
  return TrimBlanks(value);
}

std::u16string TIdHeaderList::GetValue(std::u16string_view AName) const {
  const int i = IndexOfName(AName);
  return i < 0 ? std::u16string() : UnfoldedValueAt(i);
}

// Overwrites the line at Index, which must exist already; callers adding a header append an empty
// line first.
void TIdHeaderList::StoreAt(int Index, std::u16string_view AName, std::u16string_view AValue) {
  // The old continuation lines always go: left behind they would read as part of the new
  // value, or of the header above once this one is gone.
  DeleteContinuations(Index);
  const std::u16string line = std::u16string(AName) + FNameValueSeparator + std::u16string(AValue);
  if (!FFoldLines) {
    FLines[size_t(Index)] = line;
    return;
  }
  TIdStrings pieces = SplitFolded(WrapHeaderText(line, kFoldBreak, kFoldChars, FFoldLength));
  FLines[size_t(Index)] = std::move(pieces[0]);
  FLines.insert(FLines.begin() + Index + 1, std::make_move_iterator(pieces.begin() + 1),
                std::make_move_iterator(pieces.end()));
}

// Works on the first header of that name and appends one when there is none. An empty AValue
// removes that header, continuation lines included.
void TIdHeaderList::SetValue(std::u16string_view AName, std::u16string_view AValue) {
  int i = IndexOfName(AName);
  if (AValue.empty()) {
    if (i >= 0) {
      DeleteContinuations(i);
      Delete(i);
    }
    return;
  }
  if (i < 0) {
    FLines.emplace_back();
    i = Count() - 1;
  }
  StoreAt(i, AName, AValue);
}

// The two content headers get MIME quoting even in an RFC 822 list, and other headers get RFC 822
// quoting even in a MIME list. Any other quoting type applies to all headers unchanged.
TIdHeaderQuotingType TIdHeaderList::ParamQuoteType(std::u16string_view AName) const {
  const bool contentHeader = SameTextIgnoringCase(AName, u"Content-Type") ||
                             SameTextIgnoringCase(AName, u"Content-Disposition");
  if (FQuoteType == QuoteRFC822 && contentHeader) return QuoteMIME;
  if (FQuoteType == QuoteMIME && !contentHeader) return QuoteRFC822;
  return FQuoteType;
}

std::u16string TIdHeaderList::GetParam(std::u16string_view AName,
                                       std::u16string_view AParam) const {
  const int i = IndexOfName(AName);
  if (i < 0) return {};
  return HeaderParam(UnfoldedValueAt(i), AParam, ParamQuoteType(AName));
}

// The value is read unfolded and stored as a whole, so the header is folded anew. If the
// replacement leaves an empty value, SetValue removes the header.
void TIdHeaderList::SetParam(std::u16string_view AName, std::u16string_view AParam,
                             std::u16string_view AValue) {
  std::u16string oldValue;
  SetValue(AName,
           ReplaceHeaderParam(GetValue(AName), AParam, AValue, oldValue, ParamQuoteType(AName)));
}

std::u16string TIdHeaderList::GetAllParams(std::u16string_view AName) const {
  const std::u16string value = GetValue(AName);
  const size_t semicolon = value.find(u';');
  return semicolon == std::u16string::npos
             ? std::u16string()
             : TrimBlanks(std::u16string_view(value).substr(semicolon + 1));
}

void TIdHeaderList::SetAllParams(std::u16string_view AName, std::u16string_view AValue) {
  // Parameters alone do not create a header.
  if (IndexOfName(AName) < 0) return;
  std::u16string value = HeaderMainValue(GetValue(AName));
  if (!AValue.empty()) value += u"; " + std::u16string(AValue);
  SetValue(AName, value);
}

// Does not look for an existing header, so a name may occur several times, which SetValue would
// not add.
void TIdHeaderList::AddValue(std::u16string_view AName, std::u16string_view AValue) {
  if (AName.empty() || AValue.empty()) return;
  FLines.emplace_back();
  StoreAt(Count() - 1, AName, AValue);
}

void TIdHeaderList::AddStdValues(const TIdStrings& ASrc) {
  const TIdStrings source = ASrc;  // ASrc may be our own lines
  for (const std::u16string& line : source) {
    // Splitting at the first "=" leaves later ones in the value: "X=a=b" gives name "X" and value
    // "a=b". Entries without "=" are skipped, and AddValue drops those with an empty name or
    // value.
    const size_t eq = line.find(u'=');
    if (eq == std::u16string::npos) continue;
    AddValue(std::u16string_view(line).substr(0, eq), std::u16string_view(line).substr(eq + 1));
  }
}

void TIdHeaderList::ConvertToStdValues(TIdStrings& ADest) const {
  for (int i = 0; i < Count(); ++i) {
    // Continuation lines are already part of the value above them, and one containing the
    // separator would otherwise come out as a header of its own.
    if (IsContinuation(i) || ValueStart(FLines[size_t(i)]) == std::u16string::npos) continue;
    ADest.push_back(GetName(i) + u"=" + UnfoldedValueAt(i));
  }
}

// Collects the values of repeated headers in list order, where GetValue stops at the first.
// Results are appended, so ADest keeps what it held.
void TIdHeaderList::Extract(std::u16string_view AName, TIdStrings* ADest) const {
  if (ADest == nullptr) return;
  for (int i = 0; i < Count(); ++i) {
    if (ValueStart(FLines[size_t(i)]) == std::u16string::npos) continue;
    if (SameTextIgnoringCase(GetName(i), AName)) ADest->push_back(UnfoldedValueAt(i));
  }
}

}  // namespace quillet
