// The flight desk end to end: sample flights sent the ways mailers send them go through the
// private Dovecot into the real program, and flights.csv lists them.
#include <openssl/evp.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/dovecot.h"
#include "tests/support/file_contents.h"
#include "tests/support/mime_message.h"
#include "tests/support/once_process.h"
#include "tests/support/transfer_encoders.h"
#include "tests/support/zip_archive.h"

namespace quillet::test {
namespace {

namespace fs = std::filesystem;

// Puts sample messages into a test mailbox, runs the real executable on them once and checks what
// it leaves on disk. Each test empties the mailbox, stores its messages and calls Run, which
// writes a settings file and starts the program. Names and Rows then read back the attachment
// folder and its index, so they come after Run. The settings file and the captured standard error
// sit in root_, one level above that folder, and so stay out of the listing that Names returns.
const fs::path kSamples = QUILLET_IGC_SAMPLES;
// Shared by all the messages, so it returns as 2016-05-14T17:55:03Z in the rows and as the folder
// 2016-05-14 for a file that holds no flight.
constexpr char kDate[] = "Date: Sat, 14 May 2016 17:55:03 +0000\r\n";

std::string Sha256Of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, in lower case: the byte 0xAE becomes "ae".
    hex += "0123456789abcdef"[digest[i] >> 4];
    hex += "0123456789abcdef"[digest[i] & 0xF];
  }
  return hex;
}

// A message that is itself the file, as a phone's "share by mail" sends it.
std::string WholeMessageFile(const std::string& header, const std::string& name,
                             const std::string& bytes) {
  // The header passed in must end with CRLF, because the MIME fields follow it directly. There is
  // no multipart boundary: the whole body is the file, and its name stands only in the
  // Content-Type.
  return header + "MIME-Version: 1.0\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(bytes);
}

class FlightDeskE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here keeps the test body from running, but TearDown still runs; root_ is then empty
    // and there is nothing to remove.
    if (!fs::is_directory(kSamples)) GTEST_SKIP() << "no IGC samples at " << kSamples;
    // The process id keeps parallel test processes apart. Tests within one process share the path,
    // so it is cleared before each use.
    root_ = fs::temp_directory_path() / ("flight_desk_e2e_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // With an error code, a failed cleanup doesn't throw out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path Folder() const { return root_ / "files"; }
  // The flights text goes in unchanged under [FLIGHTS], the last section, so each setting in it
  // needs its own CRLF. An empty text leaves the section without settings.
  OnceRun Run(const DovecotServers& servers, const std::string& flights) {
    std::ostringstream ini;
    ini << "[SERVER]\r\nHOST=" << servers.host << "\r\nUSER=" << servers.user
        << "\r\nPWD=" << servers.password << "\r\nPORT=" << servers.tls_port
        << "\r\nSECURITY=tls\r\n[OPTIONS]\r\nATTACHMENTS=" << Folder().string()
        << "\r\n[FLIGHTS]\r\n"
        << flights;
    WritePrivateFile(root_ / "q.INI", ini.str());
    return RunOnceProcess(QUILLET_EXECUTABLE, root_ / "q.INI", root_ / "stderr.txt");
  }
  // The index's rows after their received column, which is the time of the run; that one is
  // checked for its form.
  std::vector<std::string> Rows() const {
    std::istringstream index(ReadFile(Folder() / "flights.csv"));
    std::vector<std::string> rows;
    // The match takes in the comma after the offset, as in "2024-10-07T08:30:00+02:00,", so what
    // is left of a row starts at its file column.
    const std::regex received(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d,)");
    for (std::string line; std::getline(index, line);) {
      // getline splits at LF only, so a row ended by CRLF still carries its CR here.
      EXPECT_EQ(line.back(), '\r');
      line.pop_back();
      // The header is accepted only as the first line; a repeated one further down would fail the
      // time stamp check.
      if (rows.empty() && line.starts_with("received,")) {
        rows.push_back(line);
        continue;
      }
      std::smatch match;
      EXPECT_TRUE(std::regex_search(line, match, received)) << line;
      rows.push_back(match.suffix());
    }
    return rows;
  }
  std::set<std::string> Names(const fs::path& folder) const {
    std::set<std::string> names;
    // The walk also yields the folders themselves, so a date folder is listed beside the file in
    // it.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      names.insert(fs::relative(entry.path(), folder).string());
    return names;
  }

  fs::path root_;
};

TEST_F(FlightDeskE2eTest, EveryFlightGetsItsRowAndASecondCopyIsNotSavedAgain) {
  QUILLET_REQUIRE_DOVECOT(servers);
  // A message left from another test would add files and rows to this run.
  EmptyMailbox(servers);
  const std::string lx = ReadFile(kSamples / "1G_77fv6m71.igc");
  const std::string css = ReadFile(kSamples / "Kz9PYR1v.igc");
  const std::string xsx = ReadFile(kSamples / "20241007TZN.igc");
  // The member lies in a folder inside the archive; its row names it day.zip:20241007TZN.igc,
  // without that folder.
  const std::string zip = test::ZipOf({{"day 1/20241007TZN.igc", xsx}});
  PutMessage(servers, MimeMessage(std::string("From: Florian <florian@club.example>\r\n") +
                                      "Subject: ASW 19, 1G\r\n" + kDate,
                                  {"my flight"}, {{"1G_77fv6m71.igc", lx}}));
  // Plain uuencoded text in the body, with no MIME structure at all.
  PutMessage(servers, std::string("From: Seb <seb@club.example>\r\nSubject: F19\r\n") + kDate +
                          "\r\nflight attached\r\nbegin 644 Kz9PYR1v.igc\r\n" + UuEncode(css));
  PutMessage(servers, MimeMessage(std::string("From: Stefan <stefan@club.example>\r\n") +
                                      "Subject: zipped\r\n" + kDate,
                                  {}, {{"day.zip", zip}}));
  // The same bytes and name as the first message in another transfer form, so the match has to
  // rest on the decoded file.
  PutMessage(servers, WholeMessageFile(std::string("From: Florian <florian@club.example>\r\n") +
                                           "Subject: again\r\n" + kDate,
                                       "1G_77fv6m71.igc", lx));
  PutMessage(servers, MimeMessage(std::string("From: Dan <dan@club.example>\r\n") +
                                      "Subject: notes\r\n" + kDate,
                                  {}, {{"notes.igc", "these are my notes\r\n"}}));

  const OnceRun run = Run(servers, "");
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  EXPECT_EQ(CountMessages(servers), 0);
  // Five messages leave four attachments: the second copy adds no file, and the flight in the zip
  // is listed but not unpacked. The other two files are the program's index and log.
  EXPECT_EQ(Names(Folder()), (std::set<std::string>{"1G_77fv6m71.igc", "Kz9PYR1v.igc", "day.zip",
                                                    "notes.igc", "flights.csv", "quillet.LOG"}));
  EXPECT_EQ(ReadFile(Folder() / "1G_77fv6m71.igc"), lx);
  EXPECT_EQ(ReadFile(Folder() / "Kz9PYR1v.igc"), css);
  EXPECT_EQ(ReadFile(Folder() / "day.zip"), zip);
  // Rows follow the order of the messages, with the zip ahead of its member: a header and six rows
  // from five messages. Where no flight was read, the eleven columns from logger to fixes stay
  // empty. The subject holding a comma is quoted. The 20 bytes of notes.igc are 18 characters and
  // CRLF.
  EXPECT_EQ(
      Rows(),
      (std::vector<std::string>{
          "received,file,status,duplicate_of,sha256,bytes,sender,subject,message_date,logger,"
          "flight_date,pilot,copilot,glider_type,glider_id,competition_id,competition_class,"
          "first_fix,last_fix,fixes",
          "1G_77fv6m71.igc,saved,,"
          "ae31c0035d3a8001cfa4d0f9f6203197c0d3918ed1e2d43a47a90d32415dc3be,281285,"
          "Florian <florian@club.example>,\"ASW 19, 1G\",2016-05-14T17:55:03Z,LXV6M7FLIGHT:1,"
          "2017-07-15,Florian Graf,,ASW 19,D-2019,1G,Club,10:18:26,14:39:10,4047",
          "Kz9PYR1v.igc,saved,,352fe7652da11c256453475720718cdef145613d9c5012a22eb4f331b0487e5b,"
          "201557,Seb <seb@club.example>,F19,2016-05-14T17:55:03Z,CSS00001210615,2015-06-21,"
          "Sebastien Celles,,ASW28,F-CGNJ,F19,Standard,13:01:10,14:31:14,5338",
          "day.zip,saved,," + Sha256Of(zip) + "," + std::to_string(zip.size()) +
              ",Stefan <stefan@club.example>,zipped,2016-05-14T17:55:03Z,,,,,,,,,,,",
          "day.zip:20241007TZN.igc,saved,,"
          "8449a9713ab070434ed0121c262b5dacf847b9de9d91aa6ad0277721976f9422,7894,"
          "Stefan <stefan@club.example>,zipped,2016-05-14T17:55:03Z,XSX004 SKYTRAXX,2024-10-07,"
          "Stefan Walter,,,,,,06:26:47,06:30:05,199",
          "1G_77fv6m71.igc,duplicate,1G_77fv6m71.igc,"
          "ae31c0035d3a8001cfa4d0f9f6203197c0d3918ed1e2d43a47a90d32415dc3be,281285,"
          "Florian <florian@club.example>,again,2016-05-14T17:55:03Z,LXV6M7FLIGHT:1,2017-07-15,"
          "Florian Graf,,ASW 19,D-2019,1G,Club,10:18:26,14:39:10,4047",
          "notes.igc,not igc,,"
          "26cc8682f4ad5af5a1da6f4dff863eff2b4113ee8b59ec2a6edae6b4df140906,20,"
          "Dan <dan@club.example>,notes,2016-05-14T17:55:03Z,,,,,,,,,,,",
      }));
}

TEST_F(FlightDeskE2eTest, DateFoldersAndIgcNamesPlaceTheFlights) {
  QUILLET_REQUIRE_DOVECOT(servers);
  EmptyMailbox(servers);
  const std::string lx = ReadFile(kSamples / "1G_77fv6m71.igc");
  const std::string xsx = ReadFile(kSamples / "20241007TZN.igc");
  PutMessage(servers, MimeMessage(std::string("Subject: two\r\n") + kDate, {},
                                  {{"a.igc", lx}, {"b.igc", xsx}, {"c.igc", "no flight"}}));

  const OnceRun run = Run(servers, "FOLDERS=date\r\nNAMING=igc\r\n");
  EXPECT_EQ(run.exit_code, 0) << run.stderr_text;
  // Flights are filed under the day they were flown, not the day of the message, and named from
  // date and logger: LXV6M7 gives LXV-6M7. The file without a flight keeps its name and falls back
  // to the message's date.
  EXPECT_EQ(Names(Folder()), (std::set<std::string>{
                                 "2017-07-15", "2017-07-15/2017-07-15-LXV-6M7-01.IGC", "2024-10-07",
                                 "2024-10-07/2024-10-07-XSX-004-01.IGC", "2016-05-14",
                                 "2016-05-14/c.igc", "flights.csv", "quillet.LOG"}));
  EXPECT_EQ(ReadFile(Folder() / "2017-07-15" / "2017-07-15-LXV-6M7-01.IGC"), lx);
  const std::vector<std::string> rows = Rows();
  // Header plus three attachments. This has to stop the test on failure, since the rows are
  // indexed next.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[1].starts_with("2017-07-15/2017-07-15-LXV-6M7-01.IGC,saved,")) << rows[1];
  EXPECT_TRUE(rows[3].starts_with("2016-05-14/c.igc,not igc,")) << rows[3];
}

}  // namespace
}  // namespace quillet::test
