// The receipt as a mail program reads it back: its header fields, the subject rules, the
// encoded words and quoted-printable decoded by the project's own readers, and no way for
// a file or display name to add a header line.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "app/receipts/header_words.h"
#include "app/receipts/receipt_mail.h"
#include "mime/email_address.h"
#include "mime/internet_date.h"
#include "mime/startup.h"
#include "net/text_encoding.h"
#include "tests/app/receipts/receipt_reading.h"

namespace quillet::app {
namespace {

// Composes receipts with ComposeReceipt, parses the finished mail text again with ReadReceipt and
// compares the fields and the body. Anna and Flight supply the smallest valid input, and a test
// sets only the fields it is about. The limits on line length are checked on the raw text, through
// Lines, because decoding would hide them. The clock is passed in as kNow, so the time in the
// Message-ID is known in advance and only its random-looking middle part has to be matched by a
// pattern.
constexpr std::time_t kNow = 1798830362;  // Fri, 01 Jan 2027 19:46:02 UTC

// The third value is the id of the mail being answered, which comes back in In-Reply-To and
// References.
ReceiptAddressee Anna() {
  return {"anna@club.example", u"Anna Muster", "<m.1@club.example>"};
}

ReceiptFlight Flight(std::string name) {
  ReceiptFlight f;
  f.file_name = std::move(name);
  return f;
}

// Splits at CRLF only, so a bare LF stays inside its line. For a last line without CRLF, find
// gives npos and min turns that into the text's end: "a\r\nb" gives "a" and "b". A closing CRLF
// adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find("\r\n", start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

class ReceiptMailTest : public ::testing::Test {
 protected:
  void SetUp() override { mime::InitializeQuillet(); }
};

TEST_F(ReceiptMailTest, AnswersTheMessageAsAnAutomaticReply) {
  ReceiptFlight flight = Flight("2027-01-01-ABC-1.igc");
  flight.pilot = "Anna Muster";
  flight.glider_id = "D-1234";
  flight.competition_id = "AM";
  flight.flight_date = "2027-01-01";
  flight.first_fix = "10:02:03";
  flight.last_fix = "14:55:10";
  const ReceiptMail mail = ComposeReceipt(Anna(), {flight}, "scores@club.example", kNow);
  EXPECT_EQ(mail.envelope_from, "scores@club.example");
  EXPECT_EQ(mail.envelope_to, "anna@club.example");

  const test::ReadReceipt read(mail.data);
  std::vector<std::string> names;
  for (int i = 0; i < read.headers.Count(); ++i)
    names.push_back(net::ToUtf8(read.headers.Names(i)));
  // Compares names and order together, so a field added, dropped or moved in the composer shows up
  // here.
  EXPECT_EQ(names,
            (std::vector<std::string>{"From", "To", "Subject", "Date", "Message-ID", "In-Reply-To",
                                      "References", "Auto-Submitted", "MIME-Version",
                                      "Content-Type", "Content-Transfer-Encoding"}));
  EXPECT_EQ(read.Value(u"From"), "<scores@club.example>");
  EXPECT_EQ(read.Value(u"To"), "Anna Muster <anna@club.example>");
  EXPECT_EQ(read.Value(u"Subject"), "Flight received: 2027-01-01-ABC-1.igc");
  // Only asks that the date can be parsed: the result is local time, so an exact value would
  // depend on the machine's time zone.
  EXPECT_NE(mime::InternetDateToLocal(read.headers.Values(u"Date")), 0.0);
  // The id is made of the time passed in, 16 characters that differ from receipt to receipt, and
  // the domain of the sender address.
  EXPECT_TRUE(std::regex_match(read.Value(u"Message-ID"),
                               std::regex("<1798830362\\.[A-Za-z0-9_-]{16}@club\\.example>")));
  EXPECT_EQ(read.Value(u"In-Reply-To"), "<m.1@club.example>");
  EXPECT_EQ(read.Value(u"References"), "<m.1@club.example>");
  EXPECT_EQ(read.Value(u"Auto-Submitted"), "auto-replied");
  EXPECT_EQ(read.Value(u"MIME-Version"), "1.0");
  EXPECT_EQ(read.Value(u"Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(read.Value(u"Content-Transfer-Encoding"), "quoted-printable");
  // The value column is part of the expectation, and searching with the CRLF attached makes sure
  // nothing follows the value.
  for (const char* line :
       {"  file:            2027-01-01-ABC-1.igc", "  pilot:           Anna Muster",
        "  glider id:       D-1234", "  competition id:  AM", "  flight date:     2027-01-01",
        "  first fix:       10:02:03 UTC", "  last fix:        14:55:10 UTC"}) {
    EXPECT_NE(read.text.find(std::string(line) + "\r\n"), std::string::npos) << line;
  }
  EXPECT_EQ(read.text.find("DUPLICATE"), std::string::npos);
  // Two receipts never share an id.
  EXPECT_NE(ComposeReceipt(Anna(), {flight}, "scores@club.example", kNow).data, mail.data);
}

TEST_F(ReceiptMailTest, SubjectNamesTheFileOrCountsThemAndCannotBreakTheHeader) {
  // 60 times "ü" is 120 bytes in UTF-8, too much for one encoded word in a 76 character line, so
  // the subject has to be folded over several.
  const std::string long_name = [] {
    std::string s;
    for (int i = 0; i < 60; ++i)
      s += "ü";
    return s + ".igc";
  }();
  struct Case {
    std::vector<ReceiptFlight> flights;
    std::string subject;  // as decoded
  };
  // A name that already looks like an encoded word must be encoded itself, or a reader would
  // decode it into something else. In the last case CR and LF each become an underscore, so
  // "a\r\nBcc" arrives as "a__Bcc" within the subject.
  const std::vector<Case> cases = {
      {{Flight("a.igc"), Flight("b.igc")}, "Flights received: 2 files"},
      {{Flight("Jürgen-Groß.igc")}, "Flight received: Jürgen-Groß.igc"},
      {{Flight(long_name)}, "Flight received: " + long_name},
      {{Flight("=?UTF-8?B?QmNjOg==?=.igc")}, "Flight received: =?UTF-8?B?QmNjOg==?=.igc"},
      {{Flight("a\r\nBcc: eve@evil.example\r\n.igc")},
       "Flight received: a__Bcc: eve@evil.example__.igc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    const ReceiptMail mail = ComposeReceipt(Anna(), c.flights, "scores@club.example", kNow);
    const test::ReadReceipt read(mail.data);
    EXPECT_EQ(read.Decoded(u"Subject"), c.subject);
    // IndexOfName gives -1 for a field that is absent: the text after the line break did not
    // become a header of its own.
    EXPECT_EQ(read.headers.IndexOfName(u"Bcc"), -1);
    const std::string header = mail.data.substr(0, mail.data.find("\r\n\r\n"));
    for (const std::string& line : Lines(header)) {
      // 998 characters without the CRLF is the limit the mail standard sets for any line.
      EXPECT_LE(line.size(), 998u);
      // RFC 2047: a line with encoded words is at most 76 characters.
      if (line.find("=?") != std::string::npos) {
        EXPECT_LE(line.size(), 76u) << line;
      }
    }
  }
}

TEST_F(ReceiptMailTest, DisplayNamesComeBackAsTheyWere) {
  for (const std::u16string name :
       {u"Anna Muster", u"Muster, Anna \"the ace\"", u"Jürgen Groß", u"=?UTF-8?B?QQ==?=", u""}) {
    SCOPED_TRACE(net::ToUtf8(name));
    ReceiptAddressee to = Anna();
    to.name = name;
    const test::ReadReceipt read(
        ComposeReceipt(to, {Flight("a.igc")}, "s@club.example", kNow).data);
    mime::EmailAddressList list;
    mime::DecodeAddressList(read.headers.Values(u"To"), list);
    // Unquoted, the comma in "Muster, Anna" would split the field into two addresses. The ASSERT
    // also guards the Items(0) calls below.
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0).Address(), u"anna@club.example");
    EXPECT_EQ(list.Items(0).Name(), name);
  }
  // A line break in an address is refused with an exception, unlike one in a file name, which is
  // replaced: a changed address would be a different recipient.
  EXPECT_THROW(AddressHeaderValue(u"", "anna@club.example\r\nBcc: eve@evil.example"),
               HeaderInjectionError);
  // A bare LF counts as a break as well, and so does an empty line, which would end the header
  // early and push the rest into the body.
  EXPECT_THROW(CheckHeaderBlock("Subject: a\nBcc: b\r\n"), HeaderInjectionError);
  EXPECT_THROW(CheckHeaderBlock("Subject: a\r\n\r\nBcc: b\r\n"), HeaderInjectionError);
}

TEST_F(ReceiptMailTest, BodyListsWhatIsKnownNamesDuplicatesAndStaysBounded) {
  std::vector<ReceiptFlight> flights;
  ReceiptFlight again = Flight("again.igc");
  again.duplicate = true;
  again.pilot = "Jürgen Groß ";  // a blank at a line's end must survive the encoding
  flights.push_back(again);
  // With the flight above this makes kMaxListedFlights + 5. The subject's 105 files put the bound
  // at 100: again.igc and f0 to f98 are listed, f99 to f103 are the 5 only counted.
  for (size_t i = 0; i < kMaxListedFlights + 4; ++i)
    flights.push_back(Flight("f" + std::to_string(i) + ".igc"));
  const ReceiptMail mail = ComposeReceipt(Anna(), flights, "scores@club.example", kNow);
  const test::ReadReceipt read(mail.data);
  // Decoding has to give back the exact body, including the blank at the end of the pilot's line.
  EXPECT_EQ(read.text, ReceiptBody(flights, kNow));
  EXPECT_NE(read.text.find("  file:            again.igc\r\n  pilot:           Jürgen Groß \r\n"
                           "  DUPLICATE: the same flight had arrived before\r\n"),
            std::string::npos);
  // Unknown values are left out, not shown empty.
  EXPECT_NE(read.text.find("  file:            f0.igc\r\n\r\n"), std::string::npos);
  EXPECT_EQ(read.text.find("f103.igc"), std::string::npos);
  EXPECT_NE(read.text.find("  ... and 5 more files\r\n"), std::string::npos);
  EXPECT_EQ(read.Value(u"Subject"), "Flights received: 105 files");
  // The + 4 steps over the empty line between header and body; 76 is the longest line
  // quoted-printable allows.
  for (const std::string& line : Lines(mail.data.substr(mail.data.find("\r\n\r\n") + 4)))
    EXPECT_LE(line.size(), 76u) << line;
}

TEST_F(ReceiptMailTest, QuotedPrintableEscapesWhatWouldNotSurviveTheWay) {
  // "=" is the escape character and must be escaped itself. A blank or tab right before a line
  // break is written as =20 or =09, since mail systems may strip it there.
  EXPECT_EQ(QuotedPrintable("a=b \r\nc\t\r\n"), "a=3Db=20\r\nc=09\r\n");
  EXPECT_EQ(QuotedPrintable("Groß"), "Gro=C3=9F");
  // The soft break's "=" counts towards the 76, so 75 characters fit before it: 100 become 75 and
  // 25.
  const std::string wrapped = QuotedPrintable(std::string(100, 'x'));
  EXPECT_EQ(wrapped, std::string(75, 'x') + "=\r\n" + std::string(25, 'x'));
}

}  // namespace
}  // namespace quillet::app
