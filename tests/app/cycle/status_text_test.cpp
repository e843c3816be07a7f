// The window's status line texts.
#include "app/cycle/status_text.h"

#include <gtest/gtest.h>

#include "net/text_encoding.h"

namespace quillet::app {
namespace {

// A bare "Socket Error # 11001" line gives way to the cause on the next line, but stands when
// nothing follows it, as with 10060. Blank lines and outer spaces are dropped, and empty text
// still yields a sentence.
TEST(StatusTextTest, AnErrorBecomesOneLineThatNamesTheCause) {
  const struct {
    std::u16string error, summary;
  } cases[] = {
      {u"Authentication failed.\r\n", u"Authentication failed."},
      {u"\r\n  invalid password  \r\nsecond line\r\n", u"invalid password"},
      {u"Socket Error # 11001\r\nHost not found.", u"Host not found: pop.example.org"},
      {u"Socket Error # 10061\r\nConnection refused.", u"Connection refused."},
      {u"Socket Error # 10060", u"Socket Error # 10060"},
      {u"Error connecting with SSL.\r\nerror:0A000086:SSL routines::certificate verify failed",
       u"Certificate not trusted"},
      {u"Read timed out.", u"Read timed out."},
      {u"", u"The connection failed."},
  };
  // The host is passed in every case but shows only in the host-not-found summary. The input is
  // printed on failure because the cases share one expectation.
  for (const auto& c : cases)
    EXPECT_EQ(ErrorSummary(c.error, u"pop.example.org"), c.summary) << net::ToUtf8(c.error);

  // What the handshake found wrong with the certificate beats the library's text.
  const std::u16string refused =
      u"Error connecting with SSL.\r\nerror:0A000086:SSL routines::certificate verify failed";
  EXPECT_EQ(ErrorSummary(refused, u"h", CertificateProblem::kUntrusted),
            u"Certificate not trusted");
  // The same text with another problem gives another summary, so the third argument decides here,
  // not the text.
  EXPECT_EQ(ErrorSummary(refused, u"h", CertificateProblem::kOtherHost),
            u"Certificate is for another host");
}

TEST(StatusTextTest, SavedFlightsAreCountedInWords) {
  EXPECT_EQ(FlightsSavedText(0), u"0 flight files saved");
  EXPECT_EQ(FlightsSavedText(1), u"1 flight file saved");
  EXPECT_EQ(FlightsSavedText(12), u"12 flight files saved");
  // Zero messages kept drops that clause, while zero flights saved is still stated.
  EXPECT_EQ(CycleSavedText(3, 0), u"3 flight files saved");
  EXPECT_EQ(CycleSavedText(3, 1), u"3 flight files saved, 1 message kept unread");
  EXPECT_EQ(CycleSavedText(0, 2), u"0 flight files saved, 2 messages kept unread");
}

}  // namespace
}  // namespace quillet::app
