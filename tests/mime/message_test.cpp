// The message object, its parts and the boundary stack.
#include "mime/message.h"

#include <gtest/gtest.h>

#include <chrono>

#include "mime/header_coders.h"

namespace quillet::mime {
namespace {

// A fresh message pairs kDefault with the "MIME" encoder, although SetEncoding(kDefault) selects
// "UUE" in a later test; the starting encoder does not come from that setter. The sender count is
// read through FromList(), because calling From() would itself add an entry.
TEST(Message, FreshMessageIsInClearedStateWithMimeEncoder) {
  Message msg;
  EXPECT_EQ(msg.Encoding(), MessageEncoding::kDefault);
  EXPECT_EQ(msg.AttachmentEncoding(), u"MIME");
  EXPECT_FALSE(msg.NoDecode());
  EXPECT_EQ(msg.Priority(), MessagePriority::kNormal);
  EXPECT_TRUE(msg.ConvertPreamble());
  EXPECT_EQ(msg.Date(), 0);
  EXPECT_EQ(msg.FromList().Count(), 0);
}

TEST(Message, FromIsNeverMissing) {
  Message msg;
  // Reading From() on an empty list creates a blank entry, so the count goes from 0 to 1 through a
  // mere read. Later calls return that same entry: after SetAddress the count is still 1 and
  // Items(0) carries the new address.
  EXPECT_EQ(msg.From().Text(), u"");
  EXPECT_EQ(msg.FromList().Count(), 1);
  msg.From().SetAddress(u"pilot@club.example");
  EXPECT_EQ(msg.FromList().Count(), 1);
  EXPECT_EQ(msg.FromList().Items(0).Address(), u"pilot@club.example");
}

TEST(Message, ClearResetsHeaderFieldsAndKeepsSettings) {
  Message msg;
  // Set by the handler below, which returns an empty pointer. That lets the end of the test prove
  // two things with one call: the handler survived Clear(), and a null result still yields an
  // attachment.
  bool create_called = false;
  msg.on_create_attachment = [&](Message&, const net::StringList&) {
    create_called = true;
    return std::unique_ptr<Attachment>();
  };
  // The body does nothing, since the test asks only whether a handler is still installed after
  // Clear().
  msg.on_initialize_iso = [](char16_t&, std::u16string&) {};
  msg.SetAttachmentTempDirectory(u"/var/tmp");
  msg.SetExceptionOnBlockedAttachments(true);
  msg.SetNoDecode(true);
  msg.SetNoEncode(true);
  msg.SetIsEncoded(true);
  // The setter adds the angle brackets, which is why the value that outlives Clear() is compared
  // with "<parent@x>".
  msg.SetInReplyTo(u"parent@x");
  // This choice does not last until Clear(): SetEncoding(kPlainText) further down switches the
  // encoder to "UUE", and that is the value expected at the end.
  msg.SetAttachmentEncoding(u"XXE");

  msg.SetSubject(u"s");
  msg.SetDate(45000.5);
  msg.SetMsgId(u"id@x");
  msg.SetUID(u"7");
  msg.SetOrganization(u"club");
  msg.SetReferences(u"<r@x>");
  msg.SetContentType(u"multipart/mixed");
  // Set after the content type, because SetContentType can rewrite the charset. In this order the
  // field surely holds a value for Clear() to remove.
  msg.SetCharSet(u"utf-8");
  msg.SetContentTransferEncoding(u"7bit");
  msg.SetContentDisposition(u"inline");
  msg.SetPriority(MessagePriority::kHighest);
  msg.SetEncoding(MessageEncoding::kPlainText);
  msg.SetConvertPreamble(false);
  msg.SetIsMsgSinglePartMime(true);
  // The enum value serves as a bit position in the flag set, hence the cast to size_t.
  msg.SetFlags(MessageFlags().set(static_cast<size_t>(MessageFlag::kSeen)));
  msg.From().SetText(u"a@x");
  msg.Recipients().Add().SetText(u"b@x");
  msg.CCList().Add().SetText(u"c@x");
  msg.BccList().Add().SetText(u"d@x");
  msg.ReplyTo().Add().SetText(u"e@x");
  msg.Sender().SetText(u"Sender <f@x>");
  msg.ReceiptRecipient().SetText(u"g@x");
  msg.NewsGroups() = {u"rec.aviation"};
  msg.Body() = {u"line"};
  msg.AddHeader(u"Subject: s");
  msg.ExtraHeaders().Add(u"X-A: 1");
  msg.LastGeneratedHeaders().Add(u"X-B: 2");
  msg.MIMEBoundary().Push(u"b", -1);
  msg.MessageParts().Add(std::make_unique<TextPart>(&msg.MessageParts()));

  // The checks after this call fall into two groups: fields that describe one particular message
  // must be empty or back at their defaults, while settings, handlers and the In-Reply-To value
  // must be unchanged.
  msg.Clear();

  EXPECT_EQ(msg.Subject(), u"");
  EXPECT_EQ(msg.Date(), 0);
  EXPECT_EQ(msg.MsgId(), u"");
  EXPECT_EQ(msg.UID(), u"");
  EXPECT_EQ(msg.Organization(), u"");
  EXPECT_EQ(msg.References(), u"");
  EXPECT_EQ(msg.ContentType(), u"");
  EXPECT_EQ(msg.CharSet(), u"");
  EXPECT_EQ(msg.ContentTransferEncoding(), u"");
  EXPECT_EQ(msg.TransferEncoding(), TransferEncoding::kNone);
  EXPECT_EQ(msg.ContentDisposition(), u"");
  EXPECT_EQ(msg.Priority(), MessagePriority::kNormal);
  EXPECT_EQ(msg.Encoding(), MessageEncoding::kDefault);
  EXPECT_TRUE(msg.ConvertPreamble());
  EXPECT_FALSE(msg.IsMsgSinglePartMime());
  EXPECT_TRUE(msg.Flags().none());
  // Counted on the list on purpose: From().Text() would also be empty, but the call would add an
  // entry and hide whether the list had been cleared.
  EXPECT_EQ(msg.FromList().Count(), 0);
  EXPECT_EQ(msg.Recipients().Count(), 0);
  EXPECT_EQ(msg.CCList().Count(), 0);
  EXPECT_EQ(msg.BccList().Count(), 0);
  EXPECT_EQ(msg.ReplyTo().Count(), 0);
  EXPECT_EQ(msg.Sender().Text(), u"");
  EXPECT_EQ(msg.ReceiptRecipient().Text(), u"");
  EXPECT_TRUE(msg.NewsGroups().empty());
  EXPECT_TRUE(msg.Body().empty());
  EXPECT_EQ(msg.Headers().Count(), 0);
  EXPECT_EQ(msg.ExtraHeaders().Count(), 0);
  EXPECT_EQ(msg.LastGeneratedHeaders().Count(), 0);
  EXPECT_EQ(msg.MIMEBoundary().Count(), 0);
  EXPECT_EQ(msg.MessageParts().Count(), 0);

  EXPECT_EQ(msg.AttachmentTempDirectory(), u"/var/tmp");
  EXPECT_TRUE(msg.on_initialize_iso);
  EXPECT_TRUE(msg.ExceptionOnBlockedAttachments());
  EXPECT_TRUE(msg.NoDecode());
  EXPECT_TRUE(msg.NoEncode());
  EXPECT_TRUE(msg.IsEncoded());
  EXPECT_EQ(msg.InReplyTo(), u"<parent@x>");
  // Encoding went back to MessageEncoding::kDefault without touching the encoder chosen last.
  EXPECT_EQ(msg.AttachmentEncoding(), u"UUE");
  // The installed handler returns null here, so a non-null result must come from the fallback
  // inside DoCreateAttachment. This call has to precede the check of create_called, which it sets.
  EXPECT_NE(msg.DoCreateAttachment({}), nullptr);
  EXPECT_TRUE(create_called);
}

// Each bracket is completed on its own: "<id@host" gains just the closing one, and an id that has
// both is left alone. Empty input stays empty instead of turning into "<>", so an unset id remains
// recognisable. Both setters must agree with the static function.
TEST(Message, BracketMessageId) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"", u""},
      {u"id@host", u"<id@host>"},
      {u"<id@host", u"<id@host>"},
      {u"id@host>", u"<id@host>"},
      {u"<id@host>", u"<id@host>"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(Message::BracketMessageId(in), out);
    Message msg;
    msg.SetMsgId(in);
    msg.SetInReplyTo(in);
    EXPECT_EQ(msg.MsgId(), out);
    EXPECT_EQ(msg.InReplyTo(), out);
  }
}

// Choosing an encoding also chooses an encoder: kMime gives "MIME", while kPlainText and kDefault
// give "UUE". Going through kMime in between makes the second "UUE" a real change and not a
// leftover of the first.
TEST(Message, EncodingChoosesEncoderAndUnknownEncoderIsRefused) {
  Message msg;
  msg.SetEncoding(MessageEncoding::kPlainText);
  EXPECT_EQ(msg.AttachmentEncoding(), u"UUE");
  msg.SetEncoding(MessageEncoding::kMime);
  EXPECT_EQ(msg.AttachmentEncoding(), u"MIME");
  msg.SetEncoding(MessageEncoding::kDefault);
  EXPECT_EQ(msg.AttachmentEncoding(), u"UUE");

  // A known encoder that differs from the "UUE" selected just before, so the last check can tell
  // that a refused name leaves the previous choice in place.
  msg.SetAttachmentEncoding(u"binhex4");
  try {
    msg.SetAttachmentEncoding(u"yEnc");
    // Reached only if nothing was thrown; without it a silently accepted name would pass the test.
    ADD_FAILURE() << "no error";
  } catch (const net::Error& e) {
    EXPECT_EQ(e.Message(), u"Message encoder not found: yEnc");
  }
  EXPECT_EQ(msg.AttachmentEncoding(), u"binhex4");
}

// A charset parameter is cut out of the type and stored without its quotes. An empty value becomes
// text/plain, and text/plain without a charset sets "us-ascii" even over an earlier "utf-8". For
// application/pdf the earlier "koi8-r" stays, and so does the name parameter within the type.
TEST(Message, ContentTypeSetterMovesCharset) {
  struct Case {
    std::u16string value, char_set_before, content_type, char_set;
  };
  const Case cases[] = {
      {u"", u"utf-8", u"text/plain", u"us-ascii"},
      {u"text/html; charset=\"UTF-8\"", u"", u"text/html", u"UTF-8"},
      {u"text/plain", u"utf-8", u"text/plain", u"us-ascii"},
      {u"application/pdf; name=a.pdf", u"koi8-r", u"application/pdf; name=a.pdf", u"koi8-r"},
  };
  for (const auto& c : cases) {
    Message msg;
    // Must come before SetContentType, since the cases differ in whether that setter keeps or
    // replaces an existing charset.
    msg.SetCharSet(c.char_set_before);
    msg.SetContentType(c.value);
    EXPECT_EQ(msg.ContentType(), c.content_type);
    EXPECT_EQ(msg.CharSet(), c.char_set);
  }
}

TEST(Message, DoCreateAttachmentUsesTheHandlersObjectOrAFileAttachment) {
  Message msg;
  // With no handler installed the result is an AttachmentFile whose stored path is still empty.
  std::unique_ptr<Attachment> part = msg.DoCreateAttachment({u"Content-Type=image/png"});
  auto* file = dynamic_cast<AttachmentFile*>(part.get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->StoredPathName(), u"");
  // Made for the message, but not one of its parts until it is added.
  EXPECT_EQ(file->OwnerMessage(), &msg);
  EXPECT_EQ(file->Index(), -1);
  EXPECT_EQ(msg.MessageParts().Count(), 0);
  // Ownership moves into the collection, but the object stays the same, so the raw pointer taken
  // earlier can still be used to see the index change from -1 to 0.
  msg.MessageParts().Add(std::move(part));
  EXPECT_EQ(file->Index(), 0);

  net::StringList seen_headers;
  AttachmentFile* own = nullptr;
  msg.on_create_attachment = [&](Message& m, const net::StringList& headers) {
    seen_headers = headers;
    auto made = std::make_unique<AttachmentFile>(&m.MessageParts(), u"/srv/flights/x.igc");
    // The address is noted before the pointer is moved out, so the test can check that the caller
    // receives this very object and not a copy or a default one.
    own = made.get();
    return std::unique_ptr<Attachment>(std::move(made));
  };
  part = msg.DoCreateAttachment({u"Content-Type=text/x"});
  EXPECT_EQ(part.get(), own);
  EXPECT_EQ(seen_headers, net::StringList{u"Content-Type=text/x"});
  // Still the one part added earlier; an object supplied by the handler does not join the
  // collection by itself either.
  EXPECT_EQ(msg.MessageParts().Count(), 1);
}

// ---- parts ------------------------------------------------------------------------------

TEST(MessageParts, PartsJoinInOrderWhenAddedAndLeaveWhenDeleted) {
  Message msg;
  MessageParts& parts = msg.MessageParts();
  auto* first = parts.Add(std::make_unique<TextPart>(&parts));
  // Passing the collection to the constructor links the part to its message but does not enlist
  // it: the index is -1 and the count stays at 1 until Add().
  auto pending = std::make_unique<AttachmentFile>(&parts);
  EXPECT_EQ(pending->Index(), -1);
  EXPECT_EQ(pending->OwnerMessage(), &msg);
  EXPECT_EQ(parts.Count(), 1);
  // Add() takes over the pointer and returns a plain one, which the test uses from here on because
  // "pending" is empty after the move.
  auto* second = parts.Add(std::move(pending));
  auto* third = parts.Add(std::make_unique<TextPart>(&parts));
  EXPECT_EQ(first->Index(), 0);
  EXPECT_EQ(second->Index(), 1);
  EXPECT_EQ(third->Index(), 2);
  EXPECT_EQ(first->ParentPart(), -1);
  EXPECT_EQ(first->Headers().QuoteType(), HeaderQuotingType::kRfc822);
  EXPECT_EQ(first->PartType(), MessagePartType::kText);
  EXPECT_EQ(second->PartType(), MessagePartType::kAttachment);

  // The reader drops a part that failed half-way before adding it: nothing changes here.
  { auto dropped = std::make_unique<TextPart>(&parts); }
  // An ASSERT, because the deletions and the subscript below rely on there being three parts.
  ASSERT_EQ(parts.Count(), 3);

  // Deleting closes the gap: "third" moves from index 2 to 1, and to 0 after the next deletion. An
  // index held across a deletion may therefore name another part, and the pointers to deleted
  // parts are not used again.
  parts.Delete(1);
  ASSERT_EQ(parts.Count(), 2);
  EXPECT_EQ(parts[1], third);

  parts.Delete(0);
  ASSERT_EQ(parts.Count(), 1);
  EXPECT_EQ(third->Index(), 0);

  // A part made on its own belongs to the collection it is added to.
  auto* adopted = parts.Add(std::make_unique<TextPart>(nullptr));
  EXPECT_EQ(adopted->OwnerMessage(), &msg);
  EXPECT_EQ(adopted->Index(), 1);

  TextPart standalone(nullptr);
  EXPECT_EQ(standalone.Index(), -1);
  EXPECT_EQ(standalone.OwnerMessage(), nullptr);
}

TEST(MessageParts, ResolveContentType) {
  Message msg;
  MessageParts& parts = msg.MessageParts();
  // Becomes index 0 and later serves as the parent. Its capitals and boundary parameter check that
  // the digest type is recognised regardless of case and of what follows it.
  parts.Add(std::make_unique<TextPart>(&parts))->SetContentType(u"Multipart/Digest; boundary=x");
  parts.Add(std::make_unique<TextPart>(&parts))->SetContentType(u"multipart/mixed");
  auto* part = parts.Add(std::make_unique<TextPart>(&parts));
  // The reader resolves a part's type before the part is added.
  TextPart pending(&parts);

  // Outside MIME an absent type stays absent, and a given type is passed through as it is.
  msg.SetEncoding(MessageEncoding::kPlainText);
  EXPECT_EQ(part->ResolveContentType(u""), u"");
  EXPECT_EQ(part->ResolveContentType(u"image/gif"), u"image/gif");

  EXPECT_EQ(pending.ResolveContentType(u""), u"");

  msg.SetEncoding(MessageEncoding::kMime);
  EXPECT_EQ(part->ResolveContentType(u""), u"text/plain");
  EXPECT_EQ(pending.ResolveContentType(u""), u"text/plain");
  // The parent is named by its index in the collection. Under the digest at 0 an absent type means
  // message/rfc822, as MIME defines for digests; under multipart/mixed at 1 it is text/plain
  // again.
  part->SetParentPart(0);
  EXPECT_EQ(part->ResolveContentType(u""), u"message/rfc822");
  part->SetParentPart(1);
  EXPECT_EQ(part->ResolveContentType(u""), u"text/plain");

  TextPart standalone(nullptr);
  // Without an owner message there is no encoding to consult, so the empty type is returned
  // unchanged.
  EXPECT_EQ(standalone.ResolveContentType(u""), u"");
}

TEST(MessageParts, ContentSettersMoveParametersIntoFields) {
  RegisterHeaderCoders();
  TextPart part(nullptr);
  // The charset and name parameters move into their own fields, and the stored header line is
  // shortened to match. A parameter without a field, here format=flowed, stays in the type.
  part.SetContentType(u"text/plain; charset=\"ISO-8859-1\"; name=log.txt; format=flowed");
  EXPECT_EQ(part.ContentType(), u"text/plain; format=flowed");
  EXPECT_EQ(part.Headers().Values(u"Content-Type"), u"text/plain; format=flowed");
  EXPECT_EQ(part.CharSet(), u"ISO-8859-1");
  EXPECT_EQ(part.Name(), u"log.txt");

  part.SetContentType(u"text/html");  // no parameters: the fields keep their values
  EXPECT_EQ(part.CharSet(), u"ISO-8859-1");
  EXPECT_EQ(part.Name(), u"log.txt");

  // The name is an encoded word: the UTF-8 bytes C3 BC become U+00FC. The field thus holds
  // readable text, and a later disposition without a filename does not erase it.
  part.SetContentDisposition(u"attachment; filename=\"=?UTF-8?Q?Fl=C3=BCge.igc?=\"");
  EXPECT_EQ(part.ContentDisposition(), u"attachment");
  EXPECT_EQ(part.FileName(), u"Fl\u00fcge.igc");
  part.SetContentDisposition(u"inline");
  EXPECT_EQ(part.FileName(), u"Fl\u00fcge.igc");

  part.SetContentTransfer(u"base64");
  part.SetContentID(u"<id>");
  part.SetContentLocation(u"here");
  part.SetContentDescription(u"log");
  EXPECT_EQ(part.ContentTransfer(), u"base64");
  EXPECT_EQ(part.ContentID(), u"<id>");
  EXPECT_EQ(part.ContentLocation(), u"here");
  EXPECT_EQ(part.ContentDescription(), u"log");
  // An empty value removes the header line altogether, so looking up its name gives -1 and not a
  // line with nothing in it.
  part.SetContentTransfer(u"");
  EXPECT_EQ(part.Headers().IndexOfName(u"Content-Transfer-Encoding"), -1);

  EXPECT_EQ(MessagePart::GetCharSet(u"text/plain; charset=utf-8"), u"utf-8");
  EXPECT_EQ(MessagePart::GetCharSet(u"text/plain"), u"");
}

// ---- boundary stack ---------------------------------------------------------------------

TEST(MIMEBoundary, PushAndPopNestedBoundaries) {
  MimeBoundary stack;
  EXPECT_EQ(stack.Boundary(), u"");
  EXPECT_EQ(stack.ParentPart(), -1);
  stack.Push(u"one", -1);
  // Boundary() and ParentPart() both describe the innermost entry, so they change together on a
  // push and return to "one" and -1 on a pop.
  stack.Push(u"two", 0);
  EXPECT_EQ(stack.Count(), 2);
  EXPECT_EQ(stack.Boundary(), u"two");
  EXPECT_EQ(stack.ParentPart(), 0);
  stack.Pop();
  EXPECT_EQ(stack.Boundary(), u"one");
  EXPECT_EQ(stack.ParentPart(), -1);
  stack.Pop();
  // One pop more than there were pushes: the count must stay at 0 and the getters must return
  // their empty-stack values.
  stack.Pop();
  EXPECT_EQ(stack.Count(), 0);
  EXPECT_EQ(stack.Boundary(), u"");
  EXPECT_EQ(stack.ParentPart(), -1);
}

}  // namespace
}  // namespace quillet::mime
