// Mail left on the server, read through the real Dovecot server over TLS: each message is
// retrieved once, and only what is new at the next cycle; the mailbox keeps everything.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cycle/poll_cycle.h"
#include "tests/support/dovecot_cycle_fixture.h"
#include "tests/support/file_contents.h"
#include "tests/support/mime_message.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

// Runs three poll cycles in a row on one mailbox that keeps its mail, and judges each by the log
// lines it added and the files it left in the folder. Each test message carries an attachment
// whose content repeats its file name, so a saved file shows which message it came from. The order
// of the cycles matters, as the counts expected later rest on what the earlier ones read.
std::string Flight(const std::string& name) {
  return test::MimeMessage("From: anna@club.example\r\nSubject: " + name + "\r\n", {},
                           {{name, "AFL " + name}});
}

class LeftOnServerDovecot : public test::DovecotCycleFixture {
 protected:
  void SetUp() override {
    DovecotCycleFixture::SetUp();
    host_.deletion = Deletion::kKeep;
  }
  // One cycle over TLS; returns the log lines it wrote.
  std::vector<std::string> Cycle(const test::DovecotServers& servers) {
    // The log keeps growing across cycles, so its length before the run marks where this cycle's
    // lines begin: with 5 lines before and 9 after, the last 4 are returned.
    const size_t before = LogLines().size();
    host_.security = Security::kTls;
    ExecuteAs(servers, host_, servers.tls_port);
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone) << net::ToUtf8(cycle_.LastError());
    const std::vector<std::string> lines = LogLines();
    return {lines.begin() + long(before), lines.end()};
  }
  static long Retrievals(const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.starts_with("Retreiving"); });
  }
  // Compares whole lines, so the leading spaces of an expected line count too.
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(LeftOnServerDovecot, EachMessageIsRetrievedOnceAndOnlyTheNewOneLater) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  test::EmptyMailbox(servers);
  test::PutMessage(servers, Flight("one.igc"));
  test::PutMessage(servers, Flight("two.igc"));

  EXPECT_EQ(Retrievals(Cycle(servers)), 2);
  EXPECT_EQ(test::ReadFile(Folder() / "two.igc"), "AFL two.igc");
  // Once these files are gone, one that turns up again can only come from a second retrieval.
  fs::remove(Folder() / "one.igc");
  fs::remove(Folder() / "two.igc");

  const std::vector<std::string> second = Cycle(servers);
  EXPECT_EQ(Retrievals(second), 0);
  EXPECT_TRUE(Has(second, "  2 messages already read, 0 new"));
  EXPECT_FALSE(fs::exists(Folder() / "one.igc"));

  test::PutMessage(servers, Flight("three.igc"));
  const std::vector<std::string> third = Cycle(servers);
  EXPECT_EQ(Retrievals(third), 1);
  EXPECT_TRUE(Has(third, "  2 messages already read, 1 new"));
  EXPECT_TRUE(fs::exists(Folder() / "three.igc"));
  EXPECT_FALSE(fs::exists(Folder() / "two.igc"));
  // Three messages were put in and three remain, so no cycle deleted one.
  EXPECT_EQ(test::CountMessages(servers), 3);
  test::EmptyMailbox(servers);
}

}  // namespace
}  // namespace quillet::app
