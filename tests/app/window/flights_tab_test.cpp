// The Flights tab on Qt's offscreen platform, filled from a flights.csv that the flight desk
// wrote for real sample flights.
#include "app/window/flights_tab.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QImage>
#include <QTableWidget>
#include <QTest>

#include <filesystem>

#include "app/flights/flight_desk.h"
#include "app/window/barogram_view.h"
#include "tests/support/file_contents.h"
#include "tests/support/zip_archive.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

const fs::path kSamples = QUILLET_IGC_SAMPLES;

// Both tests start from the same four files, put through the desk and the folder in SetUp. The
// table later reads them back from disk, so the row numbers in the tests depend on the order of
// the file() calls.
class FlightsTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp and keeps the test body from running, but TearDown still runs,
    // with dir_ empty.
    if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no IGC samples at " << kSamples;
    dir_ = fs::temp_directory_path() / ("flights_tab_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    FlightFolder folder(dir_.string());
    FlightDesk desk(folder, FlightDeskSettings());
    const auto file = [&](const std::string& name, const std::string& bytes) {
      net::MemoryStream content;
      content.WriteBuffer(bytes.data(), bytes.size());
      // A duplicate is recorded with an empty saved name and never stored. Otherwise the name Save
      // returns is recorded, not the one planned.
      FlightPlan plan = desk.Examine(name, content, {"Anna <anna@club.example>", "flight", {}, 0});
      desk.Record(plan, plan.duplicate_of ? "" : folder.Save(plan.name, content, {}).name, true);
    };
    // The newest entry is shown first, so this file lands in row 4, notes.igc in row 3, again.igc
    // in row 2 and the zip in rows 1 and 0. again.igc has to follow this file, whose bytes it
    // repeats, to count as the duplicate.
    file("1G_77fv6m71.igc", test::ReadFile(kSamples / "1G_77fv6m71.igc"));
    file("notes.igc", "no flight in here");
    file("again.igc", test::ReadFile(kSamples / "1G_77fv6m71.igc"));
    file("day.zip", test::ZipOf({{"in/0210.igc", test::ReadFile(kSamples / "0210.igc")}}));
    tab_.resize(900, 400);
    tab_.show();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  QString Cell(int row, int column) const { return tab_.table->item(row, column)->text(); }

  fs::path dir_;
  QStringList opened_;
  // Declared after opened_, which its callback fills, so the list is built before the tab and
  // outlives it.
  FlightsTab tab_{[this](const QString& path) { opened_ << path; }};
};

TEST_F(FlightsTabTest, TheTableFillsFromTheIndexNewestFirstAndFilters) {
  tab_.ShowFolder(QString::fromStdString(dir_.string() + "/"));
  // Four files give five rows: the zip has one of its own and one for the flight inside it.
  // Stopping here on a mismatch also keeps Cell from dereferencing a null item.
  ASSERT_EQ(tab_.table->rowCount(), 5);
  EXPECT_EQ(Cell(0, 5), "day.zip:0210.igc");
  EXPECT_EQ(Cell(0, 0), "彭玉江");
  EXPECT_EQ(Cell(0, 4), "05:45:19–05:48:05");
  EXPECT_EQ(Cell(1, 5), "day.zip");
  EXPECT_EQ(Cell(2, 6), "duplicate of 1G_77fv6m71.igc");
  EXPECT_EQ(Cell(3, 6), "not igc");
  EXPECT_EQ(Cell(4, 0), "Florian Graf");
  EXPECT_EQ(Cell(4, 1), "1G");
  EXPECT_EQ(Cell(4, 2), "D-2019");
  EXPECT_EQ(Cell(4, 3), "2017-07-15");
  EXPECT_EQ(Cell(4, 6), "saved");
  EXPECT_NE(tab_.table->item(2, 0)->foreground(), tab_.table->item(4, 0)->foreground());
  EXPECT_NE(tab_.table->item(3, 0)->background(), tab_.table->item(4, 0)->background());

  // Index 2 is therefore the older date, 2017-07-15. Choosing it leaves the flight and its
  // duplicate, and the rows are numbered afresh: old row 2 becomes 0 and old row 4 becomes 1.
  ASSERT_EQ(tab_.cbDate->count(), 3);  // all, then the dates newest first
  EXPECT_EQ(tab_.cbDate->itemText(1), "2023-10-06");
  tab_.cbDate->setCurrentIndex(2);
  ASSERT_EQ(tab_.table->rowCount(), 2);
  EXPECT_EQ(Cell(0, 6), "duplicate of 1G_77fv6m71.igc");
  EXPECT_EQ(Cell(1, 5), "1G_77fv6m71.igc");

  // An item view takes a double click as the second click of two.
  const QPoint at = tab_.table->visualItemRect(tab_.table->item(1, 0)).center();
  // visualItemRect gives viewport coordinates, so the clicks go to the viewport and not to the
  // table itself.
  QTest::mouseClick(tab_.table->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(tab_.table->viewport(), Qt::LeftButton, {}, at);
  // One entry only: the single click opened nothing. The path comes without the trailing slash
  // that ShowFolder was given.
  EXPECT_EQ(opened_, QStringList{QString::fromStdString(dir_.string())});
}

TEST_F(FlightsTabTest, ChoosingAFlightDrawsItsBarogram) {
  tab_.ShowFolder(QString::fromStdString(dir_.string() + "/"));
  EXPECT_FALSE(tab_.barogram->PlottedRange());

  // 1G_77fv6m71.igc, by its B records: 10:18:26 to 14:39:10, pressure altitude -49 to 1411 m.
  tab_.table->setCurrentCell(4, 0);
  auto range = tab_.barogram->PlottedRange();
  ASSERT_TRUE(range);
  // Times are seconds since midnight: 10:18:26 is 37106 and 14:39:10 is 52750.
  EXPECT_EQ(range->first_seconds, 10 * 3600 + 18 * 60 + 26);
  EXPECT_EQ(range->last_seconds, 14 * 3600 + 39 * 60 + 10);
  EXPECT_EQ(range->lowest, -49);
  EXPECT_EQ(range->highest, 1411);
  // Drawn: the curve's colour is in the picture.
  const QImage picture = tab_.barogram->grab().toImage();
  // Only pixels of exactly this colour are counted, so blended ones at the curve's edges are left
  // out; the check is a lower bound, not an exact count.
  const QRgb curve = tab_.barogram->palette().color(QPalette::Highlight).rgb();
  int curve_pixels = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x)
      curve_pixels += picture.pixel(x, y) == curve;
  }
  EXPECT_GT(curve_pixels, 100);

  // The duplicate draws its first copy's flight; a file that is no IGC file draws nothing.
  tab_.table->setCurrentCell(2, 0);
  ASSERT_TRUE(tab_.barogram->PlottedRange());
  EXPECT_EQ(tab_.barogram->PlottedRange()->highest, 1411);
  tab_.table->setCurrentCell(3, 0);
  // The row chosen before had a curve, so this also shows that the old plot is cleared.
  EXPECT_FALSE(tab_.barogram->PlottedRange());
  EXPECT_EQ(tab_.barogram->Note(), "No barogram: not an IGC flight log.");

  // 0210.igc inside the zip, a recorder without a pressure sensor: GNSS altitude, 1639 to
  // 1753 m, 05:45:19 to 05:48:05.
  tab_.table->setCurrentCell(0, 0);
  // range is a copy that still holds the first flight's values, so it has to be fetched again
  // after the selection changes.
  range = tab_.barogram->PlottedRange();
  ASSERT_TRUE(range);
  EXPECT_EQ(range->lowest, 1639);
  EXPECT_EQ(range->highest, 1753);
  EXPECT_EQ(range->first_seconds, 5 * 3600 + 45 * 60 + 19);
  EXPECT_EQ(range->last_seconds, 5 * 3600 + 48 * 60 + 5);
}

}  // namespace
}  // namespace quillet::app
