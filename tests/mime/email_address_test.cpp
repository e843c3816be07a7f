/*
 * Checks how e-mail addresses are parsed, printed, edited and collected in lists. Text is split
 * into a display name and an address, and printing joins them again, adding quotes and brackets
 * where the parts need them. A list cuts a header into such items and can filter, sort and copy
 * them. Encoded display names are decoded in a further step, which needs the header coders to be
 * registered first.
 */
#include "mime/email_address.h"

#include <gtest/gtest.h>

#include <string>

#include "mime/header_coders.h"
#include "net/text_encoding.h"

namespace quillet::mime {

namespace {

// The printed form has a column of its own because parsing does not keep everything: comments
// vanish, and blanks at the ends and around domain dots go.
struct ParseCase {
  const char16_t* text;
  const char16_t* name;
  const char16_t* address;
  const char16_t* printed;
};

TEST(EmailAddress, ParsesOneAddress) {
  const ParseCase cases[] = {
      {u"John Doe <john@example.com>", u"John Doe", u"john@example.com",
       u"John Doe <john@example.com>"},
      {u"  \"Doe, John\" <john@example.com> ", u"Doe, John", u"john@example.com",
       u"\"Doe, John\" <john@example.com>"},
      {u"john@example.com", u"", u"john@example.com", u"john@example.com"},
      {u"<john@example.com>", u"", u"john@example.com", u"john@example.com"},
      // two words and no address: only the word followed by a blank is kept
      {u"John Doe", u"John ", u"", u"John  <>"},
      // the closing quote is searched from the end, so the escape stays in the name
      {u"\"John \\\"Q\\\" Doe\" <j@x.org>", u"John \\\"Q\\\" Doe", u"j@x.org",
       u"\"John \\\\\\\"Q\\\\\\\" Doe\" <j@x.org>"},
      // comments are dropped, wherever they stand
      {u"john@example.com (John Doe)", u"", u"john@example.com", u"john@example.com"},
      {u"John (the man) Doe <j@x.org>", u"John Doe", u"j@x.org", u"John Doe <j@x.org>"},
      {u"J <j@x.org> (work)", u"J", u"j@x.org", u"J <j@x.org>"},
      // blanks around the dots of a bracketed domain
      {u"A <a.b@x . org>", u"A", u"a.b@x.org", u"A <a.b@x.org>"},
      {u"  ", u"", u"", u""},
      {u"local", u"", u"local", u"local"},
  };
  for (const ParseCase& c : cases) {
    // The constructor parses the text; Text() then builds the printed form anew from the name and
    // address.
    EmailAddress item(c.text);
    EXPECT_EQ(item.Name(), c.name) << net::ToUtf8(c.text);
    EXPECT_EQ(item.Address(), c.address) << net::ToUtf8(c.text);
    EXPECT_EQ(item.Text(), c.printed) << net::ToUtf8(c.text);
  }
}

TEST(EmailAddress, PrintsNameAndAddress) {
  // A name without an address still gets empty brackets. A name equal to the address apart from
  // letter case is left out, but the brackets stay. A dot is enough for a name to be quoted, and a
  // local part that needs quotes brings brackets with it.
  struct Case {
    const char16_t* name;
    const char16_t* address;
    const char16_t* printed;
  } cases[] = {
      {u"", u"", u""},
      {u"Only Name", u"", u"Only Name <>"},
      {u"Dr. Who", u"who@tardis.space", u"\"Dr. Who\" <who@tardis.space>"},
      {u"J@X.ORG", u"j@x.org", u"<j@x.org>"},
      // a dotted local part stays bare; one with other odd characters is quoted
      {u"", u"john.doe@x.org", u"john.doe@x.org"},
      {u"", u"john doe@x.org", u"<\"john doe\"@x.org>"},
      {u"", u"a\"b@x", u"<\"a\\\"b\"@x>"},
      {u"N", u"no-at-sign", u"N <no-at-sign>"},
  };
  for (const Case& c : cases) {
    EmailAddress item;
    // The setters store both parts without parsing, so odd characters reach the printing code
    // unchanged.
    item.SetName(c.name);
    item.SetAddress(c.address);
    EXPECT_EQ(item.Text(), c.printed) << net::ToUtf8(c.name) << " / " << net::ToUtf8(c.address);
  }
}

TEST(EmailAddress, PrintedFormParsesBack) {
  // No name here contains a quote or a backslash: the parser keeps escapes as part of the name and
  // printing escapes them again, so such a name would not come back unchanged.
  const std::pair<std::u16string, std::u16string> items[] = {
      {u"John Doe", u"j@x.org"},
      {u"Doe, John", u"j@x.org"},
      {u"", u"j@x.org"},
      {u"Dr. Who", u"who@tardis.space"},
      {u"", u"john doe@x.org"},
      {u"M\u00FCller", u"m@x.de"},
      {u"A (not a comment)", u"a@b.c"},
      {u"x", u"first.last@sub.example.org"},
  };
  for (const auto& [name, address] : items) {
    EmailAddress item;
    item.SetName(name);
    item.SetAddress(address);
    const EmailAddress back(item.Text());
    EXPECT_EQ(back.Name(), name) << net::ToUtf8(item.Text());
    EXPECT_EQ(back.Address(), address) << net::ToUtf8(item.Text());
  }
}

TEST(EmailAddress, UserAndDomain) {
  EmailAddress item(u"a@b@c.org");
  EXPECT_EQ(item.User(), u"a@b");
  EXPECT_EQ(item.Domain(), u"c.org");
  item.SetDomain(u"z.org");
  EXPECT_EQ(item.Address(), u"a@z.org");
  item.SetUser(u"q");
  EXPECT_EQ(item.Address(), u"q@z.org");

  // Without an "@" both getters are empty. SetDomain then takes the whole text as the user, while
  // SetUser further down takes it as the domain.
  EmailAddress bare(u"abc");
  EXPECT_EQ(bare.User(), u"");
  EXPECT_EQ(bare.Domain(), u"");
  bare.SetDomain(u"x.org");
  EXPECT_EQ(bare.Address(), u"abc@x.org");
  EmailAddress user(u"abc");
  user.SetUser(u"u");
  EXPECT_EQ(user.Address(), u"u@abc");
}

TEST(EmailAddressList, SplitsAHeaderIntoAddresses) {
  // Commas inside quotes or comments do not split. Empty entries, group names up to the colon and
  // the closing semicolon are dropped, so a group without members gives an empty list.
  struct Case {
    const char16_t* text;
    net::StringList printed;
  } cases[] = {
      {u"\"Doe, John\" <j@x.org>, jane@y.org", {u"\"Doe, John\" <j@x.org>", u"jane@y.org"}},
      {u"a@x.org, , ,b@y.org,", {u"a@x.org", u"b@y.org"}},
      {u"<>, a@x.org", {u"a@x.org"}},
      {u"Friends: a@x.org, B <b@y.org>;", {u"a@x.org", u"B <b@y.org>"}},
      {u"Team: a@x.org; c@z.org", {u"a@x.org", u"c@z.org"}},
      {u"a@x.org (Smith, A), b@y.org", {u"a@x.org", u"b@y.org"}},
      {u"\"A \\\", B\" <a@x.org>, b@y.org", {u"\"A \\\\\\\", B\" <a@x.org>", u"b@y.org"}},
      {u"single@x.org", {u"single@x.org"}},
      {u"Undisclosed recipients:;", {}},
      {u" \t ", {}},
      {u"", {}},
  };
  for (const Case& c : cases) {
    EmailAddressList list;
    // An item that is already there shows that setting the text replaces the list, even when the
    // text holds no address.
    list.Add();
    list.SetEMailAddresses(c.text);
    net::StringList printed;
    list.FillTStrings(printed);
    EXPECT_EQ(printed, c.printed) << net::ToUtf8(c.text);
  }
  EmailAddressList list;
  list.SetEMailAddresses(u"A <a@x.org>,b@y.org");
  EXPECT_EQ(list.EMailAddresses(), u"A <a@x.org>, b@y.org");
}

TEST(EmailAddressList, DomainsSortingAndCopies) {
  EmailAddressList list;
  list.SetEMailAddresses(u"c@Beta.org, A <a@alpha.org>, b@BETA.org, d@alpha.org");
  // The old entry has to disappear. Domains come back in lower case, once each, in the order in
  // which they first occur.
  net::StringList domains = {u"old"};
  list.GetDomains(domains);
  EXPECT_EQ(domains, (net::StringList{u"beta.org", u"alpha.org"}));

  // The domain is compared without regard to case, but the copied addresses keep their own
  // spelling and order.
  EmailAddressList beta;
  list.AddressesByDomain(beta, u"beta.ORG");
  EXPECT_EQ(beta.EMailAddresses(), u"c@Beta.org, b@BETA.org");

  // Refers to the first slot to show that sorting moves the contents between items: the same
  // object holds another address afterwards.
  EmailAddress& first = list.Items(0);
  list.SortByDomain();
  // Sorting, unlike the domain filter, does respect case: capitals come before small letters, so
  // BETA precedes Beta and both precede alpha.
  EXPECT_EQ(list.EMailAddresses(), u"b@BETA.org, c@Beta.org, A <a@alpha.org>, d@alpha.org");
  EXPECT_EQ(first.Address(), u"b@BETA.org");

  EmailAddressList copy;
  copy.Add().SetText(u"keep@x.org");
  copy.AddItems(list);
  EXPECT_EQ(copy.Count(), 5);
  // Adding a list to itself must stop at the original five items and not chase its own growing
  // end.
  copy.AddItems(copy);
  EXPECT_EQ(copy.Count(), 10);
  // Assign replaces all ten items with the two of the other list, so one is left after the Delete
  // below.
  copy.Assign(beta);
  EXPECT_EQ(copy.EMailAddresses(), beta.EMailAddresses());
  copy.SetItem(0, EmailAddress(u"N <n@x.org>"));
  EXPECT_EQ(copy.Items(0).Name(), u"N");
  copy.Delete(0);
  EXPECT_EQ(copy.Count(), 1);
}

TEST(DecodeAddressList, DecodesDisplayNames) {
  // Decoding looks up a coder for each charset, so the coders must be registered before the list
  // is read.
  RegisterHeaderCoders();
  EmailAddressList list;
  // An old item that the decoded list has to replace.
  list.Add().SetText(u"stale@x.org");
  DecodeAddressList(
      u"\"=?ISO-8859-1?Q?J=FCrgen?=\" <j@x.de>, =?UTF-8?B?w4Rsw7Y=?= <a@y.de>, plain@z.de", list);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Items(0).Name(), u"J\u00FCrgen");
  EXPECT_EQ(list.Items(0).Address(), u"j@x.de");
  EXPECT_EQ(list.Items(1).Name(), u"\u00C4l\u00F6");
  EXPECT_EQ(list.Items(2).Name(), u"");
  EXPECT_EQ(list.Items(2).Address(), u"plain@z.de");

  // quotes that only appear once the words are decoded are taken off as well
  EmailAddress item;
  // "=22" stands for a double quote and "_" for a blank, so the decoded text is "Quoted" in quotes
  // followed by a rest, which is cut off together with the quotes.
  item.SetName(u"=?UTF-8?Q?=22Quoted=22_rest?=");
  DecodeAddressName(item);
  EXPECT_EQ(item.Name(), u"Quoted");
}

TEST(DecodeAddressList, UnquoteName) {
  // Only a quote at the very start counts: the text up to the next quote is kept, or everything
  // after the first if no second one follows. Quotes further inside leave the name as it is.
  EXPECT_EQ(UnquoteName(u"\"abc\" rest"), u"abc");
  EXPECT_EQ(UnquoteName(u"\"abc"), u"abc");
  EXPECT_EQ(UnquoteName(u"abc \"x\""), u"abc \"x\"");
  EXPECT_EQ(UnquoteName(u""), u"");
}

}  // namespace

}  // namespace quillet::mime
