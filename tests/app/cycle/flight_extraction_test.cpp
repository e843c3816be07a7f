// The flight extraction on a message read from bytes and a scratch folder, with no mail
// session: which parts are saved, under which name, with which file time, and what a dry
// run and an unreadable part do.
#include "app/cycle/flight_extraction.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mime/message_reader.h"
#include "mime/startup.h"
#include "mime/stored_message_io_handler.h"
#include "tests/support/file_contents.h"
#include "tests/support/log_lines.h"
#include "tests/support/mime_message.h"
#include "tests/support/test_folder.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

// Counts what the extraction reports.
class CountingObserver : public CycleObserver {
 public:
  void FlightSaved() override { ++saved; }
  int saved = 0;
};

class FlightExtractionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mime::InitializeQuillet();
    dir_ = test::FreshTestFolder("flight_extraction_");
    folder_ = std::make_unique<FlightFolder>(dir_.string());
    log_.SetEncoding(net::Utf8Encoding());
    log_.SetFormats({"%d.%m.%Y", "%H:%M:%S"});
    log_.Open((dir_ / "quillet.LOG").string());
  }
  void TearDown() override {
    message_.ClearBody();
    log_.Close();
    fs::remove_all(dir_);
  }

  // Reads the message's bytes as a retrieval would, into pending files of the folder, and
  // extracts its flights.
  // Without flights.csv unless desk says otherwise.
  FlightExtraction::Result Extract(const std::string& bytes, Deletion deletion = Deletion::kDelete,
                                   ClashRule on_clash = ClashRule::kReplace,
                                   FlightDeskSettings desk = FlightDeskSettings{false}) {
    FlightExtraction extraction(*folder_, net::FromUtf8(dir_.string() + "/"), log_, observer_,
                                deletion, on_clash, desk);
    message_.Clear();
    extraction.DecodeInto(message_);
    net::MemoryStream stored;
    stored.Write(bytes.data(), bytes.size());
    stored.Seek(0, net::SeekOrigin::kBeginning);
    mime::StoredMessageIoHandler io(stored);
    io.Open();
    mime::MessageReader reader(io);
    if (reader.ReadMessageHeader(message_).empty()) reader.ReadMessageBody(message_);
    return extraction.SaveFlights(message_);
  }
  std::vector<std::string> LogLines() {
    log_.Close();
    std::vector<std::string> lines =
        test::LogLines(dir_ / "quillet.LOG", std::regex(R"([\d. :]+: )"));
    log_.Open((dir_ / "quillet.LOG").string());
    return lines;
  }
  // The regular files of the folder, its log aside, once the message has let go of its
  // parts: the pending files of the parts not saved go with them.
  std::vector<std::string> Files() {
    message_.ClearBody();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.is_regular_file() && entry.path().filename() != "quillet.LOG")
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  std::unique_ptr<FlightFolder> folder_;
  ActivityLog log_;
  CountingObserver observer_;
  mime::Message message_;
};

TEST_F(FlightExtractionTest, ASecondCopyIsListedNotSavedAndItsMessageMayGo) {
  const std::string flight = "AXXX001\r\nHFDTE140516\r\nHFPLTPILOT:Anna\r\nB175503\r\n";
  const auto mail = [&](const std::string& name) {
    return test::MimeMessage("From: Anna <anna@club.example>\r\nSubject: flight\r\n"
                             "Date: Sat, 14 May 2016 17:55:03 +0000\r\n",
                             {}, {{name, flight}});
  };
  const FlightDeskSettings desk;
  EXPECT_TRUE(Extract(mail("a.igc"), Deletion::kDelete, ClashRule::kReplace, desk).saved);
  const FlightExtraction::Result again =
      Extract(mail("b.igc"), Deletion::kDelete, ClashRule::kReplace, desk);
  EXPECT_TRUE(again.saved);
  EXPECT_FALSE(again.failed);
  EXPECT_EQ(observer_.saved, 1);
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.igc", "flights.csv"}));
  const std::vector<std::string> lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "      same flight as " + dir_.string() + "/a.igc: not saved again"),
            lines.end());
  const std::vector<FlightRow> rows = ParseFlightIndex(test::ReadFile(dir_ / "flights.csv"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][FlightColumn::kSender], "Anna <anna@club.example>");
  EXPECT_EQ(rows[0][FlightColumn::kMessageDate], "2016-05-14T17:55:03Z");
  EXPECT_EQ(rows[0][FlightColumn::kPilot], "Anna");
  EXPECT_EQ(rows[1][FlightColumn::kStatus], "duplicate");
  EXPECT_EQ(rows[1][FlightColumn::kFile], "b.igc");

  // A dry run shows the row it would write, and writes nothing.
  Extract(mail("c.igc"), Deletion::kDryRun, ClashRule::kReplace, desk);
  const std::vector<std::string> dry = LogLines();
  EXPECT_TRUE(dry.back().starts_with("      flights.csv row: ")) << dry.back();
  EXPECT_NE(dry.back().find(",c.igc,duplicate,a.igc,"), std::string::npos) << dry.back();
  EXPECT_EQ(ParseFlightIndex(test::ReadFile(dir_ / "flights.csv")).size(), 2u);
}

TEST_F(FlightExtractionTest, OnlyFlightFilesAreSavedWithTheMessageDate) {
  const std::string mail = test::MimeMessage(
      "Subject: flight\r\nDate: Sat, 14 May 2016 17:55:03 +0000\r\n", {"one", "two"},
      {{"FLIGHT.IGC", "AFL 1"},
       {"flight.igc.txt", "not one"},
       {"flight", "nor this"},
       {"two.LxN", "AFL 2"}});
  const FlightExtraction::Result result = Extract(mail);

  EXPECT_TRUE(result.saved);
  EXPECT_FALSE(result.failed);
  EXPECT_TRUE(result.unread.empty());
  EXPECT_EQ(observer_.saved, 2);
  EXPECT_EQ(Files(), (std::vector<std::string>{"FLIGHT.IGC", "two.LxN"}));
  EXPECT_EQ(test::ReadFile(dir_ / "FLIGHT.IGC"), "AFL 1");
  EXPECT_EQ(test::ReadFile(dir_ / "two.LxN"), "AFL 2");
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "FLIGHT.IGC").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, std::time_t(1463248502));  // 17:55:02 UTC, two-second resolution
  const std::string folder = dir_.string() + "/";
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"    text: 2 lines", "    filename: FLIGHT.IGC",
                                                  "      saved to file: " + folder + "FLIGHT.IGC",
                                                  "    filename: flight.igc.txt",
                                                  "    filename: flight", "    filename: two.LxN",
                                                  "      saved to file: " + folder + "two.LxN"}));
}

// A dry run says what it would save and writes nothing, not even a pending file; a clash
// kept both ways says where the second file went.
TEST_F(FlightExtractionTest, ADryRunWritesNothingAndAClashKeepsBothWhenAskedTo) {
  const std::string mail = test::MimeMessage("Subject: f\r\n", {}, {{"a.igc", "AFL new"}});
  Extract(mail, Deletion::kDryRun);
  EXPECT_EQ(Files(), std::vector<std::string>{});
  EXPECT_EQ(observer_.saved, 0);

  test::WriteFile(dir_ / "a.igc", "AFL old");
  EXPECT_TRUE(Extract(mail, Deletion::kDelete, ClashRule::kKeep).saved);
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(test::ReadFile(dir_ / "a.igc"), "AFL old");
  EXPECT_EQ(test::ReadFile(dir_ / files[files[0] == "a.igc" ? 1 : 0]), "AFL new");
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], "      would save to file: " + dir_.string() + "/a.igc");
  EXPECT_TRUE(lines[4].starts_with("      name in use, kept both: saved as ")) << lines[4];
}

// A flight whose data was cut short is not saved under its name: the message counts as
// unread.
TEST_F(FlightExtractionTest, AFlightCutShortIsNotSavedAndMakesTheMessageUnread) {
  std::string mail =
      test::MimeMessage("Subject: cut\r\n", {}, {{"cut.igc", std::string(300, 'x')}});
  mail.resize(mail.size() - 60);  // the closing boundary and the end of the data go
  const FlightExtraction::Result result = Extract(mail);
  EXPECT_FALSE(result.saved);
  EXPECT_EQ(result.unread, u"incomplete part");
  EXPECT_EQ(Files(), std::vector<std::string>{});
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"    filename: cut.igc", "      not saved: incomplete"}));
}

}  // namespace
}  // namespace quillet::app
