#include "app/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet {

namespace {

// One line as it stands in the file: its bytes and its own line end, so that lines the
// writer does not touch go back out unchanged.
struct TIniLine {
  std::string Text;
  std::string Ending;
};

struct TIniLines {
  std::vector<TIniLine> Lines;
  bool Exists = false;
};

// Reads the file into lines. A missing file gives no lines; false when the file exists but
// cannot be read (a writer must then not replace it).
bool LoadLines(const std::string& path, TIniLines& VLines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    return !std::filesystem::exists(path, ec) && !ec;
  }
  VLines.Exists = true;
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) return false;
  const std::string data = all.str();
  size_t start = 0;
  while (start < data.size()) {
    size_t nl = data.find('\n', start);
    TIniLine line;
    if (nl == std::string::npos) {
      line.Text = data.substr(start);
      start = data.size();
    } else {
      size_t end = nl;
      if (end > start && data[end - 1] == '\r') --end;
      line.Text = data.substr(start, end - start);
      line.Ending = data.substr(end, nl + 1 - end);
      start = nl + 1;
    }
    VLines.Lines.push_back(std::move(line));
  }
  return true;
}

std::u16string LineText(const TIniLines& lines, size_t index) {
  std::string_view text = lines.Lines[index].Text;
  if (index == 0 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return FromUtf8(text);
}

// The section name of a "[name]" line.
std::optional<std::u16string> SectionName(const std::u16string& line) {
  std::u16string trimmed = TrimBlanks(line);
  if (trimmed.empty() || trimmed[0] != u'[') return std::nullopt;
  size_t close = trimmed.find(u']');
  return TrimBlanks(std::u16string_view(trimmed).substr(
      1, close == std::u16string::npos ? std::u16string::npos : close - 1));
}

// Where a key is, or where it would go.
struct TIniPlace {
  long Section = -1;    // index of the section's header line
  long Key = -1;        // index of the key's line
  size_t InsertAt = 0;  // after the section's last non-blank line
  std::u16string Value;
};

TIniPlace Locate(const TIniLines& lines, std::u16string_view section, std::u16string_view key) {
  TIniPlace place;
  for (size_t i = 0; i < lines.Lines.size(); ++i) {
    std::u16string text = LineText(lines, i);
    if (auto name = SectionName(text)) {
      if (place.Section >= 0) break;  // the matching section has ended
      if (SameTextIgnoringCase(*name, section)) {
        place.Section = long(i);
        place.InsertAt = i + 1;
      }
      continue;
    }
    if (place.Section < 0) continue;
    if (!TrimBlanks(text).empty()) place.InsertAt = i + 1;
    size_t eq = text.find(u'=');
    if (eq == std::u16string::npos) continue;
    if (SameTextIgnoringCase(TrimBlanks(std::u16string_view(text).substr(0, eq)), key)) {
      place.Key = long(i);
      place.Value = text.substr(eq + 1);
      break;
    }
  }
  return place;
}

bool IsQuote(char16_t c) {
  return c == u'"' || c == u'\'';
}

std::u16string UnquoteValue(std::u16string_view raw) {
  std::u16string value = TrimBlanks(raw);
  if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

// The stored form of a value. Line breaks would end the line and let a value add keys of its
// own, so they become blanks; values that reading would change (surrounding blanks or
// quotes) are quoted so they read back as written.
std::u16string QuoteValue(std::u16string_view value) {
  std::u16string stored(value);
  for (char16_t& c : stored)
    if (c == u'\r' || c == u'\n') c = u' ';
  bool needsQuotes =
      TrimBlanks(stored) != stored ||
      (stored.size() >= 2 && IsQuote(stored.front()) && stored.back() == stored.front());
  return needsQuotes ? u"\"" + stored + u"\"" : stored;
}

std::string NewLineOf(const TIniLines& lines) {
  for (const TIniLine& line : lines.Lines)
    if (!line.Ending.empty()) return line.Ending;
  return "\n";
}

[[noreturn]] void RaiseWriteError(const std::string& fileName) {
  throw EIniFileException(u"Unable to write to " + FromUtf8(fileName));
}

// Replaces the file through a temporary file beside it, so that a failed write leaves the
// old settings intact. A symbolic link is followed and its target replaced.
bool StoreLines(const std::string& path, const TIniLines& lines) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(target, ec)) {
    fs::path resolved = fs::weakly_canonical(target, ec);
    if (ec) return false;
    target = resolved;
  }
  std::string temp = target.string() + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  std::string data;
  for (const TIniLine& line : lines.Lines)
    data += line.Text + line.Ending;
  bool ok = true;
  for (size_t done = 0; ok && done < data.size();) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  struct stat old {};
  mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0600;
  ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace

TIniFile::TIniFile(std::string utf8Path) : FFileName(std::move(utf8Path)) {}

std::u16string TIniFile::ReadString(std::u16string_view section, std::u16string_view key,
                                    std::u16string_view defaultValue) const {
  TIniLines lines;
  if (!LoadLines(FFileName, lines)) return std::u16string(defaultValue);
  TIniPlace place = Locate(lines, section, key);
  if (place.Key < 0) return std::u16string(defaultValue);
  std::u16string value = UnquoteValue(place.Value);
  if (value.size() > MaxValueLength) value.resize(MaxValueLength);
  return value;
}

void TIniFile::WriteString(std::u16string_view section, std::u16string_view key,
                           std::u16string_view value) {
  TIniLines lines;
  if (!LoadLines(FFileName, lines)) RaiseWriteError(FFileName);
  const std::string newLine = NewLineOf(lines);
  const std::string keyLine = ToUtf8(std::u16string(key) + u"=" + QuoteValue(value));
  TIniPlace place = Locate(lines, section, key);
  if (place.Key >= 0) {
    lines.Lines[size_t(place.Key)].Text = keyLine;
  } else {
    size_t at = place.Section >= 0 ? place.InsertAt : lines.Lines.size();
    // The line before the new ones may be the file's last one, without a line end.
    if (at > 0 && lines.Lines[at - 1].Ending.empty()) lines.Lines[at - 1].Ending = newLine;
    std::vector<TIniLine> added;
    if (place.Section < 0)
      added.push_back({ToUtf8(u"[" + std::u16string(section) + u"]"), newLine});
    added.push_back({keyLine, newLine});
    lines.Lines.insert(lines.Lines.begin() + long(at), added.begin(), added.end());
  }
  if (!StoreLines(FFileName, lines)) RaiseWriteError(FFileName);
}

void TIniFile::DeleteKey(std::u16string_view section, std::u16string_view key) {
  TIniLines lines;
  if (!LoadLines(FFileName, lines)) RaiseWriteError(FFileName);
  TIniPlace place = Locate(lines, section, key);
  if (place.Key < 0) return;
  lines.Lines.erase(lines.Lines.begin() + place.Key);
  if (!StoreLines(FFileName, lines)) RaiseWriteError(FFileName);
}

}  // namespace quillet
