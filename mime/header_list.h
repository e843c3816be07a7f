// A header block as received: raw lines, with continuation lines kept as they stand.
// Values are unfolded when read and folded when stored.
#pragma once

#include <string>
#include <string_view>

#include "mime/header_values.h"
#include "net/string_helpers.h"

namespace quillet::mime {

// Folds text at tabs, spaces and commas outside double quotes so that lines stay within
// max_col where possible; break_str is inserted at each new break. A break text that
// already stands in the text (outside quotes) is kept as a break.
std::u16string WrapHeaderText(std::u16string_view text, std::u16string_view break_str,
                              std::u16string_view break_chars, int max_col);

class HeaderList {
 public:
  explicit HeaderList(HeaderQuotingType quote_type);

  // The raw lines. An index outside the list raises std::out_of_range.
  int Count() const { return int(lines_.size()); }
  const std::u16string& Strings(int index) const { return lines_.at(size_t(index)); }
  void SetStrings(int index, std::u16string value) { lines_.at(size_t(index)) = std::move(value); }
  const net::StringList& Lines() const { return lines_; }
  net::StringList::const_iterator begin() const { return lines_.begin(); }
  net::StringList::const_iterator end() const { return lines_.end(); }
  void Add(std::u16string line) { lines_.push_back(std::move(line)); }
  void Insert(int index, std::u16string line);
  void Delete(int index);
  void Clear() { lines_.clear(); }
  // Every line followed by CR LF.
  std::u16string Text() const;
  // Replaces the lines with those of text, split at CR LF, LF or CR.
  void SetText(std::u16string_view text);

  // Copies the lines of another header list (not its settings).
  void Assign(const HeaderList& source);
  // Lines of another header list are appended as they stand; a plain list of name=value
  // lines goes through AddStdValues.
  void AddStrings(const HeaderList& strings);
  void AddStrings(const net::StringList& strings);
  // Empties dest and fills it with ConvertToStdValues.
  void AssignTo(net::StringList& dest) const;

  // Unfolded value of the first header named name (case ignored); empty when missing.
  std::u16string GetValue(std::u16string_view name) const;
  std::u16string Values(std::u16string_view name) const { return GetValue(name); }
  // Stores a header, folding it when FoldLines is set; an empty value removes the header.
  void SetValue(std::u16string_view name, std::u16string_view value);
  // Text of line Index before the separator; empty when the line has none.
  std::u16string GetName(int index) const;
  std::u16string Names(int index) const { return GetName(index); }
  // Index of the first line named name (case ignored), or -1.
  int IndexOfName(std::u16string_view name) const;

  std::u16string GetParam(std::u16string_view name, std::u16string_view param) const;
  std::u16string Params(std::u16string_view name, std::u16string_view param) const {
    return GetParam(name, param);
  }
  void SetParam(std::u16string_view name, std::u16string_view param, std::u16string_view value);
  // Everything after the first ";" of the value, trimmed.
  std::u16string GetAllParams(std::u16string_view name) const;
  std::u16string AllParams(std::u16string_view name) const { return GetAllParams(name); }
  void SetAllParams(std::u16string_view name, std::u16string_view value);

  // Appends a new header (folded) when both name and value are non-empty.
  void AddValue(std::u16string_view name, std::u16string_view value);
  // AddValue for every "name=value" line of src.
  void AddStdValues(const net::StringList& src);
  // Appends one "name=value" line per header, with the unfolded value.
  void ConvertToStdValues(net::StringList& dest) const;
  // Appends the unfolded value of every header named name, duplicates included.
  void Extract(std::u16string_view name, net::StringList* dest) const;

  const std::u16string& NameValueSeparator() const { return name_value_separator_; }
  void SetNameValueSeparator(std::u16string value) { name_value_separator_ = std::move(value); }
  bool UnfoldLines() const { return unfold_lines_; }
  void SetUnfoldLines(bool value) { unfold_lines_ = value; }
  bool FoldLines() const { return fold_lines_; }
  void SetFoldLines(bool value) { fold_lines_ = value; }
  int FoldLength() const { return fold_length_; }
  void SetFoldLength(int value) { fold_length_ = value; }
  HeaderQuotingType QuoteType() const { return quote_type_; }

 private:
  // The separator as searched for when reading (trailing whitespace removed).
  std::u16string ReadSeparator() const;
  // Position just past the separator in a line, or npos when it has none.
  size_t ValueStart(const std::u16string& line) const;
  std::u16string UnfoldedValueAt(int index) const;
  bool IsContinuation(int index) const;
  void DeleteContinuations(int index);
  // Writes header name at line Index (replacing it and its continuation lines), folded
  // into several lines when FoldLines is set.
  void StoreAt(int index, std::u16string_view name, std::u16string_view value);
  // The quoting type that parameters of header name are read with.
  HeaderQuotingType ParamQuoteType(std::u16string_view name) const;

  net::StringList lines_;
  std::u16string name_value_separator_ = u": ";
  bool unfold_lines_ = true;
  bool fold_lines_ = true;
  int fold_length_ = 78;
  HeaderQuotingType quote_type_;
};

}  // namespace quillet::mime
