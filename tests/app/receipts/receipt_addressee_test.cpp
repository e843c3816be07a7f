// Who is answered: the header blocks of real kinds of mail, each with the receipt it gets
// or the reason it gets none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/receipts/receipt_addressee.h"
#include "mime/startup.h"
#include "net/text_encoding.h"

namespace quillet::app {
namespace {

// Runs header blocks through DecideReceipt and checks the decision: an addressee, or a reason for
// having none. Headers builds the parsed list from raw lines, in the order given, so a case reads
// like the top of a mail. The first test walks a table of senders; the second fixes the sender and
// varies the Message-ID line, where a bad id costs only the id and not the receipt. Both call
// InitializeQuillet before they build any headers.
mime::HeaderList Headers(const std::vector<std::u16string>& lines) {
  mime::HeaderList headers(mime::HeaderQuotingType::kRfc822);
  for (const std::u16string& line : lines)
    headers.Add(line);
  return headers;
}

// The field to decides which half of the check runs: when it is empty, because is searched for in
// the reason; otherwise because is not looked at.
struct Case {
  const char* what;
  std::vector<std::u16string> lines;
  std::string to;          // empty: no receipt
  std::u16string because;  // part of the reason, when there is no receipt
};

TEST(ReceiptAddressee, AnswersPeopleAndNeverMachines) {
  mime::InitializeQuillet();
  // Most refusals keep a perfectly good From, so that the one other line must cause them. A single
  // mail system address is enough, whether in From, Sender or Reply-To, and its case does not
  // matter, as with Precedence: LIST.
  const std::vector<Case> cases = {
      {"a pilot", {u"From: Anna Muster <anna@club.example>"}, "anna@club.example", u""},
      {"Reply-To wins over From",
       {u"From: Anna <anna@club.example>", u"Reply-To: Scores <scores@club.example>"},
       "scores@club.example",
       u""},
      {"Auto-Submitted: no is a person",
       {u"From: anna@club.example", u"Auto-Submitted: no"},
       "anna@club.example",
       u""},
      {"auto-replied",
       {u"From: anna@club.example", u"Auto-Submitted: auto-replied"},
       "",
       u"Auto-Submitted: auto-replied"},
      {"auto-generated with a comment",
       {u"From: anna@club.example", u"Auto-Submitted: auto-generated; owner=x"},
       "",
       u"Auto-Submitted"},
      {"bulk", {u"From: anna@club.example", u"Precedence: bulk"}, "", u"Precedence: bulk"},
      {"list", {u"From: anna@club.example", u"Precedence: LIST"}, "", u"Precedence"},
      {"junk", {u"From: anna@club.example", u"Precedence: junk"}, "", u"Precedence"},
      {"a bounce", {u"From: anna@club.example", u"Return-Path: <>"}, "", u"bounce"},
      {"MAILER-DAEMON",
       {u"From: Mail Delivery System <MAILER-DAEMON@mx.example>"},
       "",
       u"mail system"},
      {"postmaster as Sender",
       {u"From: anna@club.example", u"Sender: postmaster@club.example"},
       "",
       u"mail system"},
      {"a Reply-To to the mail system",
       {u"From: anna@club.example", u"Reply-To: mailer-daemon@club.example"},
       "",
       u"mail system"},
      {"no From at all", {u"Subject: flight"}, "", u"no sender address"},
      {"an address a header cannot carry",
       {u"From: \"a b\"@club.example"},
       "",
       u"cannot be written to"},
      {"an address without a domain", {u"From: anna"}, "", u"cannot be written to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReceiptDecision decision = DecideReceipt(Headers(c.lines));
    if (c.to.empty()) {
      EXPECT_FALSE(decision.addressee);
      EXPECT_NE(decision.no_receipt_because.find(c.because), std::u16string::npos)
          << net::ToUtf8(decision.no_receipt_because);
    } else {
      // Has to be an ASSERT: the next line dereferences addressee, which is empty when the receipt
      // was refused.
      ASSERT_TRUE(decision.addressee) << net::ToUtf8(decision.no_receipt_because);
      EXPECT_EQ(decision.addressee->address, c.to);
    }
  }
}

TEST(ReceiptAddressee, KeepsTheMessageIdOnlyWhenItIsOne) {
  mime::InitializeQuillet();
  // Dereferences the addressee unchecked, which holds only because the From line here always earns
  // a receipt.
  const auto id = [](const std::u16string& line) {
    return DecideReceipt(Headers({u"From: Anna <anna@club.example>", line})).addressee->message_id;
  };
  // An id is kept with its angle brackets. Blanks around it are trimmed, and the header name is
  // matched in either case.
  EXPECT_EQ(id(u"Message-ID: <a.1@club.example>"), "<a.1@club.example>");
  EXPECT_EQ(id(u"Message-Id:   <a.1@club.example>  "), "<a.1@club.example>");
  // No brackets, a blank inside, or two ids in one line each give an empty id.
  EXPECT_EQ(id(u"Message-ID: a.1@club.example"), "");
  EXPECT_EQ(id(u"Message-ID: <a 1@club.example>"), "");
  EXPECT_EQ(id(u"Message-ID: <a.1@club.example> <b@x>"), "");
  EXPECT_EQ(DecideReceipt(Headers({u"From: Anna <anna@club.example>"})).addressee->name, u"Anna");
}

}  // namespace
}  // namespace quillet::app
