/*
 * Cuts a byte stream into lines and turns each finished line into summary fields, buffering the
 * text of just the current line. Feed gathers a line in line_, over several calls if need be, and
 * passes it to ReadLine, which judges the first line and sends later ones to ReadHeader or ReadFix
 * by their first letter. Both write to summary_, and ReadFix also carries the previous time and
 * the day offset from fix to fix, so bytes must come in file order. Finish reads a last line that
 * has no line end and then settles what depends on the whole input, so it belongs after the last
 * Feed.
 */
#include "app/flights/igc_reader.h"

#include <array>
#include <cstring>

namespace quillet::app {

namespace {

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

// Only text is raised to upper case, so upper must already be in capitals to match.
bool SameUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (Upper(text[i]) != upper[i]) return false;
  }
  return true;
}

// The number of n digits at text's start, or -1.
int Digits(std::string_view text, size_t n) {
  if (text.size() < n) return -1;
  int value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!IsDigit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::string TwoDigits(int value) {
  return std::string{char('0' + value / 10 % 10), char('0' + value % 10)};
}

// An altitude field of five characters: digits, or "-" and four digits.
std::optional<int32_t> Altitude(std::string_view line, size_t at) {
  if (line.size() < at + 5) return std::nullopt;
  std::string_view field = line.substr(at, 5);
  const bool negative = field[0] == '-';
  const int value = Digits(field.substr(negative ? 1 : 0), negative ? 4 : 5);
  // Tested before the sign goes back on: "-0001" gives 1 here and -1 below, which must not be
  // mistaken for the -1 by which Digits reports failure.
  if (value < 0) return std::nullopt;
  return negative ? -value : value;
}

// Where each header code's value goes; DTE is read apart.
struct HeaderField {
  std::string_view code;
  // A pointer to member lets one loop in ReadHeader fill whichever text field the code selects.
  std::string IgcSummary::*field;
};
constexpr std::array<HeaderField, 6> kHeaderFields{{
    {"PLT", &IgcSummary::pilot},
    {"CM2", &IgcSummary::copilot},
    {"GTY", &IgcSummary::glider_type},
    {"GID", &IgcSummary::glider_id},
    {"CID", &IgcSummary::competition_id},
    {"CCL", &IgcSummary::competition_class},
}};

// Recorded by the recorder (F), or entered by an official observer (O) or the pilot (P).
bool IsSourceLetter(char c) {
  c = Upper(c);
  return c == 'F' || c == 'O' || c == 'P';
}

// "FLIGHT:n" in an A record (LX Navigation writes it): n, or 0.
int FlightInLogger(std::string_view logger) {
  constexpr std::string_view kFlight = "FLIGHT:";
  for (size_t i = 0; i + kFlight.size() <= logger.size(); ++i) {
    if (!SameUpper(logger.substr(i, kFlight.size()), kFlight)) continue;
    int number = 0;
    // Stopping once number reaches 100 keeps a long run of digits from overflowing: "FLIGHT:1234"
    // gives 123.
    for (size_t j = i + kFlight.size(); j < logger.size() && IsDigit(logger[j]) && number < 100;
         ++j)
      number = number * 10 + (logger[j] - '0');
    return number;
  }
  return 0;
}

bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = c < 0x80           ? 1
                          : (c >> 5) == 0x6  ? 2
                          : (c >> 4) == 0xE  ? 3
                          : (c >> 3) == 0x1E ? 4
                                             : 0;
    // Rejects a stray continuation byte, a sequence cut off by the end of the text, and the lead
    // bytes 0xC0 and 0xC1, which could only encode ASCII in two bytes.
    if (length == 0 || i + length > text.size() || (length == 2 && c < 0xC2)) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::string TextAsUtf8(std::string_view text) {
  // The choice is made for the whole text: one bad sequence makes every byte count as Latin-1.
  if (IsUtf8(text)) return std::string(text);
  std::string utf8;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8 += c;
    } else {
      // Latin-1 bytes equal their code points, so two UTF-8 bytes are enough: 0xE9 becomes 0xC3
      // 0xA9.
      utf8 += char(0xC0 | (byte >> 6));
      utf8 += char(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

void IgcReader::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (NotIgc()) return;
    const void* end = std::memchr(bytes.data(), '\n', bytes.size());
    const size_t take = end ? size_t(static_cast<const char*>(end) - bytes.data()) : bytes.size();
    // Bytes past the limit are dropped, but the search for the line end goes on, so the next line
    // still starts in the right place.
    if (line_.size() < kMaxLineBytes)
      line_.append(bytes.data(), std::min(take, kMaxLineBytes - line_.size()));
    if (!end) return;
    bytes.remove_prefix(take + 1);
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    ReadLine(line_);
    line_.clear();
  }
}

IgcSummary IgcReader::Finish() {
  if (!line_.empty()) {
    if (line_.back() == '\r') line_.pop_back();
    ReadLine(line_);
    line_.clear();
  }
  summary_.is_igc = has_a_record_ && summary_.fixes > 0;
  // A number from the date header wins; the A record is only the fallback.
  if (summary_.flight_number == 0) summary_.flight_number = FlightInLogger(summary_.logger);
  return summary_;
}

void IgcReader::ReadLine(std::string_view line) {
  if (!first_line_seen_) {
    first_line_seen_ = true;
    // A byte-order mark, which some editors put before the first record.
    if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    // An empty first line also fails here, after which NotIgc() is true and Feed ignores further
    // input.
    has_a_record_ = !line.empty() && Upper(line[0]) == 'A';
    if (has_a_record_) {
      line.remove_prefix(1);
      while (!line.empty() && IsBlank(line.back()))
        line.remove_suffix(1);
      summary_.logger = TextAsUtf8(line);
    }
    return;
  }
  if (!has_a_record_ || line.empty()) return;
  switch (Upper(line[0])) {
    case 'H':
      ReadHeader(line);
      break;
    case 'B':
      ReadFix(line);
      break;
    default:
      break;
  }
}

void IgcReader::ReadHeader(std::string_view line) {
  if (line.size() < 5 || !IsSourceLetter(line[1])) return;
  const std::string code{Upper(line[2]), Upper(line[3]), Upper(line[4])};
  if (code == "DTE") {
    if (date_seen_) return;
    // "HFDTEddmmyy" (older files) or "HFDTEDATE:ddmmyy,nn".
    std::string_view value = line.substr(5);
    if (const size_t colon = value.find(':'); colon != std::string_view::npos)
      value = value.substr(colon + 1);
    value = Trimmed(value);
    const int day = Digits(value, 2);
    // substr throws when it starts past the end, so the start is clamped; a value that is too
    // short then makes Digits return -1 and the header is rejected.
    const int month = Digits(value.substr(std::min<size_t>(2, value.size())), 2);
    const int year = Digits(value.substr(std::min<size_t>(4, value.size())), 2);
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 0) return;
    // Set only after a valid date, so an empty or malformed date header leaves the way open for a
    // later one.
    date_seen_ = true;
    // Years 80 to 99 belong to the 1900s and the rest to the 2000s: "150723" becomes 2023-07-15,
    // "150795" 1995-07-15.
    summary_.flight_date = (year >= 80 ? "19" : "20") + TwoDigits(year) + "-" + TwoDigits(month) +
                           "-" + TwoDigits(day);
    // The three reads above succeeded, so at least six characters are there to remove.
    value.remove_prefix(6);
    if (value.starts_with(",")) {
      const std::string_view number = Trimmed(value.substr(1));
      // Accepts "2" as well as "02"; an empty number gives 0 and leaves flight_number as it was.
      const int n = Digits(number, std::min<size_t>(2, number.size()));
      if (n > 0) summary_.flight_number = n;
    }
    return;
  }
  for (const HeaderField& header : kHeaderFields) {
    if (header.code != code) continue;
    for (const std::string& seen : seen_codes_) {
      if (seen == code) return;
    }
    // Noted before the value is looked at, so a first record with an empty value still counts as
    // the one read.
    seen_codes_.push_back(code);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      summary_.*header.field = TextAsUtf8(Trimmed(line.substr(colon + 1)));
    return;
  }
}

void IgcReader::ReadFix(std::string_view line) {
  // Counted before the time is checked, so a B record with an unreadable time adds to fixes but to
  // nothing else.
  ++summary_.fixes;
  const int hours = Digits(line.substr(1), 2);
  const int minutes = Digits(line.substr(std::min<size_t>(3, line.size())), 2);
  const int seconds = Digits(line.substr(std::min<size_t>(5, line.size())), 2);
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59) return;
  const std::string time = TwoDigits(hours) + ":" + TwoDigits(minutes) + ":" + TwoDigits(seconds);
  if (summary_.first_fix.empty()) summary_.first_fix = time;
  summary_.last_fix = time;
  const int raw = hours * 3600 + minutes * 60 + seconds;
  // After 23:59:50 (86390), a fix at 00:00:10 (10) adds a day and is stored as 86410 seconds.
  if (last_raw_seconds_ && raw < *last_raw_seconds_) day_offset_ += 86400;
  last_raw_seconds_ = raw;
  // Comes after the summary's times are updated, so last_fix keeps moving when no more fixes are
  // stored.
  if (fixes_.size() >= max_fixes_) return;
  // B HHMMSS DDMMmmmN DDDMMmmmE V PPPPP GGGGG: the altitudes from the 26th character on.
  fixes_.push_back({day_offset_ + raw, Altitude(line, 25), Altitude(line, 30)});
}

}  // namespace quillet::app
