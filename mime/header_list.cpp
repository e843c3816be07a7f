/*
 * Keeps a header block as raw lines and finds, reads and rewrites headers in it by name. Reading
 * goes from IndexOfName to UnfoldedValueAt, which joins the continuation lines to the value;
 * writing goes through StoreAt, which folds the line with WrapHeaderText and cuts it into separate
 * lines with SplitFolded. Both directions rest on one rule: a line that starts with a space or tab
 * belongs to the header above it. Parameter access reads the whole value, changes it and stores it
 * again the same way.
 */
#include "mime/header_list.h"

#include <iterator>
#include <stdexcept>

namespace quillet::mime {

namespace {

// The space at the end makes the text after each break a continuation line, as IsContinuation
// expects.
constexpr std::u16string_view kFoldBreak = u"\r\n ";
constexpr std::u16string_view kFoldChars = u"\t ,";

bool Contains(std::u16string_view set, char16_t c) {
  return set.find(c) != std::u16string_view::npos;
}

// Cuts the folded text at each CR LF; trailing whitespace of every piece goes.
net::StringList SplitFolded(std::u16string_view text) {
  net::StringList pieces;
  size_t start = 0;
  while (true) {
    const size_t crlf = text.find(u"\r\n", start);
    // Without a further CR LF the count is huge, and substr cuts it to the rest of the text. There
    // is thus at least one piece, even for empty text, and StoreAt relies on that.
    pieces.push_back(net::TrimRightBlanks(text.substr(start, crlf - start)));
    if (crlf == std::u16string_view::npos) break;
    start = crlf + 2;
  }
  return pieces;
}

}  // namespace

// Copies the text line by line, cutting behind the last break character seen once the column
// passes max_col. With a space as break character and max_col 5, "aaa bbb ccc" is cut after
// positions 4 and 8, so the pieces "aaa ", "bbb " and "ccc" are joined by break_str.
std::u16string WrapHeaderText(std::u16string_view text, std::u16string_view break_str,
                              std::u16string_view break_chars, int max_col) {
  // Positions are 1-based: at(i) is the i-th character.
  const int len = int(text.size());
  const int break_len = int(break_str.size());
  auto at = [&](int i) { return text[size_t(i - 1)]; };
  std::u16string result;
  // line_pos is the first character not yet copied to result, break_pos the last place where a cut
  // is possible, and col the column of the next character.
  int pos = 1, col = 1, line_pos = 1, break_pos = 0;
  bool in_quote = false, existing_break = false;
  while (pos <= len) {
    const char16_t cur = at(pos);
    if (cur == u'\r' && !in_quote && break_len > 0 &&
        text.substr(size_t(pos - 1), size_t(break_len)) == break_str) {
      existing_break = true;
      // Moves to the last character of the break, so that the whole break is copied with the line
      // it ends and none is added to it.
      pos += break_len - 1;
      break_pos = pos;
    } else if (!in_quote && Contains(break_chars, cur)) {
      break_pos = pos;
    } else if (cur == u'"') {
      in_quote = !in_quote;
    }
    ++pos;
    ++col;
    // Nothing is cut inside quotes. A line with no break place behind its start runs on past
    // max_col until one turns up, so long words stay whole.
    if (in_quote || !(existing_break || (col > max_col && break_pos > line_pos))) continue;

    // The characters already read behind the break count for the new line: in the example above
    // pos is 6 and break_pos 4, so the next column is 2.
    col = pos - break_pos;
    result += text.substr(size_t(line_pos - 1), size_t(break_pos - line_pos + 1));
    if (cur != u'"') {
      while (pos <= len &&
             (Contains(break_chars, at(pos)) || at(pos) == u'\r' || at(pos) == u'\n')) {
        ++pos;
      }
      if (!existing_break && len - pos + 1 >= 2) result += break_str;
    }
    // The new line begins right behind the break place, so characters skipped by the loop above
    // are still copied later.
    line_pos = break_pos + 1;
    existing_break = false;
  }
  if (line_pos <= len) result += text.substr(size_t(line_pos - 1));
  return result;
}

HeaderList::HeaderList(HeaderQuotingType quote_type) : quote_type_(quote_type) {}

void HeaderList::Insert(int index, std::u16string line) {
  // An index equal to Count is allowed and appends the line.
  if (index < 0 || index > Count()) throw std::out_of_range("header list index out of bounds");
  lines_.insert(lines_.begin() + index, std::move(line));
}

void HeaderList::Delete(int index) {
  if (index < 0 || index >= Count()) throw std::out_of_range("header list index out of bounds");
  lines_.erase(lines_.begin() + index);
}

std::u16string HeaderList::Text() const {
  std::u16string text;
  for (const std::u16string& line : lines_)
    text += line + u"\r\n";
  return text;
}

// The lines are cleared first, so text must not point into this list. A line break at the very end
// adds no empty line, while two in a row give one in between.
void HeaderList::SetText(std::u16string_view text) {
  lines_.clear();
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find_first_of(u"\r\n", start);
    if (end == std::u16string_view::npos) {
      lines_.emplace_back(text.substr(start));
      break;
    }
    lines_.emplace_back(text.substr(start, end - start));
    // CR LF counts as one break; a CR or LF alone moves on by a single character.
    start = end + ((text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ? 2 : 1);
  }
}

void HeaderList::Assign(const HeaderList& source) {
  if (&source != this) lines_ = source.lines_;
}

void HeaderList::AddStrings(const HeaderList& strings) {
  const net::StringList lines = strings.lines_;  // a copy, so that adding a list to itself works
  lines_.insert(lines_.end(), lines.begin(), lines.end());
}

void HeaderList::AddStrings(const net::StringList& strings) {
  AddStdValues(strings);
}

void HeaderList::AssignTo(net::StringList& dest) const {
  dest.clear();
  ConvertToStdValues(dest);
}

// Trimming turns the default ": " into ":", so a line such as "Subject:text" is also recognised.
std::u16string HeaderList::ReadSeparator() const {
  return net::TrimRightBlanks(name_value_separator_);
}

size_t HeaderList::ValueStart(const std::u16string& line) const {
  const std::u16string separator = ReadSeparator();
  // Searching for an empty separator would match at position 0 of every line; instead no line has
  // a name then.
  if (separator.empty()) return std::u16string::npos;
  const size_t p = line.find(separator);
  return p == std::u16string::npos ? p : p + separator.size();
}

std::u16string HeaderList::GetName(int index) const {
  const std::u16string& line = Strings(index);
  const size_t value_start = ValueStart(line);
  if (value_start == std::u16string::npos) return {};
  return line.substr(0, value_start - ReadSeparator().size());
}

int HeaderList::IndexOfName(std::u16string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    // A line without a separator has no name at all, not an empty one.
    if (ValueStart(lines_[size_t(i)]) == std::u16string::npos) continue;
    if (net::SameTextIgnoringCase(GetName(i), name)) return i;
  }
  return -1;
}

bool HeaderList::IsContinuation(int index) const {
  const std::u16string& line = lines_[size_t(index)];
  // An empty line is no continuation, so it ends the header above it.
  return !line.empty() && (line[0] == u' ' || line[0] == u'\t');
}

void HeaderList::DeleteContinuations(int index) {
  // Each deletion moves the following lines up, so the next candidate is again at index + 1.
  while (index + 1 < Count() && IsContinuation(index + 1))
    Delete(index + 1);
}

// The line must have a separator, because substr raises for npos. Callers make sure of it through
// IndexOfName or by testing ValueStart themselves.
std::u16string HeaderList::UnfoldedValueAt(int index) const {
  const std::u16string& line = lines_[size_t(index)];
  std::u16string value = net::TrimLeftBlanks(std::u16string_view(line).substr(ValueStart(line)));
  if (unfold_lines_) {
    // Joined in place: building the value anew for each continuation line would make a
    // header of many lines cost the square of its length.
    for (int i = index + 1; i < Count() && IsContinuation(i); ++i) {
      // Blanks on both sides of a fold shrink to one space: "a " followed by a line of a tab and
      // "b" reads as "a b". If the first line holds no value, the final trim removes the space
      // added in front.
      while (!value.empty() && value.back() <= u' ')
        value.pop_back();
      value += u' ';
      value += net::TrimBlanks(lines_[size_t(i)]);
    }
  }
  return net::TrimBlanks(value);
}

std::u16string HeaderList::GetValue(std::u16string_view name) const {
  const int i = IndexOfName(name);
  return i < 0 ? std::u16string() : UnfoldedValueAt(i);
}

// The line at index must exist already, which is why SetValue and AddValue append an empty one
// first. Name and value must not point into the lines replaced here, as these change before the
// new line is built.
void HeaderList::StoreAt(int index, std::u16string_view name, std::u16string_view value) {
  // The old continuation lines always go: left behind they would read as part of the new
  // value, or of the header above once this one is gone.
  DeleteContinuations(index);
  const std::u16string line = std::u16string(name) + name_value_separator_ + std::u16string(value);
  if (!fold_lines_) {
    lines_[size_t(index)] = line;
    return;
  }
  // The first piece takes the place of the old line and the others follow it, each starting with
  // the space from kFoldBreak.
  net::StringList pieces = SplitFolded(WrapHeaderText(line, kFoldBreak, kFoldChars, fold_length_));
  lines_[size_t(index)] = std::move(pieces[0]);
  lines_.insert(lines_.begin() + index + 1, std::make_move_iterator(pieces.begin() + 1),
                std::make_move_iterator(pieces.end()));
}

void HeaderList::SetValue(std::u16string_view name, std::u16string_view value) {
  int i = IndexOfName(name);
  // Only the first header of that name is removed, so a later duplicate is found from then on.
  if (value.empty()) {
    if (i >= 0) {
      DeleteContinuations(i);
      Delete(i);
    }
    return;
  }
  if (i < 0) {
    lines_.emplace_back();
    i = Count() - 1;
  }
  StoreAt(i, name, value);
}

// The two content headers use the MIME rules and other headers the RFC 822 rules, whichever of the
// two the list was created with. Any other quoting type applies to all headers unchanged.
HeaderQuotingType HeaderList::ParamQuoteType(std::u16string_view name) const {
  const bool content_header = net::SameTextIgnoringCase(name, u"Content-Type") ||
                              net::SameTextIgnoringCase(name, u"Content-Disposition");
  if (quote_type_ == HeaderQuotingType::kRfc822 && content_header) return HeaderQuotingType::kMime;
  if (quote_type_ == HeaderQuotingType::kMime && !content_header) return HeaderQuotingType::kRfc822;
  return quote_type_;
}

std::u16string HeaderList::GetParam(std::u16string_view name, std::u16string_view param) const {
  const int i = IndexOfName(name);
  if (i < 0) return {};
  return HeaderParam(UnfoldedValueAt(i), param, ParamQuoteType(name));
}

void HeaderList::SetParam(std::u16string_view name, std::u16string_view param,
                          std::u16string_view value) {
  std::u16string old_value;
  // The value is read unfolded, changed and then folded anew. For a missing header the change
  // starts from empty text, and an empty result removes the header. The previous parameter value
  // is not needed here.
  SetValue(name, ReplaceHeaderParam(GetValue(name), param, value, old_value, ParamQuoteType(name)));
}

std::u16string HeaderList::GetAllParams(std::u16string_view name) const {
  const std::u16string value = GetValue(name);
  const size_t semicolon = value.find(u';');
  return semicolon == std::u16string::npos
             ? std::u16string()
             : net::TrimBlanks(std::u16string_view(value).substr(semicolon + 1));
}

void HeaderList::SetAllParams(std::u16string_view name, std::u16string_view value) {
  // Parameters need a main value to follow, so a missing header is not created. An empty value
  // leaves the main value alone.
  if (IndexOfName(name) < 0) return;
  std::u16string combined = HeaderMainValue(GetValue(name));
  if (!value.empty()) combined += u"; " + std::u16string(value);
  SetValue(name, combined);
}

void HeaderList::AddValue(std::u16string_view name, std::u16string_view value) {
  if (name.empty() || value.empty()) return;
  lines_.emplace_back();
  // The new line is the last one, so headers of the same name stay untouched, unlike in SetValue.
  StoreAt(Count() - 1, name, value);
}

void HeaderList::AddStdValues(const net::StringList& src) {
  const net::StringList source = src;  // src may be our own lines
  for (const std::u16string& line : source) {
    // Only the first equals sign splits: "a=b=c" gives the name "a" and the value "b=c".
    const size_t eq = line.find(u'=');
    if (eq == std::u16string::npos) continue;
    AddValue(std::u16string_view(line).substr(0, eq), std::u16string_view(line).substr(eq + 1));
  }
}

void HeaderList::ConvertToStdValues(net::StringList& dest) const {
  for (int i = 0; i < Count(); ++i) {
    // A continuation line may contain the separator too and would otherwise come out as a header
    // of its own.
    if (IsContinuation(i) || ValueStart(lines_[size_t(i)]) == std::u16string::npos) continue;
    dest.push_back(GetName(i) + u"=" + UnfoldedValueAt(i));
  }
}

void HeaderList::Extract(std::u16string_view name, net::StringList* dest) const {
  if (dest == nullptr) return;
  for (int i = 0; i < Count(); ++i) {
    // This test keeps UnfoldedValueAt from being called on a line without a separator, even when
    // name is empty.
    if (ValueStart(lines_[size_t(i)]) == std::u16string::npos) continue;
    if (net::SameTextIgnoringCase(GetName(i), name)) dest->push_back(UnfoldedValueAt(i));
  }
}

}  // namespace quillet::mime
