#include "app/receipts/receipt_addressee.h"

#include "mime/email_address.h"
#include "mime/header_values.h"
#include "net/string_helpers.h"
#include "net/text_encoding.h"

namespace quillet::app {

namespace {

// Precedence values of mail sent to many at once (RFC 2076, RFC 3834).
const char16_t* const kBulkPrecedence[] = {u"bulk", u"list", u"junk"};
// Local parts of the mail system's own senders: bounces and reports.
const char16_t* const kMailSystemSenders[] = {u"mailer-daemon", u"postmaster"};

ReceiptDecision NoReceipt(std::u16string because) {
  return {std::nullopt, std::move(because)};
}

// The first address of a header, decoded as the reader does for From.
mime::EmailAddress FirstAddress(const mime::HeaderList& headers, std::u16string_view name) {
  mime::EmailAddressList list;
  mime::DecodeAddressList(headers.Values(name), list);
  return list.Count() > 0 ? mime::EmailAddress(list.Items(0)) : mime::EmailAddress();
}

bool FromMailSystem(const mime::EmailAddress& address) {
  const std::u16string& text = address.Address();
  const size_t at = text.rfind(u'@');
  const std::u16string_view local = std::u16string_view(text).substr(0, at);
  for (const char16_t* sender : kMailSystemSenders) {
    if (net::SameTextIgnoringCase(local, sender)) return true;
  }
  return false;
}

// "<id>" with printable ASCII inside and no blank or bracket: anything else is not put into
// In-Reply-To and References.
std::string UsableMessageId(std::u16string_view id) {
  if (id.size() < 3 || id.front() != u'<' || id.back() != u'>') return {};
  for (char16_t c : id.substr(1, id.size() - 2)) {
    if (c <= 0x20 || c >= 0x7F || c == u'<' || c == u'>') return {};
  }
  return net::ToUtf8(id);
}

}  // namespace

ReceiptDecision DecideReceipt(const mime::HeaderList& headers) {
  const std::u16string auto_submitted = headers.Values(u"Auto-Submitted");
  if (!auto_submitted.empty() && !mime::HeaderMainValueIs(auto_submitted, u"no"))
    return NoReceipt(u"sent automatically (Auto-Submitted: " + auto_submitted + u")");
  const std::u16string precedence = headers.Values(u"Precedence");
  for (const char16_t* bulk : kBulkPrecedence) {
    if (mime::HeaderMainValueIs(precedence, bulk))
      return NoReceipt(u"list or bulk mail (Precedence: " + precedence + u")");
  }
  // A bounce: its envelope sender is empty so that nothing ever answers it.
  if (net::TrimBlanks(headers.Values(u"Return-Path")) == u"<>")
    return NoReceipt(u"a bounce (Return-Path: <>)");

  mime::EmailAddress to = FirstAddress(headers, u"Reply-To");
  if (to.Address().empty()) to = FirstAddress(headers, u"From");
  for (const mime::EmailAddress& sender :
       {FirstAddress(headers, u"Return-Path"), FirstAddress(headers, u"Sender"),
        FirstAddress(headers, u"From"), to}) {
    if (FromMailSystem(sender))
      return NoReceipt(u"from the mail system (" + sender.Address() + u")");
  }
  if (to.Address().empty()) return NoReceipt(u"no sender address");
  if (!IsUsableAddress(to.Address()))
    return NoReceipt(u"the sender's address cannot be written to");
  ReceiptAddressee addressee;
  addressee.address = net::ToUtf8(to.Address());
  addressee.name = to.Name();
  addressee.message_id = UsableMessageId(net::TrimBlanks(headers.Values(u"Message-ID")));
  return {std::move(addressee), {}};
}

}  // namespace quillet::app
