/*
 * Runs FlightDesk as a mail cycle would and checks both the saved files and the index,
 * flights.csv. Examine turns an attachment into a plan with a name, index rows and perhaps the
 * file it duplicates; FlightFolder then writes the bytes, and Record adds the rows to the index.
 * That order matters, since Record needs the name under which the file was saved. Several tests
 * build a second desk on the same folder, which can know earlier flights only from the index on
 * disk.
 */
#include "app/flights/flight_desk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "app/flights/zipped_flights.h"
#include "tests/support/file_contents.h"
#include "tests/support/test_folder.h"
#include "tests/support/zip_archive.h"

namespace quillet::test {
namespace {

using app::FlightColumn;
using app::FlightDesk;
using app::FlightDeskSettings;
using app::FlightPlan;

namespace fs = std::filesystem;

// The path comes from the build; the sample test skips itself if no such directory exists.
const fs::path kSamples = QUILLET_IGC_SAMPLES;

net::MemoryStream StreamOf(const std::string& bytes) {
  net::MemoryStream stream;
  stream.WriteBuffer(bytes.data(), bytes.size());
  return stream;
}

// A minimal IGC flight: logger XSX004, date 07-10-24 as day, month and year, a pilot, and one fix
// at 06:26:47. Tests file these same bytes under several names to provoke duplicates.
const std::string kFlight = "AXSX004\r\nHFDTE071024\r\nHFPLTPILOT:Stefan Walter\r\nB062647\r\n";

class FlightDeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Received times are local: a fixed zone makes them known.
    setenv("TZ", "UTC-02:00", 1);
    // The C library need not notice a changed TZ until tzset runs. POSIX signs are reversed, so
    // "UTC-02:00" lies two hours ahead of UTC, and 18:02:10 UTC is listed as 20:02:10+02:00.
    tzset();
    dir_ = test::FreshTestFolder("flight_desk_");
    folder_ = std::make_unique<app::FlightFolder>(dir_.string());
  }
  void TearDown() override {
    folder_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // Examine, then save as the cycle does (unless a duplicate), then Record.
  FlightPlan File(FlightDesk& desk, const std::string& name, const std::string& bytes) {
    net::MemoryStream content = StreamOf(bytes);
    FlightPlan plan = desk.Examine(name, content, arrival_);
    std::string saved;
    // A duplicate is not written, so the saved name stays empty; otherwise Record gets the name
    // that Save returned, not the planned one.
    if (!plan.duplicate_of) saved = folder_->Save(plan.name, content, std::nullopt).name;
    desk.Record(plan, saved, true);
    return plan;
  }
  std::string Index() const { return ReadFile(dir_ / "flights.csv"); }

  fs::path dir_;
  std::unique_ptr<app::FlightFolder> folder_;
  // 2024-10-07 16:55:03 UTC, received 18:02:10 UTC.
  app::FlightArrival arrival_{"Stefan <stefan@example.org>", "Flug, \"heute\"", 1728320103,
                              1728324130};
};

TEST_F(FlightDeskTest, ASampleFlightGetsItsRowExactly) {
  if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no IGC samples at " << kSamples;
  FlightDesk desk(*folder_, FlightDeskSettings());
  File(desk, "20241007TZN.igc", ReadFile(kSamples / "20241007TZN.igc"));
  // The row is compared as raw text to pin the CSV format. The subject holds a comma and quotes,
  // so it is wrapped in quotes and its own are doubled. The received time is local with its
  // offset, the message date is UTC with a Z, and rows end in CRLF.
  EXPECT_EQ(Index(),
            "received,file,status,duplicate_of,sha256,bytes,sender,subject,message_date,logger,"
            "flight_date,pilot,copilot,glider_type,glider_id,competition_id,competition_class,"
            "first_fix,last_fix,fixes\r\n"
            "2024-10-07T20:02:10+02:00,20241007TZN.igc,saved,,"
            "8449a9713ab070434ed0121c262b5dacf847b9de9d91aa6ad0277721976f9422,7894,"
            "Stefan <stefan@example.org>,\"Flug, \"\"heute\"\"\",2024-10-07T16:55:03Z,"
            "XSX004 SKYTRAXX,2024-10-07,Stefan Walter,,,,,,06:26:47,06:30:05,199\r\n");
  EXPECT_EQ(ReadFile(dir_ / "20241007TZN.igc"), ReadFile(kSamples / "20241007TZN.igc"));
}

TEST_F(FlightDeskTest, AnotherTypeOrNoIgcFileGetsTheMailColumnsOnly) {
  FlightDesk desk(*folder_, FlightDeskSettings());
  File(desk, "flight.lxn", "LXN binary");
  // The extension promises a flight but the content does not parse as one, despite a line that
  // starts with B. It is still saved unchanged, and only its status differs from that of the .lxn
  // file.
  File(desk, "notes.igc", "this is no flight\r\nB123456\r\n");
  const std::vector<app::FlightRow> rows = app::ParseFlightIndex(Index());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][FlightColumn::kStatus], "saved");
  EXPECT_EQ(rows[1][FlightColumn::kStatus], "not igc");
  for (const app::FlightRow& row : rows) {
    EXPECT_EQ(row[FlightColumn::kSender], "Stefan <stefan@example.org>");
    EXPECT_EQ(row[FlightColumn::kLogger], "");
    EXPECT_EQ(row[FlightColumn::kFixes], "");
  }
  EXPECT_EQ(ReadFile(dir_ / "notes.igc"), "this is no flight\r\nB123456\r\n");
}

TEST_F(FlightDeskTest, ASecondCopyIsNotWrittenWhileTheFirstIsStillThere) {
  {
    // The inner block ends this desk, so the next one has to learn about a.igc from flights.csv.
    FlightDesk desk(*folder_, FlightDeskSettings());
    File(desk, "a.igc", kFlight);
    const FlightPlan again = File(desk, "b.igc", kFlight);
    EXPECT_EQ(again.duplicate_of, "a.igc");
  }
  EXPECT_FALSE(fs::exists(dir_ / "b.igc"));
  // Known from the index in a later session too.
  FlightDesk later(*folder_, FlightDeskSettings());
  EXPECT_EQ(File(later, "c.igc", kFlight).duplicate_of, "a.igc");
  // The first copy gone or changed: this one is all there is, so it is saved.
  test::WriteFile(dir_ / "a.igc", "changed");
  EXPECT_FALSE(File(later, "d.igc", kFlight).duplicate_of);
  EXPECT_EQ(ReadFile(dir_ / "d.igc"), kFlight);

  const std::vector<app::FlightRow> rows = app::ParseFlightIndex(Index());
  // The rows are a, b, c and d in filing order. The two duplicates are listed although no file was
  // written for them, and their rows still carry the flight's data, such as the pilot.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1][FlightColumn::kFile], "b.igc");
  EXPECT_EQ(rows[1][FlightColumn::kStatus], "duplicate");
  EXPECT_EQ(rows[1][FlightColumn::kDuplicateOf], "a.igc");
  EXPECT_EQ(rows[1][FlightColumn::kPilot], "Stefan Walter");
  EXPECT_EQ(rows[3][FlightColumn::kStatus], "saved");

  FlightDeskSettings keep;
  // With kKeep the copy is written and counts as saved, but its row still names the earlier one.
  // That is d.igc, because a.igc was changed and b.igc and c.igc were never written.
  keep.duplicates = app::DuplicateRule::kKeep;
  FlightDesk keeping(*folder_, keep);
  const FlightPlan kept = File(keeping, "e.igc", kFlight);
  EXPECT_FALSE(kept.duplicate_of);
  EXPECT_EQ(kept.rows[0][FlightColumn::kStatus], "saved");
  EXPECT_EQ(kept.rows[0][FlightColumn::kDuplicateOf], "d.igc");
  EXPECT_EQ(ReadFile(dir_ / "e.igc"), kFlight);
}

TEST_F(FlightDeskTest, ARowCutShortByACrashSpoilsNoOtherAndTheHeaderComesOnce) {
  {
    FlightDesk desk(*folder_, FlightDeskSettings());
    File(desk, "a.igc", kFlight);
  }
  // What a power cut mid-append leaves: part of a row, a quote still open.
  std::ofstream(dir_ / "flights.csv", std::ios::app | std::ios::binary) << "2024-10-07,\"cut";
  {
    FlightDesk desk(*folder_, FlightDeskSettings());
    File(desk, "b.lxn", "other");
  }
  const std::string index = Index();
  // The header stands at the very start and is not found again from position 1 on, so reopening an
  // index with content adds no second one.
  EXPECT_EQ(index.find("received,file"), 0u);
  EXPECT_EQ(index.find("received,file", 1), std::string::npos);
  const std::vector<app::FlightRow> rows = app::ParseFlightIndex(index);
  // The torn row is dropped and b.lxn gets a row of its own. Had the new row simply been appended,
  // the open quote would have swallowed it.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][FlightColumn::kFile], "a.igc");
  EXPECT_EQ(rows[1][FlightColumn::kFile], "b.lxn");
}

TEST_F(FlightDeskTest, WithoutTheIndexNothingIsListedAndNothingSkipped) {
  FlightDeskSettings off;
  off.index = false;
  FlightDesk desk(*folder_, off);
  File(desk, "a.igc", kFlight);
  // Duplicates are found through the index, so without it the same bytes are saved twice.
  EXPECT_FALSE(File(desk, "b.igc", kFlight).duplicate_of);
  EXPECT_FALSE(fs::exists(dir_ / "flights.csv"));
  EXPECT_TRUE(fs::exists(dir_ / "b.igc"));
}

TEST_F(FlightDeskTest, EachIgcInsideAZipGetsARowAndNoPathFromTheArchive) {
  const std::string other = "ALXV6M7FLIGHT:1\nHFDTE150717\nHFPLTPILOT:Florian Graf\nB101826\n";
  // The entries try parent paths, backslash separators, a colon, an upper-case extension, a file
  // of another type and an .igc that is no flight.
  const std::string zip = test::ZipOf({{"../../etc/flight.igc", kFlight},
                                 {"readme.txt", "not a flight"},
                                 {"sub\\dir\\two:x.IGC", other},
                                 {"fake.igc", "garbage"}});
  FlightDesk desk(*folder_, FlightDeskSettings());
  File(desk, "a.igc", kFlight);
  const FlightPlan plan = File(desk, "flights.zip", zip);
  EXPECT_EQ(ReadFile(dir_ / "flights.zip"), zip);  // saved as received
  // One row for the zip itself and one for each of the three .igc entries; readme.txt gets none.
  // Entry names lose their folders, and the colon in "two:x.IGC" becomes an underscore, while a
  // colon joins the zip's name to the entry's.
  ASSERT_EQ(plan.rows.size(), 4u);
  EXPECT_EQ(plan.rows[0][FlightColumn::kFile], "flights.zip");
  EXPECT_EQ(plan.rows[0][FlightColumn::kPilot], "");
  EXPECT_EQ(plan.rows[1][FlightColumn::kFile], "flights.zip:flight.igc");
  EXPECT_EQ(plan.rows[1][FlightColumn::kPilot], "Stefan Walter");
  EXPECT_EQ(plan.rows[1][FlightColumn::kDuplicateOf], "a.igc");  // saved anyway, in the zip
  EXPECT_EQ(plan.rows[1][FlightColumn::kSubject], arrival_.subject);
  EXPECT_EQ(plan.rows[2][FlightColumn::kFile], "flights.zip:two_x.IGC");
  // The logger is the first line without its leading A record letter.
  EXPECT_EQ(plan.rows[2][FlightColumn::kLogger], "LXV6M7FLIGHT:1");
  EXPECT_EQ(plan.rows[2][FlightColumn::kBytes], std::to_string(other.size()));
  EXPECT_EQ(plan.rows[3][FlightColumn::kStatus], "not igc");
  // Only the count is compared: three directory entries mean that nothing was unpacked beside the
  // zip.
  EXPECT_EQ(std::set<std::string>({"a.igc", "flights.zip", "flights.csv"}).size(),
            size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())));
  // This is where "../../etc/flight.igc" would land if it were resolved from the test folder.
  EXPECT_FALSE(fs::exists(dir_.parent_path().parent_path() / "etc" / "flight.igc"));

  // The same zip again is a duplicate as a whole.
  EXPECT_EQ(File(desk, "again.zip", zip).duplicate_of, "flights.zip");
  // A zip that is none, or whose entry unpacks beyond the bound, is saved with its own row.
  EXPECT_EQ(File(desk, "broken.zip", "PK\x03\x04 not really").rows.size(), 1u);
  // One byte over the bound once unpacked, yet the repeated letter packs to under 1 MiB, so it is
  // the unpacked size that counts. The entry then gets no row, and the zip is still saved.
  const std::string bomb =
      test::ZipOf({{"bomb.igc", std::string(size_t(app::kMaxZippedFlightBytes) + 1, 'B')}});
  EXPECT_LT(bomb.size(), 1u << 20);
  EXPECT_EQ(File(desk, "bomb.zip", bomb).rows.size(), 1u);
}

TEST_F(FlightDeskTest, NamingAndFoldersPlaceTheFlight) {
  FlightDeskSettings settings;
  settings.naming = app::FlightNaming::kIgc;
  settings.folders = app::FlightFolders::kDate;
  FlightDesk desk(*folder_, settings);
  // Logger XSX004 splits into maker XSX and serial 004. The content gives no flight number, and
  // the name ends in 01.
  EXPECT_EQ(File(desk, "mine.igc", kFlight).name, "2024-10-07/2024-10-07-XSX-004-01.IGC");
  EXPECT_EQ(ReadFile(dir_ / "2024-10-07" / "2024-10-07-XSX-004-01.IGC"), kFlight);
  // No flight date, or no IGC file: the original name, by the message's date (UTC).
  arrival_.message_time = 1728345600;  // 2024-10-08 00:00:00 UTC
  EXPECT_EQ(File(desk, "undated.igc", "AXSX004\nB062647\n").name, "2024-10-08/undated.igc");
  EXPECT_EQ(File(desk, "f.lxn", "lxn").name, "2024-10-08/f.lxn");
  // With neither a flight date nor a message date there is no date folder; the time of receipt
  // does not stand in.
  arrival_.message_time.reset();
  EXPECT_EQ(File(desk, "g.lxn", "lxn 2").name, "g.lxn");
  app::IgcSummary summary;
  summary.is_igc = true;
  summary.logger = "LXV6M7FLIGHT:3";
  summary.flight_date = "2017-07-15";
  // The name takes its number from this field, giving 02, and not from the "FLIGHT:3" in the
  // logger text.
  summary.flight_number = 2;
  EXPECT_EQ(app::IgcFileName(summary), "2017-07-15-LXV-6M7-02.IGC");
  // Two letters cannot fill both the maker and the serial part, so no name is returned.
  summary.logger = "LX";
  summary.flight_number = 0;
  EXPECT_FALSE(app::IgcFileName(summary));
}

}  // namespace
}  // namespace quillet::test
