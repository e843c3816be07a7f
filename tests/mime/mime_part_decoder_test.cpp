// The MIME part decoder on its own: start checks against the boundary stack, part headers
// and bodies read from an in-memory source, and the choice of part type and file name.
#include "mime/mime_part_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mime/message.h"
#include "mime/startup.h"
#include "mime/tcp_stream.h"
#include "mime/uue_part_decoder.h"
#include "tests/support/memory_io_handler.h"

namespace quillet::mime {
namespace {

using DecoderPtr = std::unique_ptr<PartDecoder>;

// A connection that holds the given bytes, and the stream view a decoder reads it through.
struct HeldConnection {
  test::MemoryIoHandler io;
};
// The handler sits in a base class listed before TcpStream because bases are constructed in the
// order they are listed. As a member of FedStream it would not yet exist when TcpStream(io)
// receives it.
class FedStream : private HeldConnection, public TcpStream {
 public:
  explicit FedStream(const std::string& bytes) : TcpStream(io) {
    // The data and the close after it are queued before the connection is opened, so the decoder
    // reads from a fixed script that has a definite end.
    io.AddChunk(bytes).AddPeerClose();
    io.Open();
  }
};

// A decoder reading the given bytes (dot-stuffed data) as its source.
template <class DecoderT>
void FeedSource(DecoderT& decoder, const std::string& bytes) {
  // The decoder takes ownership of the stream, so callers keep nothing alive themselves. In this
  // data a line holding a single dot ends the message.
  decoder.AdoptSourceStream(std::make_unique<FedStream>(bytes));
}

// Built from an iterator pair, so zero bytes and 8-bit bytes reach the comparison intact.
std::string BytesOf(const net::MemoryStream& stream) {
  return {stream.Bytes().begin(), stream.Bytes().end()};
}

class MessageDecoderMIMETest : public ::testing::Test {
 protected:
  // Runs before every test of the fixture, so the initialisation is called repeatedly within one
  // process.
  void SetUp() override { InitializeQuillet(); }
  // New for each test but shared by the cases of a loop. Loops that alter its boundary stack
  // therefore reset the stack at the start of each pass.
  Message msg_;
};

TEST_F(MessageDecoderMIMETest, StartCheckMatchesWholeBoundaryLinesIgnoringCase) {
  struct Case {
    std::string line;
    bool opens;
    bool closes;
  };
  const Case cases[] = {
      {"--Ab_1", true, false},
      {"--aB_1", true, false},
      {"--Ab_1--", false, true},
      {"--AB_1--", false, true},
      {"Ab_1", false, false},
      {"---Ab_1", false, false},
      {"--Ab_", false, false},
      {"--Ab_1-", false, false},
      {"", false, false},
      // Blanks and TABs that transport adds after a boundary are no part of it.
      {"--Ab_1 \t", true, false},
      {"--Ab_1--\t ", false, true},
      {"--Ab_1 x", false, false},
      {"--Ab_1x", false, false},
  };
  MimePartDecoderInfo check;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A closing line pops the entry, so without this reset the case after it would be matched
    // against an empty stack.
    msg_.MIMEBoundary().Clear();
    msg_.MIMEBoundary().Push(u"Ab_1", -1);
    DecoderPtr decoder = check.CheckForStart(msg_, c.line);
    // A dynamic_cast of a null pointer gives null, so these two checks also cover lines that yield
    // no decoder at all.
    EXPECT_EQ(dynamic_cast<MimePartDecoder*>(decoder.get()) != nullptr, c.opens);
    EXPECT_EQ(dynamic_cast<MimeIgnorePartDecoder*>(decoder.get()) != nullptr, c.closes);
    // An opening line leaves its boundary on the stack for the parts that follow; a closing line
    // removes it already during the check, before anything is read from the decoder.
    EXPECT_EQ(msg_.MIMEBoundary().Count(), c.closes ? 0 : 1);
  }
}

TEST_F(MessageDecoderMIMETest, WholeBodyEncodingTurnsTheFirstLineIntoAPart) {
  MimePartDecoderInfo check;
  // A 7bit body needs no decoding, so without a boundary its first line does not start a part.
  msg_.SetContentTransferEncoding(u"7bit");
  EXPECT_EQ(check.CheckForStart(msg_, "QUJD"), nullptr);

  // Capitals and surrounding blanks in the header value must not prevent the match.
  msg_.SetContentTransferEncoding(u" Base64 ");
  DecoderPtr decoder = check.CheckForStart(msg_, "QUJD");
  auto* mime = dynamic_cast<MimePartDecoder*>(decoder.get());
  ASSERT_NE(mime, nullptr);
  EXPECT_TRUE(mime->BodyEncoded());
  // The line given to the check is already body data and must not be lost: "QUJD" decodes to "ABC"
  // and the fed "REVG" to "DEF", which makes "ABCDEF". No boundary is on the stack, so the dot
  // line is what ends the body and sets msg_end.
  FeedSource(*mime, "REVG\r\n.\r\n");
  net::MemoryStream out;
  bool msg_end = false;
  EXPECT_EQ(mime->ReadBody(out, msg_end), nullptr);
  EXPECT_TRUE(msg_end);
  EXPECT_EQ(BytesOf(out), "ABCDEF");
}

TEST_F(MessageDecoderMIMETest, RegisteredChecksAskMimeBeforeUue) {
  // A boundary that reads like a "begin" line: the MIME check, registered first, wins.
  msg_.MIMEBoundary().Push(u"begin 644 x.igc", -1);
  DecoderPtr decoder = PartDecoderList::CheckForStart(msg_, "--begin 644 x.igc");
  EXPECT_NE(dynamic_cast<MimePartDecoder*>(decoder.get()), nullptr);
  // Without the two leading dashes the line is no boundary; the MIME check declines it and the UUE
  // check gets its turn.
  decoder = PartDecoderList::CheckForStart(msg_, "begin 644 x.igc");
  EXPECT_NE(dynamic_cast<UuePartDecoder*>(decoder.get()), nullptr);
}

// The mode takes three characters, and a blank may pad it: "begin  44 " passes where "begin 44 "
// fails. Four digits also pass, five do not. An 8 is not octal, and a mode of zero is refused in
// either width. The space after the mode is required even when no name follows, and a name runs on
// past its own blanks.
TEST_F(MessageDecoderMIMETest, UueStartCheckNeedsAModeAboveZeroAndASpaceAfterIt) {
  struct Case {
    std::string line;
    bool starts;
    std::u16string file_name;
  };
  const Case cases[] = {
      {"begin 644 flight.igc", true, u"flight.igc"},
      {"BEGIN 600 ../logs/a b.igc", true, u"../logs/a b.igc"},
      {"begin  44 x.igc", true, u"x.igc"},
      {"begin 644 ", true, u""},
      {"begin 000 x.igc", false, u""},
      {"begin 44 x.igc", false, u""},
      {"begin 0644 x.igc", true, u"x.igc"},  // four octal digits, as many encoders write
      {"begin 0000 x.igc", false, u""},
      {"begin 0648 x.igc", false, u""},
      {"begin 06440 x.igc", false, u""},
      {"begin x1f x.igc", false, u""},
      {"begin 644", false, u""},
      {"begins 644 x.igc", false, u""},
  };
  UuePartDecoderInfo check;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    DecoderPtr decoder = check.CheckForStart(msg_, c.line);
    // An ASSERT, because the lines below dereference the decoder; cases that expect none leave the
    // pass right after it.
    ASSERT_EQ(decoder != nullptr, c.starts);
    if (!decoder) continue;
    EXPECT_EQ(decoder->PartType(), MessageCoderPartType::kAttachment);
    EXPECT_EQ(decoder->Filename(), c.file_name);
  }
}

// Text and multipart types count as text unless the disposition says attachment, in any case of
// letters; other types, and an empty one, become attachments. The disposition's filename goes
// before the type's name. The result is also cleaned: "/var/log/a:b.igc" loses its directories and
// its colon, leaving "a_b.igc".
TEST_F(MessageDecoderMIMETest, CheckAndSetTypeChoosesTextOrAttachmentAndTheFileName) {
  struct Case {
    std::u16string content_type;
    std::u16string disposition;
    MessageCoderPartType type;
    std::u16string file_name;
  };
  const Case cases[] = {
      {u"text/plain", u"", MessageCoderPartType::kText, u""},
      {u"text/plain; name=flight.igc", u"", MessageCoderPartType::kText, u"flight.igc"},
      {u"text/plain; name=flight.igc", u"ATTACHMENT", MessageCoderPartType::kAttachment,
       u"flight.igc"},
      {u"multipart/alternative; boundary=x", u"", MessageCoderPartType::kText, u""},
      {u"application/octet-stream", u"inline; filename=a.igc", MessageCoderPartType::kAttachment,
       u"a.igc"},
      {u"", u"", MessageCoderPartType::kAttachment, u""},
      {u"message/rfc822", u"", MessageCoderPartType::kAttachment, u""},
      {u"application/x; name=type.igc", u"attachment; filename=disp.igc",
       MessageCoderPartType::kAttachment, u"disp.igc"},
      // An RFC 2231 name alone is not read; the type's "name" stands in.
      // The extended form is read, and wins over a plain name of the content type.
      {u"image/png", u"attachment; filename*=utf-8''x.png", MessageCoderPartType::kAttachment,
       u"x.png"},
      {u"image/png; name=n.png", u"attachment; filename*=utf-8''x.png",
       MessageCoderPartType::kAttachment, u"x.png"},
      {u"image/png; name*=utf-8''%C3%BC.png", u"attachment", MessageCoderPartType::kAttachment,
       u"\u00fc.png"},
      {u"application/x", u"attachment; filename=\"/var/log/a:b.igc\"",
       MessageCoderPartType::kAttachment, u"a_b.igc"},
      {u"application/x", u"attachment; filename=\"=?ISO-8859-1?Q?Fl=FCge?=.igc\"",
       MessageCoderPartType::kAttachment, u"Fl\u00fcge.igc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(net::ToUtf8(c.content_type + u" | " + c.disposition));
    // No source stream is attached, as the decision rests on the two strings alone.
    MimePartDecoder decoder(&msg_);
    decoder.CheckAndSetType(c.content_type, c.disposition);
    EXPECT_EQ(decoder.PartType(), c.type);
    EXPECT_EQ(decoder.Filename(), c.file_name);
  }
}

// Both kinds of slash separate components, so a name that ends in one leaves nothing. In what
// remains, the characters : * ? " < > | each turn into an underscore, while blanks and TABs are
// kept.
TEST_F(MessageDecoderMIMETest, RemoveInvalidCharsKeepsTheLastPathComponent) {
  struct Case {
    std::u16string in;
    std::u16string out;
  };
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
    EXPECT_EQ(MimePartDecoder::RemoveInvalidCharsFromFilename(c.in), c.out) << net::ToUtf8(c.in);
  }
}

TEST_F(MessageDecoderMIMETest, ReadHeaderJoinsContinuationsAndPushesANestedBoundary) {
  msg_.MIMEBoundary().Push(u"outer", -1);
  // An earlier part: the nested one gets index 1.
  msg_.MessageParts().Add(std::make_unique<TextPart>(&msg_.MessageParts()));
  MimePartDecoder decoder(&msg_);
  // The data stops at the empty line that ends the header block, which is as far as ReadHeader has
  // to read.
  FeedSource(decoder,
             "Content-Type : multipart/alternative;\r\n"
             "\t boundary=\"inner\"\r\n"
             "X-Note:   keep\ttab \r\n"
             "\r\n");
  decoder.ReadHeader();
  // Lines are stored as name=value without the blanks around the colon. The TAB that opens the
  // continuation becomes a blank, which with the blank after it gives the two before "boundary". A
  // TAB inside an unfolded value and a trailing blank are kept.
  EXPECT_EQ(decoder.Headers(),
            (net::StringList{u"Content-Type=multipart/alternative;  boundary=\"inner\"",
                             u"X-Note=keep\ttab "}));
  EXPECT_EQ(decoder.PartType(), MessageCoderPartType::kText);
  EXPECT_EQ(decoder.MIMEBoundary(), u"inner");
  EXPECT_EQ(msg_.MIMEBoundary().Boundary(), u"inner");
  // The parent recorded with the boundary is the index this multipart part will get. One part is
  // already in the collection, so that is 1.
  EXPECT_EQ(msg_.MIMEBoundary().ParentPart(), 1);
}

// Without its empty line a header block ends at the first line that cannot be a header
// line, which is then the first body line, or at a boundary line, which ends the part.
TEST_F(MessageDecoderMIMETest, HeaderBlockWithoutItsEmptyLineEndsWhereTheBodyBegins) {
  const std::string type = "Content-Type: application/octet-stream\r\n";
  const std::u16string type_line = u"Content-Type=application/octet-stream";
  struct Case {
    const char* what;
    std::string part;  // after the boundary line that opened it
    net::StringList headers;
    std::string bytes;
    bool next_part;  // ended by an opening boundary line
    // Entries left on the stack afterwards: 1 while "b" is still open, 0 once its closing line has
    // popped it.
    int open_boundaries;
  };
  const Case cases[] = {
      {"base64",
       type + "Content-Transfer-Encoding: base64\r\nQUJD\r\nREVG\r\n--b--\r\n",
       {type_line, u"Content-Transfer-Encoding=base64"},
       "ABCDEF",
       false,
       0},
      {"a line without a colon",
       type + "no colon here\r\n\r\nmore\r\n--b--\r\n",
       {type_line},
       "no colon here\r\n\r\nmore",
       false,
       0},
      {"a blank inside the name",
       type + "not a: header\r\n--b--\r\n",
       {type_line},
       "not a: header",
       false,
       0},
      {"blanks before the colon",
       "Content-Type  :text/plain\r\nwords\r\n--b--\r\n",
       {u"Content-Type=text/plain"},
       "words",
       false,
       0},
      {"8-bit bytes of an 8bit body",
       type + "Content-Transfer-Encoding: 8bit\r\n\xe9t\xe9 \x90\r\nline\r\n--b--\r\n",
       {type_line, u"Content-Transfer-Encoding=8bit"},
       "\xe9t\xe9 \x90\r\nline",
       false,
       0},
      {"8-bit bytes of a 7bit body",
       type + "Content-Transfer-Encoding: 7bit\r\n\xe9t\xe9\r\n--b--\r\n",
       {type_line, u"Content-Transfer-Encoding=7bit"},
       "\xe9t\xe9",
       false,
       0},
      {"an opening boundary line", type + "--B\r\n", {type_line}, "", true, 1},
      {"a closing boundary line", type + "--b--\r\nafter\r\n", {type_line}, "", false, 0},
      {"a multipart header cut short opens nothing",
       "Content-Type: multipart/mixed; boundary=inner\r\n--b\r\n",
       {u"Content-Type=multipart/mixed; boundary=inner"},
       "",
       true,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    msg_.MIMEBoundary().Clear();
    msg_.MIMEBoundary().Push(u"b", -1);
    MimePartDecoder decoder(&msg_);
    // The dot line is a backstop: a decoder that misses the boundary runs into it and reports the
    // end of the message, which the check of msg_end catches.
    FeedSource(decoder, c.part + ".\r\n");
    // The line that ends the block has been read by then and must be kept for ReadBody. In the
    // base64 case "QUJD" has no colon, so it becomes body data and contributes the "ABC" of
    // "ABCDEF".
    decoder.ReadHeader();
    EXPECT_EQ(decoder.Headers(), c.headers);
    net::MemoryStream out;
    // Starts as true, so the check below passes only if ReadBody really writes false.
    bool msg_end = true;
    DecoderPtr next = decoder.ReadBody(out, msg_end);
    EXPECT_FALSE(msg_end);
    EXPECT_EQ(BytesOf(out), c.bytes);
    EXPECT_EQ(dynamic_cast<MimePartDecoder*>(next.get()) != nullptr, c.next_part);
    EXPECT_EQ(msg_.MIMEBoundary().Count(), c.open_boundaries);
    if (c.open_boundaries > 0) {
      // Matters most for the multipart header that is cut short: its "inner" must not have been
      // pushed, or the line "--b" would not match the innermost boundary.
      EXPECT_EQ(msg_.MIMEBoundary().Boundary(), u"b");
    }
  }
}

TEST_F(MessageDecoderMIMETest, MessageEndInsidePartHeaderIsEOF) {
  MimePartDecoder decoder(&msg_);
  FeedSource(decoder, "Content-Type: text/plain\r\n.\r\n");
  // The dot line arrives before the empty line. That outweighs the text/plain type already read,
  // so the caller sees an end of input and not a text part.
  decoder.ReadHeader();
  EXPECT_EQ(decoder.PartType(), MessageCoderPartType::kEof);
}

TEST_F(MessageDecoderMIMETest, ReadBodyHandsOverAtBoundariesAndPopsAtTheClosingLine) {
  msg_.MIMEBoundary().Push(u"b", -1);
  MimePartDecoder first(&msg_);
  // "--bx" merely begins like the boundary and stays in the body, while "--B" matches because case
  // is ignored. The line break before a boundary line belongs to the boundary, so the first body
  // ends in "--bx" without one.
  FeedSource(first,
             "Content-Type: text/plain\r\n\r\n"
             "one\r\n--bx\r\n--B\r\n"
             "Content-Type: text/plain\r\n\r\n"
             "two\r\n--b--\r\nafter\r\n");
  first.ReadHeader();
  net::MemoryStream out1;
  bool msg_end = true;
  DecoderPtr next = first.ReadBody(out1, msg_end);
  EXPECT_FALSE(msg_end);
  EXPECT_EQ(BytesOf(out1), "one\r\n--bx");
  auto* second = dynamic_cast<MimePartDecoder*>(next.get());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->MIMEBoundary(), u"b");

  // The second part reads on where the first stopped.
  second->SetFreeSourceStream(false);
  second->SetSourceStream(first.SourceStream());
  second->ReadHeader();
  net::MemoryStream out2;
  // The closing line pops "b" and leaves no part to hand over to, hence the null result. The text
  // after it does not enter the body.
  EXPECT_EQ(second->ReadBody(out2, msg_end), nullptr);
  EXPECT_EQ(BytesOf(out2), "two");
  EXPECT_EQ(msg_.MIMEBoundary().Count(), 0);
}

// Base64 skips empty lines and joins a group split across lines. In quoted-printable "=E9" becomes
// one byte, "=3D" a plain equals sign, and an equals sign at a line end joins the lines while the
// blank before it is kept. For 7bit, 8bit, a missing value or an unknown one the body comes
// through byte for byte.
TEST_F(MessageDecoderMIMETest, ReadBodyDecodesByTransferEncoding) {
  struct Case {
    std::string transfer;
    std::string body;
    std::string bytes;
  };
  const Case cases[] = {
      {"base64", "QUJD\r\n\r\nREVG", "ABCDEF"},
      {"BASE64", "QU\r\nJD", "ABC"},
      // Blanks around the value must not leave the part encoded.
      {"base64 \t", "QUJD", "ABC"},
      // The line break before the boundary is the boundary's; 8-bit bytes are kept as
      // they came, also where the label says they cannot be.
      {"quoted-printable", "caf=E9 =\r\nau lait=3D\r\nend", "caf\xe9 au lait=\r\nend"},
      {"quoted-printable", "raw \xfc=\r\nsoft end=", "raw \xfcsoft end"},
      {"7bit", "h\xe9\r\nlast", "h\xe9\r\nlast"},
      {"8bit", "a\rb\nc\r\n\xff", "a\rb\nc\r\n\xff"},
      {"", "raw\r\nbytes", "raw\r\nbytes"},
      {"x-unknown", "QUJD", "QUJD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transfer);
    msg_.MIMEBoundary().Clear();
    // Pushed again for each case, since the closing line at the end of the data pops it.
    msg_.MIMEBoundary().Push(u"end-of-part", -1);
    MimePartDecoder decoder(&msg_);
    FeedSource(decoder,
               "Content-Type: application/octet-stream\r\n"
               "Content-Transfer-Encoding: " +
                   c.transfer + "\r\n\r\n" + c.body + "\r\n--end-of-part--\r\n");
    decoder.ReadHeader();
    net::MemoryStream out;
    bool msg_end = false;
    decoder.ReadBody(out, msg_end);
    // The part ended at its boundary and not at the end of the message, so the flag must be false.
    EXPECT_FALSE(msg_end);
    EXPECT_EQ(BytesOf(out), c.bytes);
  }
}

}  // namespace
}  // namespace quillet::mime
