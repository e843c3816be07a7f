// A poll cycle against the private Dovecot servers, with a scratch attachment folder of its
// own: the cycle fixture of the scripted-peer tests, logging in as the servers' user.
#pragma once

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/dovecot.h"
#include "tests/support/log_lines.h"
#include "tests/support/poll_cycle_fixture.h"

namespace quillet::test {

class DovecotCycleFixture : public PollCycleFixture {
 protected:
  void SetUp() override {
    PollCycleFixture::SetUp();
    // A real server over TLS on a loaded machine: more time than a scripted peer needs.
    cycle_.SetReadTimeout(10000);
  }

  // One cycle on host as the servers' user, on port (the plain one unless given), with the
  // mailbox as it is.
  void ExecuteAs(const DovecotServers& servers, TestHost& host, uint16_t port = 0) {
    host.host = net::FromUtf8(servers.host);
    host.user = net::FromUtf8(servers.user);
    host.password = net::FromUtf8(servers.password);
    host.port = net::IntToText(port != 0 ? port : servers.plain_port);
    cycle_.Execute(host.Config(), host);
  }

  // The log's lines without their time stamps.
  std::vector<std::string> LogLines() const {
    return test::LogLines(Folder() / "quillet.LOG", std::regex(R"(^\S+ \S+: )"));
  }
  bool Logged(const std::string& line) const {
    const std::vector<std::string> lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

}  // namespace quillet::test
