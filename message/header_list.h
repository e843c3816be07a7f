// A header block as received: raw lines, with continuation lines kept as they stand.
// Values are unfolded when read and folded when stored.
#pragma once

#include <string>
#include <string_view>

#include "message/header_values.h"
#include "net/string_helpers.h"

namespace quillet {

// Folds text at tabs, spaces and commas outside double quotes so that lines stay within
// AMaxCol where possible; ABreakStr is inserted at each new break. A break text that
// already stands in the text (outside quotes) is kept as a break.
std::u16string WrapHeaderText(std::u16string_view AText, std::u16string_view ABreakStr,
                              std::u16string_view ABreakChars, int AMaxCol);

class TIdHeaderList {
 public:
  explicit TIdHeaderList(TIdHeaderQuotingType AQuoteType);

  // The raw lines. An index outside the list raises std::out_of_range.
  int Count() const { return int(FLines.size()); }
  const std::u16string& Strings(int Index) const { return FLines.at(size_t(Index)); }
  void SetStrings(int Index, std::u16string AValue) {
    FLines.at(size_t(Index)) = std::move(AValue);
  }
  const TIdStrings& Lines() const { return FLines; }
  TIdStrings::const_iterator begin() const { return FLines.begin(); }
  TIdStrings::const_iterator end() const { return FLines.end(); }
  void Add(std::u16string ALine) { FLines.push_back(std::move(ALine)); }
  void Insert(int Index, std::u16string ALine);
  void Delete(int Index);
  void Clear() { FLines.clear(); }
  // Every line followed by CR LF.
  std::u16string Text() const;
  // Replaces the lines with those of AText, split at CR LF, LF or CR.
  void SetText(std::u16string_view AText);

  // Copies the lines of another header list (not its settings).
  void Assign(const TIdHeaderList& ASource);
  // Lines of another header list are appended as they stand; a plain list of name=value
  // lines goes through AddStdValues.
  void AddStrings(const TIdHeaderList& AStrings);
  void AddStrings(const TIdStrings& AStrings);
  // Empties ADest and fills it with ConvertToStdValues.
  void AssignTo(TIdStrings& ADest) const;

  // Unfolded value of the first header named AName (case ignored); empty when missing.
  std::u16string GetValue(std::u16string_view AName) const;
  std::u16string Values(std::u16string_view AName) const { return GetValue(AName); }
  // Stores a header, folding it when FoldLines is set; an empty value removes the header.
  void SetValue(std::u16string_view AName, std::u16string_view AValue);
  // Text of line Index before the separator; empty when the line has none.
  std::u16string GetName(int Index) const;
  std::u16string Names(int Index) const { return GetName(Index); }
  // Index of the first line named AName (case ignored), or -1.
  int IndexOfName(std::u16string_view AName) const;

  std::u16string GetParam(std::u16string_view AName, std::u16string_view AParam) const;
  std::u16string Params(std::u16string_view AName, std::u16string_view AParam) const {
    return GetParam(AName, AParam);
  }
  void SetParam(std::u16string_view AName, std::u16string_view AParam, std::u16string_view AValue);
  // Everything after the first ";" of the value, trimmed.
  std::u16string GetAllParams(std::u16string_view AName) const;
  std::u16string AllParams(std::u16string_view AName) const { return GetAllParams(AName); }
  void SetAllParams(std::u16string_view AName, std::u16string_view AValue);

  // Appends a new header (folded) when both name and value are non-empty.
  void AddValue(std::u16string_view AName, std::u16string_view AValue);
  // AddValue for every "name=value" line of ASrc.
  void AddStdValues(const TIdStrings& ASrc);
  // Appends one "name=value" line per header, with the unfolded value.
  void ConvertToStdValues(TIdStrings& ADest) const;
  // Appends the unfolded value of every header named AName, duplicates included.
  void Extract(std::u16string_view AName, TIdStrings* ADest) const;

  const std::u16string& NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(std::u16string AValue) { FNameValueSeparator = std::move(AValue); }
  bool UnfoldLines() const { return FUnfoldLines; }
  void SetUnfoldLines(bool AValue) { FUnfoldLines = AValue; }
  bool FoldLines() const { return FFoldLines; }
  void SetFoldLines(bool AValue) { FFoldLines = AValue; }
  int FoldLength() const { return FFoldLength; }
  void SetFoldLength(int AValue) { FFoldLength = AValue; }
  TIdHeaderQuotingType QuoteType() const { return FQuoteType; }

 private:
  // The separator as searched for when reading (trailing whitespace removed).
  std::u16string ReadSeparator() const;
  // Position just past the separator in a line, or npos when it has none.
  size_t ValueStart(const std::u16string& ALine) const;
  std::u16string UnfoldedValueAt(int Index) const;
  bool IsContinuation(int Index) const;
  void DeleteContinuations(int Index);
  // Writes header AName at line Index (replacing it and its continuation lines), folded
  // into several lines when FoldLines is set.
  void StoreAt(int Index, std::u16string_view AName, std::u16string_view AValue);
  // The quoting type that parameters of header AName are read with.
  TIdHeaderQuotingType ParamQuoteType(std::u16string_view AName) const;

  TIdStrings FLines;
  std::u16string FNameValueSeparator = u": ";
  bool FUnfoldLines = true;
  bool FFoldLines = true;
  int FFoldLength = 78;
  TIdHeaderQuotingType FQuoteType;
};

}  // namespace quillet
