/*
 * Checks IgcReader on sample files, on short flights written in the tests and on generated bytes,
 * comparing the summary it returns with expected values. The order is the same throughout: Feed
 * once or more, then Finish for the summary, then Fixes where the single fixes matter. Read wraps
 * that order for input held in one string, while the sample and size tests drive the reader
 * themselves to control the pieces. The barogram test hands the fixes on to BarogramOf.
 */
#include "app/flights/igc_reader.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/flights/barogram.h"
#include "tests/support/file_contents.h"

namespace quillet::test {
namespace {

using app::IgcReader;
using app::IgcSummary;

namespace fs = std::filesystem;

const fs::path kSamples = QUILLET_IGC_SAMPLES;

// The reader's argument limits how many fixes it keeps, not how many it counts: without a vector
// the limit is 0, yet the summary still has the number of B records. A given vector is replaced,
// not added to, so one can serve several calls.
IgcSummary Read(const std::string& bytes, std::vector<app::IgcFix>* fixes = nullptr) {
  IgcReader reader(fixes ? 100000 : 0);
  reader.Feed(bytes);
  IgcSummary summary = reader.Finish();
  if (fixes) *fixes = reader.Fixes();
  return summary;
}

// An empty string expects the summary's field to be empty too. last_fix is the time in the last
// record, not the latest time of day, so it can be earlier than first_fix: 22:43:17 to 04:43:01
// for a flight past midnight.
struct Sample {
  const char* file;
  const char* logger;
  const char* flight_date;
  const char* pilot;
  const char* copilot;
  const char* glider_type;
  const char* glider_id;
  const char* competition_id;
  const char* competition_class;
  const char* first_fix;
  const char* last_fix;
  int64_t fixes;
};

// Read off the files by hand: the A record, the first header of each code from a source
// F, O or P, the first and last B record.
const Sample kSampleFiles[] = {
    {"0038.igc", "XCTce4ccf225152d362", "2023-10-10", "Алексей Можин", "", "SKYWALK Chili 4", "",
     "", "", "11:50:37", "11:59:48", 552},
    {"0074.igc", "XFLXCglobe FlyMe for Android v4", "2023-10-01", "", "", "", "", "", "",
     "09:52:11", "10:20:20", 958},
    {"0186.igc", "XLKOSI", "2023-10-07", "OSKY", "", "IKUMA 2 P 22", "IKUMA 2 P 22", "WH", "CLUB",
     "11:45:09", "13:03:25", 4677},
    {"0210.igc", "XCT96fb3dbbf9e0575d", "2023-10-06", "彭玉江", "", "GIN GLIDERS Bolero 6", "", "",
     "FAI-3", "05:45:19", "05:48:05", 166},
    {"1G_77fv6m71.igc", "LXV6M7FLIGHT:1", "2017-07-15", "Florian Graf", "", "ASW 19", "D-2019",
     "1G", "Club", "10:18:26", "14:39:10", 4047},
    {"2003-05-31-0261-0.igc", "XXXXXX", "2003-05-31", "Philippe Barnier", "", "", "", "", "",
     "07:47:16", "17:13:16", 1699},
    {"2008-07-28-XPG-KVE-02.igc", "XPG GPSMAP 76S Software Version 4.00 - 2239231138", "2008-07-28",
     "Karel Vejchodský", "", "GRADIENT Avax XC 2", "", "", "FAI-3 (PG)", "09:22:45", "16:53:01",
     5253},
    {"2008-09-05-CGP-XAGC-01-ebessos.igc", "BRA00565", "2008-09-05", "CARAVITIS ALEX", "",
     "PRO-DESIGN JALPA", "not set", "", "", "10:56:40", "14:13:56", 3914},
    {"2016-11-08-xcs-aaa-02.igc", "XCSAAA", "2016-11-08", "ARNE MARTIN GUETTLER", "", "DUO DISCUS",
     "DUO", "", "", "22:43:17", "04:43:01", 6752},
    {"20241007TZN.igc", "XSX004 SKYTRAXX", "2024-10-07", "Stefan Walter", "", "", "", "", "",
     "06:26:47", "06:30:05", 199},
    {"Kz9PYR1v.igc", "CSS00001210615", "2015-06-21", "Sebastien Celles", "", "ASW28", "F-CGNJ",
     "F19", "Standard", "13:01:10", "14:31:14", 5338},
    {"PING.IGC", "FLAAC9", "2014-06-28", "ADAC LRG", "", "Hubschrauber", "D-HRAC", "", "",
     "15:41:48", "08:48:55", 953},
};

TEST(IgcReaderTest, ReadsEverySampleAsItsHeadersSay) {
  if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no IGC samples at " << kSamples;
  for (const Sample& sample : kSampleFiles) {
    SCOPED_TRACE(sample.file);
    const std::string bytes = ReadFile(kSamples / sample.file);
    ASSERT_FALSE(bytes.empty());
    // In small pieces too: a line split between two reads is one line.
    for (size_t piece : {size_t(7), bytes.size()}) {
      // A new reader for each piece size, so the second pass does not add to the counts of the
      // first. At 7 bytes a piece, a B record of 35 characters is spread over at least five calls.
      IgcReader reader;
      for (size_t at = 0; at < bytes.size(); at += piece)
        reader.Feed(std::string_view(bytes).substr(at, piece));
      const IgcSummary s = reader.Finish();
      EXPECT_TRUE(s.is_igc);
      EXPECT_EQ(s.logger, sample.logger);
      EXPECT_EQ(s.flight_date, sample.flight_date);
      EXPECT_EQ(s.pilot, sample.pilot);
      EXPECT_EQ(s.copilot, sample.copilot);
      EXPECT_EQ(s.glider_type, sample.glider_type);
      EXPECT_EQ(s.glider_id, sample.glider_id);
      EXPECT_EQ(s.competition_id, sample.competition_id);
      EXPECT_EQ(s.competition_class, sample.competition_class);
      EXPECT_EQ(s.first_fix, sample.first_fix);
      EXPECT_EQ(s.last_fix, sample.last_fix);
      EXPECT_EQ(s.fixes, sample.fixes);
    }
    // The reader only reads.
    EXPECT_EQ(ReadFile(kSamples / sample.file), bytes);
  }
}

// A small well-formed flight, changed one way per case.
const std::string kFixA = "B1101355206343N00006198WA0058700558\r\n";
// One minute after kFixA; the two give Expect its default times. Each is 35 characters and CR LF,
// 37 bytes.
const std::string kFixB = "B1102355206400N00006300WA0060000571\r\n";

struct ToleranceCase {
  const char* name;
  std::string file;
  IgcSummary expected;
};

// Fills just the fields the tolerance test compares. With no fixes, is_igc is false and both times
// stay empty whatever the defaults say. A case with a single fix has to pass 11:01:35 as the last
// time too, because the default is kFixB's.
IgcSummary Expect(std::string logger, std::string date, std::string pilot, int64_t fixes,
                  std::string first = "11:01:35", std::string last = "11:02:35") {
  IgcSummary s;
  s.is_igc = fixes > 0;
  s.logger = std::move(logger);
  s.flight_date = std::move(date);
  s.pilot = std::move(pilot);
  s.fixes = fixes;
  s.first_fix = fixes > 0 ? first : "";
  s.last_fix = fixes > 0 ? last : "";
  return s;
}

TEST(IgcReaderTest, ToleratesWhatRealFilesDo) {
  // Dates are day, month, year: 010203 is 2003-02-01, while 991399 has no valid day or month. In
  // the truncated case three B lines make three fixes, but only the first has all six time digits,
  // so it gives both times. The byte-order mark is a literal of its own because a hex escape takes
  // in every hex digit after it, and the A of AXXX001 is one.
  const ToleranceCase cases[] = {
      {"CR LF", "AXXX001\r\nHFDTE150717\r\nHFPLTPILOT:Anna\r\n" + kFixA + kFixB,
       Expect("XXX001", "2017-07-15", "Anna", 2)},
      {"LF only, no last line end",
       "AXXX001\nHFDTE150717\nHFPLTPILOT:Anna\nB1101355206343\nB1102355",
       Expect("XXX001", "2017-07-15", "Anna", 2)},
      {"lower-case records and codes", "axxx001\nhfdte150717\nhfpltpilot:Anna\nb110135\n",
       Expect("xxx001", "2017-07-15", "Anna", 1, "11:01:35", "11:01:35")},
      {"HFDTEDATE form", "AXXX001\nHFDTEDATE:010203,02\nB110135\n",
       Expect("XXX001", "2003-02-01", "", 1, "11:01:35", "11:01:35")},
      {"year 99 is 1999", "AXXX001\nHFDTE311299\nB110135\n",
       Expect("XXX001", "1999-12-31", "", 1, "11:01:35", "11:01:35")},
      {"first date wins", "AXXX001\nHFDTE010203\nHFDTE020203\nB110135\n",
       Expect("XXX001", "2003-02-01", "", 1, "11:01:35", "11:01:35")},
      {"an unreadable date is no date", "AXXX001\nHFDTE991399\nB110135\n",
       Expect("XXX001", "", "", 1, "11:01:35", "11:01:35")},
      {"missing headers", "AXXX001\n" + kFixA, Expect("XXX001", "", "", 1, "11:01:35", "11:01:35")},
      {"empty pilot, then another: the first counts",
       "AXXX001\nHFPLTPILOT:  \nHPPLTPILOT:Bob\n" + kFixA,
       Expect("XXX001", "", "", 1, "11:01:35", "11:01:35")},
      {"pilot only from the pilot (P)", "AXXX001\nHPPLTPILOT:Bob\n" + kFixA,
       Expect("XXX001", "", "Bob", 1, "11:01:35", "11:01:35")},
      {"source S does not count", "AXXX001\nHSPLTPILOT:Eve\nHFPLTPILOT:Bob\n" + kFixA,
       Expect("XXX001", "", "Bob", 1, "11:01:35", "11:01:35")},
      {"8-bit name read as Latin-1", "AXXX001\nHFPLTPILOT:J\xF6rg M\xFCller\n" + kFixA,
       Expect("XXX001", "", "Jörg Müller", 1, "11:01:35", "11:01:35")},
      {"UTF-8 name kept", "AXXX001\nHFPLTPILOT:Jörg\n" + kFixA,
       Expect("XXX001", "", "Jörg", 1, "11:01:35", "11:01:35")},
      {"value with a colon and underscore", "AXXX001\nHFPLTPILOT: A_B: C \n" + kFixA,
       Expect("XXX001", "", "A_B: C", 1, "11:01:35", "11:01:35")},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "AXXX001\n" +
           kFixA,
       Expect("XXX001", "", "", 1, "11:01:35", "11:01:35")},
      {"across midnight", "AXXX001\nB235959\nB000001\n",
       Expect("XXX001", "", "", 2, "23:59:59", "00:00:01")},
      {"truncated B records count, times only when whole", "AXXX001\nB110135\nB11\nB\n",
       Expect("XXX001", "", "", 3, "11:01:35", "11:01:35")},
      {"no B record: not igc", "AXXX001\nHFDTE150717\n", Expect("XXX001", "2017-07-15", "", 0)},
      {"no A record first: not igc", "HFDTE150717\nAXXX001\n" + kFixA, Expect("", "", "", 0)},
      {"empty file", "", Expect("", "", "", 0)},
  };
  for (const ToleranceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const IgcSummary s = Read(c.file);
    EXPECT_EQ(s.is_igc, c.expected.is_igc);
    EXPECT_EQ(s.logger, c.expected.logger);
    EXPECT_EQ(s.flight_date, c.expected.flight_date);
    EXPECT_EQ(s.pilot, c.expected.pilot);
    EXPECT_EQ(s.fixes, c.expected.fixes);
    EXPECT_EQ(s.first_fix, c.expected.first_fix);
    EXPECT_EQ(s.last_fix, c.expected.last_fix);
  }
}

TEST(IgcReaderTest, ReadsEveryHeaderCodeAndTheFlightNumber) {
  const IgcSummary s = Read(
      "ALXV6M7FLIGHT:3\nHFDTEDATE:150717,02\nHFPLTPILOTINCHARGE:Anna\nHFCM2CREW2:Ben\n"
      "HFGTYGLIDERTYPE:DUO DISCUS\nHFGIDGLIDERID:D-1234\nHFCIDCOMPETITIONID:XY\n"
      "HFCCLCOMPETITIONCLASS:Two-seater\n" +
      kFixA);
  EXPECT_EQ(s.copilot, "Ben");
  EXPECT_EQ(s.glider_type, "DUO DISCUS");
  EXPECT_EQ(s.glider_id, "D-1234");
  EXPECT_EQ(s.competition_id, "XY");
  EXPECT_EQ(s.competition_class, "Two-seater");
  EXPECT_EQ(s.flight_number, 2);  // the date header's before the A record's
  // With no ",02" in the date header the 3 from the A record's FLIGHT:3 is used; with a number in
  // neither place the result is 0.
  EXPECT_EQ(Read("ALXV6M7FLIGHT:3\nHFDTE150717\n" + kFixA).flight_number, 3);
  EXPECT_EQ(Read("AXXX001\nHFDTE150717\n" + kFixA).flight_number, 0);
}

TEST(IgcReaderTest, FixesKeepTheirAltitudesAndCountOnAcrossMidnight) {
  std::vector<app::IgcFix> fixes;
  // Seconds count from midnight of the first day: 23:59:59 is 23 * 3600 + 59 * 60 + 59 = 86399,
  // and 00:00:01, earlier than the fix before it, gets 86400 added and becomes 86401. A minus sign
  // takes one of the altitude's five characters, so -0012 is -12.
  Read(
      "AXXX001\nB2359595206343N00006198WA0058700558\nB0000015206343N00006198WA-001200559\n"
      "B000002\n",
      &fixes);
  ASSERT_EQ(fixes.size(), 3u);
  EXPECT_EQ(fixes[0].seconds, 86399);
  EXPECT_EQ(fixes[0].pressure_altitude, 587);
  EXPECT_EQ(fixes[0].gnss_altitude, 558);
  EXPECT_EQ(fixes[1].seconds, 86401);
  EXPECT_EQ(fixes[1].pressure_altitude, -12);
  EXPECT_EQ(fixes[2].seconds, 86402);
  EXPECT_FALSE(fixes[2].pressure_altitude);
  EXPECT_FALSE(fixes[2].gnss_altitude);
}

TEST(BarogramTest, PressureAltitudeUnlessTheRecorderHadNoSensor) {
  std::vector<app::IgcFix> fixes;
  Read(
      "AXXX001\nB1101355206343N00006198WA0058700558\nB110136\n"
      "B1101375206343N00006198WAXXXXX00560\n",
      &fixes);
  app::Barogram barogram = app::BarogramOf(fixes);
  EXPECT_TRUE(barogram.pressure);
  ASSERT_EQ(barogram.points.size(), 2u);  // the fix without altitudes is left out
  EXPECT_EQ(barogram.points[0].altitude, 587);
  EXPECT_EQ(barogram.points[1].altitude, 560);  // GNSS where pressure is missing

  // Zero in every pressure field counts as a recorder without a sensor, so the points take the
  // GNSS altitudes, 558 and 570.
  Read("AXXX001\nB1101355206343N00006198WA0000000558\nB1101365206343N00006198WA0000000570\n",
       &fixes);
  barogram = app::BarogramOf(fixes);
  EXPECT_FALSE(barogram.pressure);
  ASSERT_EQ(barogram.points.size(), 2u);
  EXPECT_EQ(barogram.points[1].altitude, 570);
}

TEST(IgcReaderTest, BinaryGarbageNamedIgcIsNoIgcFile) {
  std::string garbage;
  // 7919 is odd, so its multiples go through all 256 byte values before they repeat, line ends and
  // NUL included, and every run gets the same garbage. The largest product, 99999 * 7919, is about
  // 792 million and fits a 32-bit int.
  for (int i = 0; i < 100000; ++i)
    garbage += char((i * 7919) % 256);
  garbage[0] = 'P';  // whatever it is, it does not start with an A record
  EXPECT_FALSE(Read(garbage).is_igc);
  // An A at the start is not enough: no B record follows.
  garbage[0] = 'A';
  // Both cases have to go, since the reader takes lower-case records too and a garbage line
  // starting with b could count as a fix.
  for (char& c : garbage) {
    if (c == 'B' || c == 'b') c = 'x';
  }
  const IgcSummary s = Read(garbage);
  EXPECT_FALSE(s.is_igc);
  EXPECT_LE(s.logger.size(), 2 * IgcReader::kMaxLineBytes);  // cut, then widened to UTF-8
}

// The peak never goes down, so the difference between two calls is how far the code between them
// raised it. Linux gives it in kilobytes.
long MaxResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(IgcReaderTest, FiftyMegabytesInBoundedTimeAndMemory) {
  // Fed in pieces as they come off a disk, never held whole: the reader's own memory is
  // what shows in the process's peak.
  constexpr size_t kTarget = 50u << 20;
  const long before = MaxResidentKb();
  const auto start = std::chrono::steady_clock::now();
  // First many short records, where kept fixes could pile up, then a single B line without an end,
  // where the line buffer could. The line end in the first Feed lets that run of B's start a line
  // of its own.
  for (const bool one_line : {false, true}) {
    IgcReader reader(1000);
    reader.Feed("AXXX001\nHFDTE150717\n");
    std::string chunk;
    for (int i = 0; i < 1000; ++i)
      chunk += one_line ? std::string(kFixA.size(), 'B') : kFixA;
    size_t fed = 0;
    // A chunk is 1000 * 37 = 37000 bytes, and feeding stops with the first chunk that reaches
    // 52428800: 1417 chunks, so 1417000 fixes in the first round, of which at most 1000 are kept.
    while (fed < kTarget) {
      reader.Feed(chunk);
      fed += chunk.size();
    }
    const IgcSummary s = reader.Finish();
    EXPECT_EQ(s.fixes, one_line ? 1 : int64_t(fed / kFixA.size()));
    EXPECT_LE(reader.Fixes().size(), 1000u);
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_LT(seconds.count(), 60);
  // 20 MB is less than half of what one round feeds, so a reader that held its input whole would
  // go over it.
  EXPECT_LT(MaxResidentKb() - before, 20 * 1024);
}

}  // namespace
}  // namespace quillet::test
