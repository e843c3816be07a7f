/*
 * Describes each flight file, decides where it goes and whether it is a copy, and lists it in the
 * index. For each file the caller runs Examine, saves the content unless the plan names a
 * duplicate, and then passes the plan to Record. Two maps tie the calls together: files_by_sha_
 * finds the files listed with some content, and sha_by_file_ tells which content a file was last
 * listed with. The constructor fills them from the index and Record extends them, so a later
 * Examine also sees the files of this run.
 */
#include "app/flights/flight_desk.h"

#include <algorithm>

#include "app/flights/content_digest.h"
#include "app/flights/igc_reader.h"
#include "app/flights/zipped_flights.h"

namespace quillet::app {

namespace {

// Only name is folded to lower case, and only its ASCII letters, so extension must be given in
// lower case: "A.IGC" matches ".igc".
bool HasExtension(const std::string& name, std::string_view extension) {
  if (name.size() < extension.size()) return false;
  for (size_t i = 0; i < extension.size(); ++i) {
    char c = name[name.size() - extension.size() + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

std::string AllOf(net::Stream& stream) {
  std::string bytes;
  char buffer[65536];
  stream.SetPosition(0);
  while (const size_t n = stream.Read(buffer, sizeof buffer))
    bytes.append(buffer, n);
  return bytes;
}

// A recorder code as a file name takes it: letters and digits, upper case.
std::string CodePart(std::string_view code) {
  // Any other character becomes "_", so "a/1" gives "A_1" and a recorder code cannot bring a path
  // separator into the name.
  std::string part;
  for (char c : code) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    part += (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_';
  }
  return part;
}

void PutFlightColumns(FlightRow& row, const IgcSummary& summary) {
  row[FlightColumn::kStatus] = summary.is_igc ? kSaved : kNotIgc;
  if (!summary.is_igc) return;
  row[FlightColumn::kLogger] = summary.logger;
  row[FlightColumn::kFlightDate] = summary.flight_date;
  row[FlightColumn::kPilot] = summary.pilot;
  row[FlightColumn::kCopilot] = summary.copilot;
  row[FlightColumn::kGliderType] = summary.glider_type;
  row[FlightColumn::kGliderId] = summary.glider_id;
  row[FlightColumn::kCompetitionId] = summary.competition_id;
  row[FlightColumn::kCompetitionClass] = summary.competition_class;
  row[FlightColumn::kFirstFix] = summary.first_fix;
  row[FlightColumn::kLastFix] = summary.last_fix;
  row[FlightColumn::kFixes] = std::to_string(summary.fixes);
}

std::string Formatted(const std::tm& parts, const char* format) {
  char text[64];
  // strftime returns 0 when the text does not fit, which makes this an empty string; LocalIsoTime
  // therefore checks the size before it inserts the colon.
  return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

}  // namespace

std::optional<std::string> IgcFileName(const IgcSummary& summary) {
  if (summary.flight_date.empty() || summary.logger.size() < 6) return std::nullopt;
  // The name has room for two digits, so 0 becomes 01 and 120 becomes 99. Date 2024-10-07, logger
  // "lxvabc" and flight 3 give "2024-10-07-LXV-ABC-03.IGC".
  const int number = std::clamp(summary.flight_number, 1, 99);
  return summary.flight_date + "-" + CodePart(summary.logger.substr(0, 3)) + "-" +
         CodePart(summary.logger.substr(3, 3)) + "-" + char('0' + number / 10) +
         char('0' + number % 10) + ".IGC";
}

std::string LocalIsoTime(std::time_t when) {
  std::tm parts{};
  localtime_r(&when, &parts);
  std::string text = Formatted(parts, "%Y-%m-%dT%H:%M:%S%z");
  // strftime writes the offset as +hhmm; ISO 8601 wants +hh:mm beside a full date-time.
  if (text.size() >= 5) text.insert(text.size() - 2, ":");
  return text;
}

std::string UtcIsoTime(std::time_t when) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  return Formatted(parts, "%Y-%m-%dT%H:%M:%SZ");
}

FlightDesk::FlightDesk(FlightFolder& folder, const FlightDeskSettings& settings)
    : folder_(folder), settings_(settings) {
  // Without an index both maps start empty, and Examine does not look for copies at all.
  if (!settings_.index) return;
  const std::unique_ptr<net::Stream> index = folder_.OpenFile(kFlightIndexName);
  if (!index) return;
  const std::string bytes = AllOf(*index);
  header_written_ = !bytes.empty();
  ends_in_line_end_ = bytes.empty() || bytes.back() == '\n';
  for (const FlightRow& row : ParseFlightIndex(bytes)) {
    const std::string& sha = row[FlightColumn::kSha256];
    // A duplicate's row names a file that was not written, so it must not count as a place where
    // the content can be found.
    if (row[FlightColumn::kStatus] == kDuplicate || sha.empty()) continue;
    files_by_sha_[sha].push_back(row[FlightColumn::kFile]);
    // Rows come oldest first, so for a name listed twice the later content wins here, while
    // files_by_sha_ keeps the name under both.
    sha_by_file_[row[FlightColumn::kFile]] = sha;
  }
}

FlightPlan FlightDesk::Examine(const std::string& name, net::Stream& content,
                               const FlightArrival& arrival) {
  FlightPlan plan;
  FlightRow& row = plan.rows.emplace_back();
  const bool igc = HasExtension(name, ".igc");
  IgcReader reader;
  Sha256 digest;
  int64_t bytes = 0;
  char buffer[65536];
  content.SetPosition(0);
  // One pass feeds both the digest and the reader, whatever the size of the file, without holding
  // it in memory.
  while (const size_t n = content.Read(buffer, sizeof buffer)) {
    bytes += int64_t(n);
    digest.Update(std::string_view(buffer, n));
    if (igc) reader.Feed(std::string_view(buffer, n));
  }
  row[FlightColumn::kReceived] = LocalIsoTime(arrival.received);
  row[FlightColumn::kSha256] = digest.HexDigest();
  row[FlightColumn::kBytes] = std::to_string(bytes);
  row[FlightColumn::kSender] = arrival.sender;
  row[FlightColumn::kSubject] = arrival.subject;
  if (arrival.message_time) row[FlightColumn::kMessageDate] = UtcIsoTime(*arrival.message_time);
  row[FlightColumn::kStatus] = kSaved;
  const IgcSummary summary = igc ? reader.Finish() : IgcSummary();
  if (igc) PutFlightColumns(row, summary);
  // PlaceFor may fall back on the message date in row, so that column has to be filled before this
  // call.
  plan.name = PlaceFor(name, row, igc && summary.is_igc, summary);

  const std::string sha = row[FlightColumn::kSha256];
  // Under a rule other than kSkip the row still names the first copy, but keeps its status, and
  // the file is saved as usual.
  if (const std::optional<std::string> first = settings_.index ? FirstCopy(sha) : std::nullopt) {
    row[FlightColumn::kDuplicateOf] = *first;
    if (settings_.duplicates == DuplicateRule::kSkip) {
      row[FlightColumn::kStatus] = kDuplicate;
      plan.duplicate_of = *first;
      return plan;
    }
  }
  if (!HasExtension(name, ".zip")) return plan;
  // This has to be a copy: push_back below may reallocate plan.rows and leave the reference row
  // dangling.
  const FlightRow mail = row;
  for (ZippedFlight& flight : ReadZippedFlights(content)) {
    FlightRow inner;
    for (FlightColumn column : {FlightColumn::kReceived, FlightColumn::kSender,
                                FlightColumn::kSubject, FlightColumn::kMessageDate})
      inner[column] = mail[column];
    inner[FlightColumn::kSha256] = flight.sha256;
    inner[FlightColumn::kBytes] = std::to_string(flight.bytes);
    PutFlightColumns(inner, flight.summary);
    // Taken from the list without a look at the disk, unlike FirstCopy: it only fills a column and
    // leaves no file unwritten.
    if (const auto listed = files_by_sha_.find(flight.sha256); listed != files_by_sha_.end())
      inner[FlightColumn::kDuplicateOf] = listed->second.front();
    plan.rows.push_back(std::move(inner));
    plan.inner_names.push_back(std::move(flight.name));
  }
  return plan;
}

std::vector<std::string> FlightDesk::Record(FlightPlan& plan, const std::string& saved_name,
                                            bool write) {
  // A duplicate has no saved file, so its row shows the place it would have had.
  plan.rows[0][FlightColumn::kFile] = plan.duplicate_of ? plan.name : saved_name;
  // Row 0 is the file itself, hence i - 1: the first flight "1.igc" in "a.zip" is listed as
  // "a.zip:1.igc". A skipped duplicate has no such rows, as Examine returns before it reads the
  // zip.
  for (size_t i = 1; i < plan.rows.size(); ++i)
    plan.rows[i][FlightColumn::kFile] = saved_name + ":" + plan.inner_names[i - 1];
  std::vector<std::string> lines;
  std::string text;
  for (const FlightRow& row : plan.rows) {
    lines.push_back(CsvLine(row));
    text += lines.back();
  }
  if (write && settings_.index) {
    // A row that a crash cut short ends here, so that it spoils no other.
    if (!ends_in_line_end_) text = "\r\n" + text;
    // Header and leading line break never meet, since an empty or absent index counts as ending in
    // a line end.
    if (!header_written_) text = FlightIndexHeader() + text;
    folder_.Append(kFlightIndexName, text);
    header_written_ = true;
    ends_in_line_end_ = true;
  }
  // This happens even when write is false, so copies within one run are still found.
  for (const FlightRow& row : plan.rows) {
    if (row[FlightColumn::kStatus] == kDuplicate) continue;
    files_by_sha_[row[FlightColumn::kSha256]].push_back(row[FlightColumn::kFile]);
    sha_by_file_[row[FlightColumn::kFile]] = row[FlightColumn::kSha256];
    recorded_.insert(row[FlightColumn::kFile]);
  }
  return lines;
}

std::optional<std::string> FlightDesk::FirstCopy(const std::string& sha) {
  const auto files = files_by_sha_.find(sha);
  if (files == files_by_sha_.end()) return std::nullopt;
  for (const std::string& file : files->second) {
    if (StillThere(file, sha)) return file;
  }
  return std::nullopt;
}

bool FlightDesk::StillThere(const std::string& file, const std::string& sha) {
  // What this desk recorded is checked from memory. If a name was saved with content A and later
  // with B, the map holds B, and the name no longer counts as a copy of A.
  if (recorded_.count(file) != 0) return sha_by_file_[file] == sha;
  // Inside a zip: the zip with the content it was listed with.
  const std::string archive = file.substr(0, file.find(':'));
  // For "a.zip:1.igc" sha belongs to the inner flight, so the zip is checked against the digest of
  // its own row; without such a row it does not count. For a plain file archive equals file, and
  // the listed content must be sha itself.
  const auto listed = sha_by_file_.find(archive);
  if (listed == sha_by_file_.end() || (archive == file && listed->second != sha)) return false;
  try {
    const std::unique_ptr<net::Stream> stream = folder_.OpenFile(archive);
    if (!stream) return false;
    Sha256 digest;
    char buffer[65536];
    while (const size_t n = stream->Read(buffer, sizeof buffer))
      digest.Update(std::string_view(buffer, n));
    return digest.HexDigest() == listed->second;
  } catch (const net::Error&) {
    return false;  // what cannot be read is no copy to rely on
  }
}

std::string FlightDesk::PlaceFor(const std::string& name, const FlightRow& row, bool is_igc,
                                 const IgcSummary& summary) const {
  std::string place = name;
  // An IGC file without a date or a full recorder code keeps its plain name.
  if (settings_.naming == FlightNaming::kIgc && is_igc) place = IgcFileName(summary).value_or(name);
  if (settings_.folders == FlightFolders::kFlat) return place;
  std::string day = is_igc ? summary.flight_date : "";
  // The first ten characters of "2024-10-07T16:02:10Z" are the day, in UTC. With no date from
  // either source the file goes straight into the attachment folder.
  if (day.empty()) day = row[FlightColumn::kMessageDate].substr(0, 10);
  return day.empty() ? place : day + "/" + place;
}

}  // namespace quillet::app
