// Text from a message on one log line.
#include "app/cycle/log_text.h"

#include <gtest/gtest.h>

namespace quillet::app {
namespace {

// Checks that LogText spells control characters out, so a line break in a message cannot start a
// forged log entry, and leaves other text alone.
TEST(LogTextTest, ControlCharactersAreSpelledOut) {
  // The nul case gives its length, 7, because the string would otherwise end at the zero.
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"plain text", u"plain text"},
      {u"forged\r\n15.12.2026 18:02:10: DONE", u"forged\\r\\n15.12.2026 18:02:10: DONE"},
      {u"tab\tbell\aesc\x1b", u"tab\\x09bell\\x07esc\\x1B"},
      {u"del\x7fnel\x85", u"del\\x7Fnel\\x85"},
      {std::u16string(u"nul\0end", 7), u"nul\\x00end"},
      {u"Flug \u00fcber Grat", u"Flug \u00fcber Grat"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LogText(c.in), c.out);
}

}  // namespace
}  // namespace quillet::app
