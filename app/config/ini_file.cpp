#include "app/config/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet::app {

namespace {

// The file's bytes may hold the password (an old PWD key): every copy of them is kept in
// memory that is wiped before it is freed, and only the value that was asked for is ever
// turned into text.
using IniBytes = std::basic_string<char, std::char_traits<char>, net::WipingAllocator<char>>;

// One line as it stands in the file: its bytes and its own line end, so that lines the
// writer does not touch go back out unchanged.
struct IniLine {
  IniBytes text;
  IniBytes ending;
};

struct IniLines {
  std::vector<IniLine, net::WipingAllocator<IniLine>> lines;
  bool exists = false;
};

// The whole file, read without a stream buffer that would keep a copy; false when it cannot
// be read.
bool ReadAll(int fd, IniBytes& data) {
  struct stat st {};
  const size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? size_t(st.st_size) : 0;
  for (;;) {
    // Straight into the wiped buffer; it grows only for a file that grew meanwhile.
    const size_t had = data.size();
    data.resize(had + std::max<size_t>(expected + 1 - std::min(expected, had), 4096));
    const ssize_t n = ::read(fd, data.data() + had, data.size() - had);
    data.resize(had + size_t(std::max<ssize_t>(n, 0)));
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Reads the file into lines. A missing file gives no lines; false when the file exists but
// cannot be read (a writer must then not replace it).
bool LoadLines(const std::string& path, IniLines& lines) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::error_code ec;
    return !std::filesystem::exists(path, ec) && !ec;
  }
  lines.exists = true;
  IniBytes data;
  const bool read = ReadAll(fd, data);
  ::close(fd);
  if (!read) return false;
  size_t start = 0;
  while (start < data.size()) {
    size_t nl = data.find('\n', start);
    IniLine line;
    if (nl == IniBytes::npos) {
      line.text = data.substr(start);
      start = data.size();
    } else {
      size_t end = nl;
      if (end > start && data[end - 1] == '\r') --end;
      line.text = data.substr(start, end - start);
      line.ending = data.substr(end, nl + 1 - end);
      start = nl + 1;
    }
    lines.lines.push_back(std::move(line));
  }
  return true;
}

// A line's bytes without a byte-order mark on the first line.
std::string_view LineBytes(const IniLines& lines, size_t index) {
  std::string_view text = lines.lines[index].text;
  if (index == 0 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

std::string_view TrimBytes(std::string_view text) {
  while (!text.empty() && uint8_t(text.front()) <= ' ')
    text.remove_prefix(1);
  while (!text.empty() && uint8_t(text.back()) <= ' ')
    text.remove_suffix(1);
  return text;
}

// The section name of a "[name]" line.
std::optional<std::u16string> SectionName(std::string_view line) {
  std::string_view trimmed = TrimBytes(line);
  if (trimmed.empty() || trimmed[0] != '[') return std::nullopt;
  size_t close = trimmed.find(']');
  return net::TrimBlanks(net::FromUtf8(
      trimmed.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
}

// Where a key is, or where it would go.
struct IniPlace {
  long section = -1;       // index of the section's header line
  long key = -1;           // index of the key's line
  size_t insert_at = 0;    // after the section's last non-blank line
  std::string_view value;  // the key's raw value, in the lines it was found in
};

// Only section lines and the key part of each line are turned into text: the value of a
// key that was not asked for never is.
IniPlace Locate(const IniLines& lines, std::u16string_view section, std::u16string_view key) {
  IniPlace place;
  for (size_t i = 0; i < lines.lines.size(); ++i) {
    const std::string_view text = LineBytes(lines, i);
    if (auto name = SectionName(text)) {
      if (place.section >= 0) break;  // the matching section has ended
      if (net::SameTextIgnoringCase(*name, section)) {
        place.section = long(i);
        place.insert_at = i + 1;
      }
      continue;
    }
    if (place.section < 0) continue;
    if (!TrimBytes(text).empty()) place.insert_at = i + 1;
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    if (net::SameTextIgnoringCase(net::FromUtf8(TrimBytes(text.substr(0, eq))), key)) {
      place.key = long(i);
      place.value = text.substr(eq + 1);
      break;
    }
  }
  return place;
}

// A value without surrounding blanks and one pair of enclosing quotes, cut at the longest
// value a read returns.
std::string_view UnquotedBytes(std::string_view raw) {
  std::string_view value = TrimBytes(raw);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

bool IsQuote(char16_t c) {
  return c == u'"' || c == u'\'';
}

// The stored form of a value. Line breaks would end the line and let a value add keys of its
// own, so they become blanks; values that reading would change (surrounding blanks or
// quotes) are quoted so they read back as written.
std::u16string QuoteValue(std::u16string_view value) {
  std::u16string stored(value);
  for (char16_t& c : stored)
    if (c == u'\r' || c == u'\n') c = u' ';
  bool needs_quotes =
      net::TrimBlanks(stored) != stored ||
      (stored.size() >= 2 && IsQuote(stored.front()) && stored.back() == stored.front());
  return needs_quotes ? u"\"" + stored + u"\"" : stored;
}

IniBytes NewLineOf(const IniLines& lines) {
  for (const IniLine& line : lines.lines)
    if (!line.ending.empty()) return line.ending;
  return "\n";
}

[[noreturn]] void RaiseWriteError(const std::string& file_name) {
  throw IniFileError(u"Unable to write to " + net::FromUtf8(file_name));
}

// Replaces the file through a temporary file beside it, so that a failed write leaves the
// old settings intact. A symbolic link is followed and its target replaced.
bool StoreLines(const std::string& path, const IniLines& lines) {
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
  IniBytes data;
  for (const IniLine& line : lines.lines) {
    data += line.text;
    data += line.ending;
  }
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

IniFile::IniFile(std::string utf8_path) : file_name_(std::move(utf8_path)) {}

std::u16string IniFile::ReadString(std::u16string_view section, std::u16string_view key,
                                   std::u16string_view default_value) const {
  IniLines lines;
  if (!LoadLines(file_name_, lines)) return std::u16string(default_value);
  IniPlace place = Locate(lines, section, key);
  if (place.key < 0) return std::u16string(default_value);
  std::u16string value = net::FromUtf8(UnquotedBytes(place.value));
  if (value.size() > kMaxValueLength) value.resize(kMaxValueLength);
  return value;
}

std::vector<IniEntry> IniFile::Entries() const {
  IniLines lines;
  std::vector<IniEntry> entries;
  if (!LoadLines(file_name_, lines)) return entries;
  std::u16string section;
  for (size_t i = 0; i < lines.lines.size(); ++i) {
    const std::string_view text = LineBytes(lines, i);
    if (auto name = SectionName(text)) {
      section = *name;
      entries.push_back({section, u""});
      continue;
    }
    const size_t eq = text.find('=');
    if (eq != std::string_view::npos) {
      entries.push_back({section, net::TrimBlanks(net::FromUtf8(TrimBytes(text.substr(0, eq))))});
    }
  }
  return entries;
}

net::SecretText IniFile::ReadSecret(std::u16string_view section, std::u16string_view key) const {
  IniLines lines;
  if (!LoadLines(file_name_, lines)) return {};
  IniPlace place = Locate(lines, section, key);
  if (place.key < 0) return {};
  net::SecretText value = net::SecretFromUtf8(UnquotedBytes(place.value));
  if (value.View().size() > kMaxValueLength) {
    value = net::SecretText(value.View().substr(0, kMaxValueLength));
  }
  return value;
}

void IniFile::WriteString(std::u16string_view section, std::u16string_view key,
                          std::u16string_view value) {
  IniLines lines;
  if (!LoadLines(file_name_, lines)) RaiseWriteError(file_name_);
  const IniBytes new_line = NewLineOf(lines);
  const std::string key_text = net::ToUtf8(std::u16string(key) + u"=" + QuoteValue(value));
  const IniBytes key_line(key_text.begin(), key_text.end());
  IniPlace place = Locate(lines, section, key);
  if (place.key >= 0) {
    lines.lines[size_t(place.key)].text = key_line;
  } else {
    size_t at = place.section >= 0 ? place.insert_at : lines.lines.size();
    // The line before the new ones may be the file's last one, without a line end.
    if (at > 0 && lines.lines[at - 1].ending.empty()) lines.lines[at - 1].ending = new_line;
    std::vector<IniLine, net::WipingAllocator<IniLine>> added;
    if (place.section < 0) {
      const std::string header = net::ToUtf8(u"[" + std::u16string(section) + u"]");
      added.push_back({IniBytes(header.begin(), header.end()), new_line});
    }
    added.push_back({key_line, new_line});
    lines.lines.insert(lines.lines.begin() + long(at), added.begin(), added.end());
  }
  if (!StoreLines(file_name_, lines)) RaiseWriteError(file_name_);
}

void IniFile::DeleteKey(std::u16string_view section, std::u16string_view key) {
  IniLines lines;
  if (!LoadLines(file_name_, lines)) RaiseWriteError(file_name_);
  IniPlace place = Locate(lines, section, key);
  if (place.key < 0) return;
  lines.lines.erase(lines.lines.begin() + place.key);
  if (!StoreLines(file_name_, lines)) RaiseWriteError(file_name_);
}

}  // namespace quillet::app
