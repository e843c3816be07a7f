// The activity log as a test compares it: its lines without their time stamps.
#pragma once

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace quillet::test {

// The line without the time stamp that stamp matches at its start, or "|" + line when it
// has none (the further lines of a multi-line entry), so that an expectation shows which.
std::string WithoutStamp(const std::string& line, const std::regex& stamp);

// The log file's lines, each WithoutStamp. Every line must end in CR LF: a text after the
// last one is a test failure (and not returned). A missing file has no lines.
std::vector<std::string> LogLines(const std::filesystem::path& log, const std::regex& stamp);

}  // namespace quillet::test
