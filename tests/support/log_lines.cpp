/*
 * Cuts a CR LF log into lines and takes the stamp off each, so that tests can compare entries
 * whatever the clock said.
 */
#include "tests/support/log_lines.h"

#include <gtest/gtest.h>

#include "tests/support/file_contents.h"

namespace quillet::test {

std::string WithoutStamp(const std::string& line, const std::regex& stamp) {
  std::smatch m;
  // match_continuous anchors the search at the line's start, so a stamp quoted further along stays
  // in the text.
  if (std::regex_search(line, m, stamp, std::regex_constants::match_continuous)) {
    return m.suffix().str();
  }
  return "|" + line;
}

std::vector<std::string> LogLines(const std::filesystem::path& log, const std::regex& stamp) {
  const std::string text = ReadFile(log);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(WithoutStamp(text.substr(start, end - start), stamp));
  EXPECT_EQ(start, text.size()) << "the log " << log << " does not end in CR LF";
  return lines;
}

}  // namespace quillet::test
