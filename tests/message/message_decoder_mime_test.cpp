// The MIME part decoder on its own: start checks against the boundary stack, part headers
// and bodies read from an in-memory source, and the choice of part type and file name.
#include "message/message_decoder_mime.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "message/message.h"
#include "message/message_decoder_uue.h"
#include "message/startup.h"

namespace quillet {
namespace {

using TDecoderPtr = std::unique_ptr<TIdMessageDecoder>;

// A decoder reading the given bytes as its source.
template <class TDecoder>
void FeedSource(TDecoder& ADecoder, const std::string& ABytes) {
  auto source = std::make_unique<TIdMemoryStream>();
  source->WriteBuffer(ABytes.data(), ABytes.size());
  // Writing leaves the position at the end, so without this the decoder would find nothing to
  // read.
  source->SetPosition(0);
  // The decoder takes ownership, so the caller has no stream to free.
  ADecoder.AdoptSourceStream(std::move(source));
}

// Copies the whole buffer whatever the stream position is, so no rewind is needed after a decoder
// has written to it.
std::string BytesOf(const TIdMemoryStream& AStream) {
  return {AStream.Bytes().begin(), AStream.Bytes().end()};
}

class MessageDecoderMIMETest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so repeated calls within one process have to be
  // harmless.
  void SetUp() override { InitializeQuillet(); }
  TIdMessage FMsg;
};

TEST_F(MessageDecoderMIMETest, StartCheckMatchesWholeBoundaryLinesIgnoringCase) {
  struct Case {
    std::u16string line;
    bool opens;
    bool closes;
  };
  // The line must be exactly two dashes and the boundary, with two more dashes to close. A single
  // trailing blank or a missing last dash makes it ordinary text.
  const Case cases[] = {
      {u"--Ab_1", true, false},   {u"--aB_1", true, false},   {u"--Ab_1--", false, true},
      {u"--AB_1--", false, true}, {u"--Ab_1 ", false, false}, {u"--Ab_1-- ", false, false},
      {u"Ab_1", false, false},    {u"---Ab_1", false, false}, {u"--Ab_", false, false},
      {u"--Ab_1-", false, false}, {u"", false, false},
  };
  TIdMessageDecoderInfoMIME check;
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.line));
    // A closing row pops the boundary, so each row starts again from a stack holding exactly one.
    FMsg.MIMEBoundary().Clear();
    FMsg.MIMEBoundary().Push(u"Ab_1", -1);
    TDecoderPtr decoder = check.CheckForStart(FMsg, c.line);
    // For an ordinary line no decoder is returned. dynamic_cast of a null pointer is null, so both
    // checks then come out false without a special case.
    EXPECT_EQ(dynamic_cast<TIdMessageDecoderMIME*>(decoder.get()) != nullptr, c.opens);
    EXPECT_EQ(dynamic_cast<TIdMessageDecoderMIMEIgnore*>(decoder.get()) != nullptr, c.closes);
    // Only the closing line pops its boundary; an opening line leaves it for the parts that
    // follow.
    EXPECT_EQ(FMsg.MIMEBoundary().Count(), c.closes ? 0 : 1);
  }
}

TEST_F(MessageDecoderMIMETest, WholeBodyEncodingTurnsTheFirstLineIntoAPart) {
  TIdMessageDecoderInfoMIME check;
  // No boundary is pushed in this test, so the encoding of the message itself is all that can
  // start a part, and 7bit does not.
  FMsg.SetContentTransferEncoding(u"7bit");
  EXPECT_EQ(check.CheckForStart(FMsg, u"QUJD"), nullptr);

  FMsg.SetContentTransferEncoding(u" Base64 ");
  TDecoderPtr decoder = check.CheckForStart(FMsg, u"QUJD");
  auto* mime = dynamic_cast<TIdMessageDecoderMIME*>(decoder.get());
  ASSERT_NE(mime, nullptr);
  EXPECT_TRUE(mime->BodyEncoded());
  // The line given to the start check is already part of the body, and the decoder has to keep it:
  // QUJD gives ABC and REVG from the source adds DEF. The lone dot then ends the message, which is
  // why msgEnd turns true and no further decoder is returned.
  FeedSource(*mime, "REVG\r\n.\r\n");
  TIdMemoryStream out;
  bool msgEnd = false;
  EXPECT_EQ(mime->ReadBody(out, msgEnd), nullptr);
  EXPECT_TRUE(msgEnd);
  EXPECT_EQ(BytesOf(out), "ABCDEF");
}

TEST_F(MessageDecoderMIMETest, RegisteredChecksAskMimeBeforeUue) {
  // A boundary that reads like a "begin" line: the MIME check, registered first, wins.
  FMsg.MIMEBoundary().Push(u"begin 644 x.igc", -1);
  TDecoderPtr decoder = TIdMessageDecoderList::CheckForStart(FMsg, u"--begin 644 x.igc");
  EXPECT_NE(dynamic_cast<TIdMessageDecoderMIME*>(decoder.get()), nullptr);
  // Without the two dashes the line is no boundary line, so the MIME check declines and the UUE
  // check gets its turn.
  decoder = TIdMessageDecoderList::CheckForStart(FMsg, u"begin 644 x.igc");
  EXPECT_NE(dynamic_cast<TIdMessageDecoderUUE*>(decoder.get()), nullptr);
}

TEST_F(MessageDecoderMIMETest, UueStartCheckNeedsAModeAboveZeroAndASpaceAfterIt) {
  struct Case {
    std::u16string line;
    bool starts;
    std::u16string fileName;
  };
  // The mode fills exactly three characters and a space must follow. " 44" fits after the first
  // blank, but "44 " is followed by "x" and "064" by "4", so those rows fail. A mode of 000 is
  // refused, while an empty file name is not.
  const Case cases[] = {
      {u"begin 644 flight.igc", true, u"flight.igc"},
      {u"BEGIN 600 ../logs/a b.igc", true, u"../logs/a b.igc"},
      {u"begin  44 x.igc", true, u"x.igc"},
      {u"begin 644 ", true, u""},
      {u"begin 000 x.igc", false, u""},
      {u"begin 44 x.igc", false, u""},
      {u"begin 0644 x.igc", false, u""},
      {u"begin x1f x.igc", false, u""},
      {u"begin 644", false, u""},
      {u"begins 644 x.igc", false, u""},
  };
  TIdMessageDecoderInfoUUE check;
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.line));
    TDecoderPtr decoder = check.CheckForStart(FMsg, c.line);
    // ASSERT ends the test if a decoder is missing where one is due, before the calls below could
    // dereference null.
    ASSERT_EQ(decoder != nullptr, c.starts);
    if (!decoder) continue;
    EXPECT_EQ(decoder->PartType(), mcptAttachment);
    // The name is kept as written, with its folders, unlike the names the MIME decoder picks.
    EXPECT_EQ(decoder->Filename(), c.fileName);
  }
}

TEST_F(MessageDecoderMIMETest, CheckAndSetTypeChoosesTextOrAttachmentAndTheFileName) {
  struct Case {
    std::u16string contentType;
    std::u16string disposition;
    TIdMessageCoderPartType type;
    std::u16string fileName;
  };
  // A disposition of attachment makes any type an attachment. Otherwise text and multipart types
  // count as text and the rest, an empty type included, as attachments. The disposition's filename
  // beats the type's name. The chosen name has encoded words decoded, loses its path and has
  // forbidden characters replaced, so "/var/log/a:b.igc" becomes "a_b.igc".
  const Case cases[] = {
      {u"text/plain", u"", mcptText, u""},
      {u"text/plain; name=flight.igc", u"", mcptText, u"flight.igc"},
      {u"text/plain; name=flight.igc", u"ATTACHMENT", mcptAttachment, u"flight.igc"},
      {u"multipart/alternative; boundary=x", u"", mcptText, u""},
      {u"application/octet-stream", u"inline; filename=a.igc", mcptAttachment, u"a.igc"},
      {u"", u"", mcptAttachment, u""},
      {u"message/rfc822", u"", mcptAttachment, u""},
      {u"application/x; name=type.igc", u"attachment; filename=disp.igc", mcptAttachment,
       u"disp.igc"},
      // An RFC 2231 name alone is not read; the type's "name" stands in.
      {u"image/png", u"attachment; filename*=utf-8''x.png", mcptAttachment, u""},
      {u"image/png; name=n.png", u"attachment; filename*=utf-8''x.png", mcptAttachment, u"n.png"},
      {u"application/x", u"attachment; filename=\"/var/log/a:b.igc\"", mcptAttachment, u"a_b.igc"},
      {u"application/x", u"attachment; filename=\"=?ISO-8859-1?Q?Fl=FCge?=.igc\"", mcptAttachment,
       u"Fl\u00fcge.igc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.contentType + u" | " + c.disposition));
    TIdMessageDecoderMIME decoder(&FMsg);
    decoder.CheckAndSetType(c.contentType, c.disposition);
    EXPECT_EQ(decoder.PartType(), c.type);
    EXPECT_EQ(decoder.Filename(), c.fileName);
  }
}

TEST_F(MessageDecoderMIMETest, RemoveInvalidCharsKeepsTheLastPathComponent) {
  struct Case {
    std::u16string in;
    std::u16string out;
  };
  // Both slash and backslash separate components, so "C:" goes with the path before its colon
  // could be replaced. A trailing separator leaves an empty name, ".." stays as it is, and blanks
  // and tabs are kept.
  const Case cases[] = {
      {u"a/b/c.igc", u"c.igc"},
      {u"C:\\logs\\d.igc", u"d.igc"},
      {u"logs/", u""},
      {u"..", u".."},
      {u"a:b*c?d\"e<f>g|h.igc", u"a_b_c_d_e_f_g_h.igc"},
      {u" spaced\t.igc ", u" spaced\t.igc "},
      {u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TIdMessageDecoderMIME::RemoveInvalidCharsFromFilename(c.in), c.out) << ToUtf8(c.in);
  }
}

TEST_F(MessageDecoderMIMETest, ReadHeaderJoinsContinuationsAndPushesANestedBoundary) {
  FMsg.MIMEBoundary().Push(u"outer", -1);
  new TIdText(&FMsg.MessageParts());  // an earlier part: the nested one gets index 1
  TIdMessageDecoderMIME decoder(&FMsg);
  FeedSource(decoder,
             "Content-Type : multipart/alternative;\r\n"
             "\t boundary=\"inner\"\r\n"
             "X-Note:   keep\ttab \r\n"
             "no colon here\r\n"
             "\r\n");
  decoder.ReadHeader();
  // The first colon becomes "=", and blanks on either side of it are dropped. A continuation is
  // joined without its line break, its leading tab turned into a space, hence the two spaces
  // before boundary. A tab inside a value and a trailing blank stay, and a line without a colon is
  // kept whole.
  EXPECT_EQ(decoder.Headers(),
            (TIdStrings{u"Content-Type=multipart/alternative;  boundary=\"inner\"",
                        u"X-Note=keep\ttab ", u"no colon here"}));
  EXPECT_EQ(decoder.PartType(), mcptText);
  EXPECT_EQ(decoder.MIMEBoundary(), u"inner");
  // The inner boundary lies on top of "outer", so the lines that follow are matched against the
  // nested part first.
  EXPECT_EQ(FMsg.MIMEBoundary().Boundary(), u"inner");
  EXPECT_EQ(FMsg.MIMEBoundary().ParentPart(), 1);
}

TEST_F(MessageDecoderMIMETest, MessageEndInsidePartHeaderIsEOF) {
  TIdMessageDecoderMIME decoder(&FMsg);
  // The lone dot comes before the blank line that would end the header, so the part is reported as
  // EOF although its Content-Type was already read.
  FeedSource(decoder, "Content-Type: text/plain\r\n.\r\n");
  decoder.ReadHeader();
  EXPECT_EQ(decoder.PartType(), mcptEOF);
}

TEST_F(MessageDecoderMIMETest, ReadBodyHandsOverAtBoundariesAndPopsAtTheClosingLine) {
  FMsg.MIMEBoundary().Push(u"b", -1);
  TIdMessageDecoderMIME first(&FMsg);
  // "--b " has a trailing blank, so it stays in the first body, while "--B" ends it because case
  // is ignored. The line break before a boundary belongs to the boundary, so neither body ends
  // with one.
  FeedSource(first,
             "Content-Type: text/plain\r\n\r\n"
             "one\r\n--b \r\n--B\r\n"
             "Content-Type: text/plain\r\n\r\n"
             "two\r\n--b--\r\nafter\r\n");
  first.ReadHeader();
  TIdMemoryStream out1;
  // Starts as true so that the check below proves ReadBody sets it to false.
  bool msgEnd = true;
  TDecoderPtr next = first.ReadBody(out1, msgEnd);
  EXPECT_FALSE(msgEnd);
  EXPECT_EQ(BytesOf(out1), "one\r\n--b ");
  auto* second = dynamic_cast<TIdMessageDecoderMIME*>(next.get());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->MIMEBoundary(), u"b");

  // The second part reads on where the first stopped.
  second->SetFreeSourceStream(false);
  second->SetSourceStream(first.SourceStream());
  second->ReadHeader();
  TIdMemoryStream out2;
  // The closing line ends the last part: no decoder follows, the boundary is popped and "after"
  // stays out of the body.
  EXPECT_EQ(second->ReadBody(out2, msgEnd), nullptr);
  EXPECT_EQ(BytesOf(out2), "two");
  EXPECT_EQ(FMsg.MIMEBoundary().Count(), 0);
}

TEST_F(MessageDecoderMIMETest, ReadBodyDecodesByTransferEncoding) {
  struct Case {
    std::string transfer;
    std::string body;
    std::string bytes;
  };
  // Base64 skips blank lines and joins groups split across lines, so "QU" and "JD" still give ABC.
  // Quoted-printable drops a line break after "=", and like 7bit it ends the last line with a line
  // break. 7bit turns a byte above 127 into "?". With 8bit, no encoding or an unknown one, the
  // bytes come through untouched, bare CR and LF included.
  const Case cases[] = {
      {"base64", "QUJD\r\n\r\nREVG", "ABCDEF"},
      {"BASE64", "QU\r\nJD", "ABC"},
      // Blanks around the value must not leave the part encoded.
      {"base64 \t", "QUJD", "ABC"},
      {"quoted-printable", "caf=E9 =\r\nau lait=3D\r\nend", "caf\xe9 au lait=\r\nend\r\n"},
      {"7bit", "h\xe9\r\nlast", "h?\r\nlast\r\n"},
      {"8bit", "a\rb\nc\r\n\xff", "a\rb\nc\r\n\xff"},
      {"", "raw\r\nbytes", "raw\r\nbytes"},
      {"x-unknown", "QUJD", "QUJD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transfer);
    // The closing line in each row's source pops the boundary, so the stack is set up afresh for
    // every row.
    FMsg.MIMEBoundary().Clear();
    FMsg.MIMEBoundary().Push(u"end-of-part", -1);
    TIdMessageDecoderMIME decoder(&FMsg);
    FeedSource(decoder,
               "Content-Type: application/octet-stream\r\n"
               "Content-Transfer-Encoding: " +
                   c.transfer + "\r\n\r\n" + c.body + "\r\n--end-of-part--\r\n");
    decoder.ReadHeader();
    TIdMemoryStream out;
    bool msgEnd = false;
    decoder.ReadBody(out, msgEnd);
    // A closing boundary ends the part, not the message; only a lone dot does that.
    EXPECT_FALSE(msgEnd);
    EXPECT_EQ(BytesOf(out), c.bytes);
  }
}

}  // namespace
}  // namespace quillet
