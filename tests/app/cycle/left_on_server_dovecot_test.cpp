// Mail left on the server, read through the real Dovecot server over TLS: each message is
// retrieved once, and only what is new at the next cycle; the mailbox keeps everything.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cycle/poll_cycle.h"
#include "tests/support/dovecot.h"
#include "tests/support/file_contents.h"
#include "tests/support/log_lines.h"
#include "tests/support/mime_message.h"
#include "tests/support/test_host.h"

namespace quillet::app {
namespace {

namespace fs = std::filesystem;

std::string Flight(const std::string& name) {
  return test::MimeMessage("From: anna@club.example\r\nSubject: " + name + "\r\n", {},
                           {{name, "AFL " + name}});
}

class LeftOnServerDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("left_on_server_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    host_.folder = net::FromUtf8((root_ / "files").string());
    host_.deletion = Deletion::kKeep;
    cycle_.Log().SetEncoding(net::Utf8Encoding());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // One cycle over TLS; returns the log lines it wrote.
  std::vector<std::string> Cycle(const test::DovecotServers& servers) {
    const size_t before = Lines().size();
    host_.host = net::FromUtf8(servers.host);
    host_.user = net::FromUtf8(servers.user);
    host_.password = net::FromUtf8(servers.password);
    host_.port = net::IntToText(servers.tls_port);
    host_.security = Security::kTls;
    cycle_.Execute(host_.Config(), host_);
    EXPECT_EQ(cycle_.LastOutcome(), PollOutcome::kDone) << net::ToUtf8(cycle_.LastError());
    const std::vector<std::string> lines = Lines();
    return {lines.begin() + long(before), lines.end()};
  }
  std::vector<std::string> Lines() const {
    return test::LogLines(root_ / "files" / "quillet.LOG", std::regex(R"(^\S+ \S+: )"));
  }
  static long Retrievals(const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.starts_with("Retreiving"); });
  }
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  fs::path root_;
  test::TestHost host_;
  PollCycle cycle_{"/opt/quillet/bin/quillet"};
};

TEST_F(LeftOnServerDovecot, EachMessageIsRetrievedOnceAndOnlyTheNewOneLater) {
  QUILLET_REQUIRE_DOVECOT(servers);
  test::MailboxLock lock(servers);
  test::EmptyMailbox(servers);
  test::PutMessage(servers, Flight("one.igc"));
  test::PutMessage(servers, Flight("two.igc"));

  EXPECT_EQ(Retrievals(Cycle(servers)), 2);
  EXPECT_EQ(test::ReadFile(root_ / "files" / "two.igc"), "AFL two.igc");
  fs::remove(root_ / "files" / "one.igc");
  fs::remove(root_ / "files" / "two.igc");

  const std::vector<std::string> second = Cycle(servers);
  EXPECT_EQ(Retrievals(second), 0);
  EXPECT_TRUE(Has(second, "  2 messages already read, 0 new"));
  EXPECT_FALSE(fs::exists(root_ / "files" / "one.igc"));

  test::PutMessage(servers, Flight("three.igc"));
  const std::vector<std::string> third = Cycle(servers);
  EXPECT_EQ(Retrievals(third), 1);
  EXPECT_TRUE(Has(third, "  2 messages already read, 1 new"));
  EXPECT_TRUE(fs::exists(root_ / "files" / "three.igc"));
  EXPECT_FALSE(fs::exists(root_ / "files" / "two.igc"));
  EXPECT_EQ(test::CountMessages(servers), 3);
  test::EmptyMailbox(servers);
}

}  // namespace
}  // namespace quillet::app
