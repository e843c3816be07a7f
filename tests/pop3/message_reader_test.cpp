// Whole messages driven through the reader over a real loopback connection: the peer
// serves each fixture the way a POP3 server answers RETR (dot-stuffed, ended by "."), and
// one more line after it, which the client must find unread.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "mime/attachment.h"
#include "mime/binhex4_decoder.h"
#include "mime/header_values.h"
#include "mime/message.h"
#include "mime/message_reader.h"
#include "mime/startup.h"
#include "net/io_handler.h"
#include "mime/message_reader.h"
#include "net/tcp_connection.h"
#include "pop3/pop3_reply.h"
#include "tests/support/file_contents.h"
#include "tests/support/memory_io_handler.h"
#include "tests/support/retr_data.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/transfer_encoders.h"

namespace quillet::pop3 {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RetrData;
using test::ScriptedPeer;
using test::TestDataPath;

// Lists only the direct entries of dir, in an unspecified order, which is why the tests look at
// nothing but the count or emptiness of the result.
std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir))
    files.push_back(entry.path());
  return files;
}

// Each test gets a fresh temporary directory and message. Within one test msg_ is reused, so a
// second Read() starts by clearing what the first one stored, while header_end_ and next_line_
// keep their old values until they are assigned again.
class MessageReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mime::InitializeQuillet();
    // mkdtemp() overwrites the six X characters in place, so the pattern must be a writable
    // string, and the real directory name is known only after the call.
    std::string pattern = (fs::temp_directory_path() / "quillet-reader-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    temp_dir_ = pattern;
    // Attachments are stored under this directory, which lets the tests count the files a message
    // creates and check that they go away again.
    msg_.SetAttachmentTempDirectory(net::FromUtf8(temp_dir_.string()));
  }

  void TearDown() override {
    // The message lets go of its parts and their files first; only then is the directory removed
    // from under it.
    msg_.Clear();
    fs::remove_all(temp_dir_);
  }

  // Serves wire and one more line, then reads the message as the POP3 client does.
  // Reading errors propagate; the line after the message is kept in next_line_.
  void Read(const std::string& wire, bool close_after = true) {
    ScriptedPeer peer;
    peer.Send(wire);
    // close_after decides whether the extra line is sent and later read back; the peer closes the
    // connection in either case. With false the stream simply stops after wire, so a message can
    // be broken off in the middle without "+OK next" being taken for more of its data.
    if (close_after) peer.Send("+OK next\r\n");
    peer.Close();
    peer.Start();
    net::TcpConnection client(&net::MakeReply<Pop3Reply>);
    client.SetHost(u"127.0.0.1");
    client.SetPort(peer.Port());
    client.Connect();
    // Clearing comes before reading and not after it, so when the reader throws, msg_ still holds
    // the parts stored up to that point and a test can inspect them.
    msg_.Clear();
    mime::MessageReader reader(*client.IOHandler());
    header_end_ = reader.ReadMessageHeader(msg_, u"");
    // A non-empty result means the message already ended inside its header. Reading a body then
    // would swallow "+OK next" as message text.
    if (header_end_.empty()) reader.ReadMessageBody(msg_);
    // If the reader stopped too early, this picks up a leftover line of the message; if it read
    // too far, the line is gone. Comparing next_line_ with "+OK next" catches both. An exception
    // above skips this step and leaves the previous value.
    if (close_after) next_line_ = client.IOHandler()->ReadLn().value();
    EXPECT_TRUE(peer.Finished());
  }

  // The .eml files hold the message as plain text, because RetrData() adds the dot-stuffing and
  // the end line. Tests that pass a literal straight to Read() must write ".\r\n" themselves.
  void ReadFixture(const std::string& name) {
    Read(RetrData(ReadFile(TestDataPath("mime/eml/" + name + ".eml"))));
  }

  // Yields null when the part is of another kind. The index must be below the part count, and the
  // pointer belongs to msg_, so it is not to be used after the next Clear() or Read().
  mime::AttachmentFile* Attachment(int index) {
    return dynamic_cast<mime::AttachmentFile*>(msg_.MessageParts()[index]);
  }

  fs::path temp_dir_;
  mime::Message msg_;
  // What ReadMessageHeader() returned: empty when a blank line ended the header, "." when the end
  // of the message did.
  std::u16string header_end_;
  std::u16string next_line_;
};

// The rows in Cases() fill this by position, so a new field belongs at the end with a default
// value; anything else shifts the meaning of the existing rows.
struct PartExpect {
  // Selects the check: true expects an AttachmentFile whose stored file equals a .bin fixture,
  // false expects a TextPart whose lines equal text_body.
  bool attachment;
  std::u16string file_name;
  std::u16string main_type;  // main value of ContentType
  // Compared exactly, letter case included: mixed_base64 expects "BASE64" where other rows expect
  // "base64". Blocks found in plain text carry "UUE" or "XXE" here.
  std::u16string transfer;
  // Index of the enclosing part, or -1 at the top level. In nested_alternative the plain and html
  // parts have parent 0, the multipart/alternative part, while the attachment after them is back
  // at -1.
  int parent;
  net::StringList text_body;  // text parts only
  bool incomplete = false;    // cut short or damaged: not the sender's whole content
  // A damaged part is expected to be incomplete as well: in binhex_damaged the second part sets
  // both flags, while the third, which is cut off, sets only incomplete.
  bool damaged = false;       // whole, but failing its check value
};

// The name selects the files: name.eml is the message, and name.1.bin, name.2.bin and so on are
// the expected contents of its parts.
struct MessageCase {
  std::string name;
  net::StringList body;
  std::vector<PartExpect> parts;
  bool single_part = false;
};

// The record of the long_lines fixture that no line limit holds.
std::u16string LongRecord() {
  // The result is 4 + 2000 * 10 = 20004 characters long.
  std::u16string record = u"LXCS";
  for (int i = 0; i < 2000; ++i)
    record += u"0123456789";
  return record;
}

const std::vector<MessageCase>& Cases() {
  // Built once, on the first call. A new row needs its .eml file and one .bin file for each
  // attachment and each text part with a name. The begin_lines row is a negative case: lines that
  // merely resemble the start of a uuencoded block, such as "begin 44 short.igc", must stay in the
  // body and produce no part.
  static const std::vector<MessageCase> cases = {
      {"mixed_base64",
       {u"This is a multi-part message in MIME format.", u"Epilogue line"},
       {{false, u"", u"text/plain", u"7bit", -1, {u"Flight of today.", u".signature line"}},
        {true, u"flight.igc", u"application/octet-stream", u"BASE64", -1, {}}}},
      {"nested_alternative",
       {u"Between the levels"},
       {{false, u"", u"multipart/alternative", u"", -1, {u"Nested preamble"}},
        {false, u"", u"text/plain", u"", 0, {u"Plain words"}},
        {false, u"", u"text/html", u"", 0, {u"<p>Html words</p>"}},
        {true, u"flight.igc", u"application/octet-stream", u"base64", -1, {}}}},
      {"quoted_printable",
       {},
       {{false,
         u"",
         u"text/plain",
         u"quoted-printable",
         -1,
         {u"Sch\u00f6ner Flug, lange Zeile mit weichem Umbruch.", u"Zweite Zeile= gleich"}},
        {true, u"flight.igc", u"application/octet-stream", u"quoted-printable", -1, {}}}},
      {"eight_bit",
       {},
       {{true, u"seven.igc", u"application/octet-stream", u"7bit", -1, {}},
        {true, u"eight.igc", u"application/octet-stream", u"8bit", -1, {}},
        {true, u"binary.igc", u"application/octet-stream", u"binary", -1, {}}}},
      {"single_part_octet",
       {},
       {{true, u"flight.igc", u"application/octet-stream", u"base64", -1, {}}},
       true},
      {"single_part_text_file",
       {},
       {{false,
         u"phone.igc",
         u"text/plain",
         u"7bit",
         -1,
         {u"AXCS001", u"HFDTE150726", u"B1101355206343N00006198WA0058700558"}}},
       true},
      {"single_part_octet_plain",
       {},
       {{true, u"script.igc", u"application/octet-stream", u"", -1, {}}},
       true},
      {"raw_utf8_name",
       {},
       {{true, u"Fl\u00fcge.igc", u"application/octet-stream", u"base64", -1, {}}},
       true},
      {"single_part_qp_text",
       {u"Gr\u00fc\u00dfe vom Flugplatz, bis bald.", u"Zweite Zeile"},
       {},
       true},
      {"plain_uue",
       {u"Hello,", u"the log follows.", u"Regards"},
       {{true, u"flight.igc", u"", u"UUE", -1, {}}}},
      {"plain_xxe", {u"Log:", u"Bye"}, {{true, u"../logs/flight.igc", u"", u"XXE", -1, {}}}},
      {"uue_four_digit_mode", {u"Log:", u"Bye"}, {{true, u"flight.igc", u"", u"UUE", -1, {}}}},
      {"begin_lines",
       {u"begin 000 zero.igc", u"begin 44 short.igc", u"begin 06440 long.igc",
        u"Begin at 10 o'clock", u"begin abc none.igc", u".", u"..two", u"end"},
       {}},
      {"binhex",
       {},
       {{true, u"flight.igc", u"application/mac-binhex40", u"binhex40", -1, {}},
        {true, u"res.igc", u"application/mac-binhex40", u"binhex40", -1, {}}}},
      {"encoded_name",
       {},
       {{true, u"Flug_ Tag 1 \u00fc_.igc", u"application/octet-stream", u"base64", -1, {}}}},
      {"extended_names",
       {},
       {{true, u"Flug \u00fcber Tag 1.igc", u"application/octet-stream", u"base64", -1, {}},
        {true,
         u"Wettbewerb Segelflug \u00fcbung.igc",
         u"application/octet-stream",
         u"base64",
         -1,
         {}}}},
      {"missing_close",
       {},
       {{true, u"flight.igc", u"application/octet-stream", u"base64", -1, {}, true}}},
      {"padded_encoding",
       {},
       {{true, u"flight.igc", u"application/octet-stream", u"base64", -1, {}}}},
      {"x_uuencode",
       {},
       {{true, u"flight.igc", u"application/octet-stream", u"x-uuencode", -1, {}},
        {true, u"second.igc", u"text/plain", u"uuencode", -1, {}}}},
      {"long_base64_line",
       {},
       {{true, u"flight.igc", u"application/octet-stream", u"base64", -1, {}}}},
      {"cr_cr_lf",
       {},
       {{true, u"pilot.igc", u"text/plain", u"", -1, {}},
        {true, u"flight.igc", u"application/octet-stream", u"base64", -1, {}}}},
      {"lone_cr",
       {},
       {{false,
         u"pilot.igc",
         u"text/plain",
         u"8bit",
         -1,
         {u"AXCS001", u"HFPLTPILOT:M\u00fcller", u"..", u"B1101355206343N00006198WA0058700558"}},
        {true, u"flight.igc", u"application/octet-stream", u"base64", -1, {}}}},
      {"raw_8bit_part_names",
       {},
       {{true, u"Fl\u00fcge.igc", u"application/octet-stream", u"base64", -1, {}},
        {true, u"Fl\u00fcge 2.igc", u"application/octet-stream", u"base64", -1, {}},
        {true, u"M\u00fcller.igc", u"application/octet-stream", u"base64", -1, {}}}},
      {"padded_boundary",
       {},
       {{true, u"pilot.igc", u"text/plain", u"7bit", -1, {}},
        {true, u"flight.igc", u"application/octet-stream", u"base64", -1, {}}}},
      {"unpadded_base64",
       {},
       {{true, u"flight.igc", u"application/octet-stream", u"base64", -1, {}},
        {true, u"short.igc", u"application/octet-stream", u"base64", -1, {}}}},
      {"binhex_damaged",
       {},
       {{true, u"whole.igc", u"application/mac-binhex40", u"binhex40", -1, {}},
        {true, u"damaged.igc", u"application/mac-binhex40", u"binhex40", -1, {}, true, true},
        {true, u"cut.igc", u"application/mac-binhex40", u"binhex40", -1, {}, true}}},
      {"code_page_names", {}, {{true, u"Z\u0178ge \u20ac.igc", u"text/plain", u"", -1, {}}}},
      {"code_page_single_part",
       {},
       {{true,
         u"\u041f\u0438\u043b\u043e\u0442.igc",
         u"application/octet-stream",
         u"base64",
         -1,
         {}}},
       true},
      {"qp_no_blank_line",
       {},
       {{true, u"q.igc", u"application/octet-stream", u"quoted-printable", -1, {}}}},
      {"long_lines",
       {},
       {{false,
         u"long.igc",
         u"text/plain",
         u"7bit",
         -1,
         {u"AXCS001", LongRecord() + u"\u00fc", u"B1101355206343N"}},
        {true, u"long8.igc", u"application/octet-stream", u"8bit", -1, {}},
        {true, u"flight.igc", u"application/octet-stream", u"quoted-printable", -1, {}}}},
      {"long_header_lines",
       {std::u16string(20000, u'x')},
       {{true, u"flight.igc", u"application/octet-stream", u"base64", -1, {}}}},
      {"no_blank_line",
       {u"Epilogue line"},
       {{true, u"x.igc", u"application/octet-stream", u"base64", -1, {}},
        {true, u"empty.igc", u"application/octet-stream", u"base64", -1, {}},
        {true, u"eight.igc", u"application/octet-stream", u"8bit", -1, {}},
        {true, u"last.igc", u"application/octet-stream", u"", -1, {}}}},
  };
  return cases;
}

TEST_F(MessageReaderTest, FixturesDecodeToTheirExpectedPartsAndBytes) {
  for (const MessageCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ReadFixture(c.name);
    EXPECT_EQ(header_end_, u"");
    EXPECT_EQ(next_line_, u"+OK next");
    EXPECT_EQ(msg_.Body(), c.body);
    EXPECT_EQ(msg_.IsMsgSinglePartMime(), c.single_part);
    // Fatal on purpose, since the loop below indexes the parts by the expected count. A mismatch
    // ends the whole test, so the rows after it are not run.
    ASSERT_EQ(msg_.MessageParts().Count(), int(c.parts.size()));

    int attachments = 0;
    int files = 0;  // the parts with a .bin to compare with, text parts with a name among them
    for (int i = 0; i < int(c.parts.size()); ++i) {
      SCOPED_TRACE(i);
      const PartExpect& want = c.parts[size_t(i)];
      mime::MessagePart* part = msg_.MessageParts()[i];
      EXPECT_EQ(part->FileName(), want.file_name);
      EXPECT_EQ(mime::HeaderMainValue(part->ContentType()), want.main_type);
      EXPECT_EQ(part->ContentTransfer(), want.transfer);
      EXPECT_EQ(part->ParentPart(), want.parent);
      // Each call moves on to the next .bin number, so it must run exactly once per compared part.
      // Text parts without a name take no number: in mixed_base64 the attachment is part 1 but is
      // compared with mixed_base64.1.bin, and in binhex res.igc is compared with binhex.2.bin.
      const auto expected_file = [&] {
        return ReadFile(
            TestDataPath("mime/eml/" + c.name + "." + std::to_string(++files) + ".bin"));
      };
      EXPECT_EQ(part->Incomplete(), want.incomplete);
      EXPECT_EQ(part->Damaged(), want.damaged);
      if (!want.attachment) {
        auto* text = dynamic_cast<mime::TextPart*>(part);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->Body(), want.text_body);
        if (!want.file_name.empty()) {
          // A text part with a name must also offer its content as bytes, because the line list in
          // Body() no longer shows which line ends or character set the sender used.
          const net::Bytes& bytes = text->DecodedBytes();
          EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected_file());
        }
        continue;
      }
      auto* file = dynamic_cast<mime::AttachmentFile*>(part);
      ASSERT_NE(file, nullptr);
      ++attachments;
      const fs::path stored = net::ToUtf8(file->StoredPathName());
      // The file must lie directly in the temporary directory whatever name the message gives. The
      // plain_xxe row has the file name "../logs/flight.igc", which must not lead the stored file
      // out of it.
      EXPECT_EQ(stored.parent_path(), temp_dir_);
      EXPECT_EQ(ReadFile(stored), expected_file());
    }
    // Only attachments have a file on disk; text parts have none, even those with a name. A higher
    // count would mean that the reader left a working file behind.
    EXPECT_EQ(FilesIn(temp_dir_).size(), size_t(attachments));
    // Clearing the message has to delete its files, which also gives the next row an empty
    // directory to count in.
    msg_.Clear();
    EXPECT_TRUE(FilesIn(temp_dir_).empty());
  }
}

TEST_F(MessageReaderTest, PartHeadersBeyondTheContentFieldsBecomeExtraHeaders) {
  ReadFixture("mixed_base64");
  ASSERT_EQ(msg_.MessageParts().Count(), 2);
  const mime::HeaderList& extra = msg_.MessageParts()[1]->ExtraHeaders();
  // Extra headers are kept as "Name=Value" lines, unlike the "Name: Value" lines that Headers()
  // returns for the content fields.
  EXPECT_EQ(extra.Lines(), net::StringList{u"X-Club=Alpine"});
  EXPECT_EQ(msg_.MessageParts()[0]->CharSet(), u"us-ascii");
}

// Lines longer than the connection's line limit outside the parts are read whole, as far
// as the limit of the header block or of the text they belong to.
TEST_F(MessageReaderTest, LongLinesOutsideThePartsAreReadWholeWithinTheirLimits) {
  ReadFixture("long_header_lines");
  std::u16string references;
  for (int i = 0; i < 1000; ++i)
    references += (i > 0 ? u" <thread-" : u"<thread-") + net::IntToText(i) + u"@example.org>";
  EXPECT_EQ(msg_.Headers().Values(u"References"), references);
  ASSERT_EQ(msg_.MessageParts().Count(), 1);
  EXPECT_EQ(msg_.MessageParts()[0]->ExtraHeaders().Lines(),
            net::StringList{u"X-Note=" + std::u16string(20000, u'y')});

  mime::ReadLimits limits;
  // Both limits lie below the 40000 characters of too_long, so each message breaks one of them:
  // the first in its header block, the second in its body text.
  limits.header_bytes = 30000;
  limits.text_bytes = 30000;
  const std::string too_long(40000, 'z');
  for (const std::string& message :
       {"X-Long: " + too_long + "\r\n\r\nbody\r\n", "Subject: s\r\n\r\n" + too_long + "\r\n"}) {
    // Read() clears msg_ before it reads, so the limits have to outlast Clear() to take effect.
    msg_.SetLimits(limits);
    EXPECT_THROW(Read(RetrData(message)), net::LineTooLongError);
  }
}

// Every content field reaches the part; a text part takes its disposition after the
// other descriptive fields, an attachment before them.
TEST_F(MessageReaderTest, PartContentFieldsAreStoredInTheirOrder) {
  // The fields of both parts are sent in a different order from the one expected below, so a
  // reader that merely kept the order of arrival would fail.
  Read(
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=o\r\n"
      "\r\n"
      "--o\r\n"
      "Content-Disposition: inline; filename=notes.txt\r\n"
      "Content-Description: notes\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-ID: <t@x>\r\n"
      "\r\n"
      "words\r\n"
      "--o\r\n"
      "Content-Location: here\r\n"
      "Content-ID: <a@x>\r\n"
      "Content-Disposition: attachment; filename=a.igc\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Type: application/octet-stream\r\n"
      "\r\n"
      "QUJD\r\n"
      "--o--\r\n"
      ".\r\n");
  ASSERT_EQ(msg_.MessageParts().Count(), 2);
  const mime::MessagePart& text = *msg_.MessageParts()[0];
  // Sent as disposition, description, type, id; stored as type, id, description, disposition. The
  // parameters are gone from the stored lines: charset and filename are found through CharSet()
  // and FileName() instead.
  EXPECT_EQ(text.Headers().Lines(),
            (net::StringList{u"Content-Type: text/plain", u"Content-ID: <t@x>",
                             u"Content-Description: notes", u"Content-Disposition: inline"}));
  EXPECT_EQ(text.CharSet(), u"utf-8");
  EXPECT_EQ(text.FileName(), u"notes.txt");
  const mime::MessagePart& attachment = *msg_.MessageParts()[1];
  // Here the disposition follows directly after the transfer encoding and comes before the id and
  // the location, although the location was sent first.
  EXPECT_EQ(
      attachment.Headers().Lines(),
      (net::StringList{u"Content-Type: application/octet-stream",
                       u"Content-Transfer-Encoding: base64", u"Content-Disposition: attachment",
                       u"Content-ID: <a@x>", u"Content-Location: here"}));
  EXPECT_EQ(attachment.FileName(), u"a.igc");
  EXPECT_EQ(attachment.ExtraHeaders().Count(), 0);
}

TEST_F(MessageReaderTest, HeaderEndedByTheMessageEndLeavesTheBodyUnread) {
  ReadFixture("header_only");
  EXPECT_EQ(header_end_, u".");
  // Shows that the body step was skipped: the line after the message is still there to be read.
  EXPECT_EQ(next_line_, u"+OK next");
  EXPECT_EQ(msg_.Headers().Count(), 5);
  EXPECT_EQ(msg_.Subject(), u"Flight");
  EXPECT_TRUE(msg_.Body().empty());
  EXPECT_EQ(msg_.MessageParts().Count(), 0);
}

TEST_F(MessageReaderTest, MessageStartingWithAnEmptyLineIsAllBody) {
  // The first line is empty, so the header ends before it has any field, and the content type
  // falls back to text/plain. The empty line between the two words stays in the body, while the
  // one just before the end line does not show up in it.
  Read("\r\nfirst\r\n\r\nsecond\r\n\r\n.\r\n");
  EXPECT_EQ(msg_.Headers().Count(), 0);
  EXPECT_EQ(msg_.ContentType(), u"text/plain");
  EXPECT_EQ(msg_.Body(), (net::StringList{u"first", u"", u"second"}));
}

TEST_F(MessageReaderTest, MultipartWithItsOwnBase64EncodingIsStillSplit) {
  Read(
      "Content-Type: multipart/mixed; boundary=b\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "--b\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "words\r\n"
      "--b--\r\n"
      ".\r\n");
  // The encoding declared for the multipart as a whole is dropped. If it were applied, the
  // boundary lines would be decoded as base64 data and no part would be found.
  EXPECT_EQ(msg_.ContentTransferEncoding(), u"");
  ASSERT_EQ(msg_.MessageParts().Count(), 1);
  EXPECT_EQ(dynamic_cast<mime::TextPart*>(msg_.MessageParts()[0])->Body(),
            net::StringList{u"words"});
}

TEST_F(MessageReaderTest, PlainMessageInBase64IsDecodedAsOnePart) {
  Read(
      "Content-Type: text/plain; charset=us-ascii\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "TGluZSBvbmUNCkxpbmUgdHdvDQo=\r\n"
      ".\r\n");
  EXPECT_TRUE(msg_.IsMsgSinglePartMime());
  // The data decodes to "Line one\r\nLine two\r\n". It is split at the line ends, and the last
  // line end adds no empty third line.
  EXPECT_EQ(msg_.Body(), (net::StringList{u"Line one", u"Line two"}));
}

// A boundary line inside a body that is not multipart ends the part early; the rest of
// the message must still be consumed, or it would be read as the server's next replies.
TEST_F(MessageReaderTest, SinglePartStoppedByABoundaryStillReadsToTheMessageEnd) {
  Read(
      "Content-Type: text/plain; boundary=x\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n"
      "QUJD\r\n"
      "--x\r\n"
      "+OK not a reply\r\n"
      ".\r\n");
  // "+OK not a reply" stands after the boundary but still belongs to the message. A reader that
  // stopped at "--x" would leave it here as the next reply.
  EXPECT_EQ(next_line_, u"+OK next");
  // "QUJD" decodes to "ABC". What follows the boundary line is added to the body as it stands,
  // without decoding.
  EXPECT_EQ(msg_.Body(), (net::StringList{u"ABC", u"+OK not a reply"}));
}

// A failure while a part is read drops that part with its temporary file and leaves what
// was stored before it.
TEST_F(MessageReaderTest, FailedPartIsDroppedWithItsTemporaryFile) {
  struct Case {
    const char* name;
    std::string wire;
    bool close_after;
  };
  // Both cases share this beginning, which holds one whole text part and opens a second one. The
  // failure therefore strikes after something has already been stored.
  const std::string head =
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=f\r\n"
      "\r\n"
      "--f\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "kept\r\n"
      "--f\r\n";
  // The first case breaks off after two base64 lines with neither a boundary nor an end line, so
  // it must not be followed by the extra line. In the second the message is complete, but its
  // BinHex data lacks the colon that has to open it.
  const Case cases[] = {
      {"connection closed inside the body",
       head + "Content-Type: application/octet-stream; name=a.igc\r\n"
              "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\nREVG\r\n",
       false},
      {"malformed binhex",
       head + "Content-Type: application/mac-binhex40; name=a.igc\r\n\r\nno colon "
              "here\r\n--f--\r\n.\r\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(Read(c.wire, c.close_after), net::Error);
    ASSERT_EQ(msg_.MessageParts().Count(), 1);
    EXPECT_EQ(dynamic_cast<mime::TextPart*>(msg_.MessageParts()[0])->Body(),
              net::StringList{u"kept"});
    // The file begun for the failed part must already be gone here, since nothing has cleared msg_
    // since the exception.
    EXPECT_TRUE(FilesIn(temp_dir_).empty());
  }
}

// Data cut short is marked on its part: the message ends before the closing boundary, or
// base64 ends with a lone character, which holds no byte (an unpadded group of two or
// three characters holds whole ones). A whole body without a boundary ends at the end line.
TEST_F(MessageReaderTest, PartsCutShortAreMarkedIncomplete) {
  struct Case {
    const char* name;
    std::string message;  // without the end line
    // One flag per expected part; the length of the list is also the expected part count.
    std::vector<bool> incomplete;
  };
  const std::string multipart =
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n";
  const std::string base64_part =
      "Content-Type: application/octet-stream; name=a.igc\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string uuencoded_part =
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n";
  const std::string single_part =
      "MIME-Version: 1.0\r\nContent-Type: application/octet-stream; name=a.igc\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  // A base64 character carries 6 bits. "QUJDR" leaves one character over, too few for a byte, so
  // data is missing. "QUJDRA" leaves two, 12 bits, enough for the byte "D", and "QUJDREU" leaves
  // three, 18 bits, enough for "DE"; these count as whole even without padding. In the uuencoded
  // rows "#04)#" is a line of three bytes, "ABC", and the row without "end" is cut short although
  // the boundary closes the part.
  const Case cases[] = {
      {"whole", multipart + base64_part + "QUJD\r\n--o--\r\n", {false}},
      {"no closing boundary", multipart + base64_part + "QUJD\r\n", {true}},
      {"base64 ends with a lone character", multipart + base64_part + "QUJDR\r\n--o--\r\n", {true}},
      {"base64 without padding", multipart + base64_part + "QUJDRA\r\n--o--\r\n", {false}},
      {"inline text cut",
       multipart + "Content-Type: text/plain; name=a.igc\r\n\r\nB123\r\n",
       {true}},
      {"first part whole, second cut",
       multipart + base64_part + "QUJD\r\n--o\r\n" + base64_part + "REVG\r\n",
       {false, true}},
      {"uuencoded block whole",
       multipart + uuencoded_part + "begin 644 a.igc\r\n#04)#\r\n`\r\nend\r\n--o--\r\n",
       {false}},
      {"uuencoded block without its end line",
       multipart + uuencoded_part + "begin 644 a.igc\r\n#04)#\r\n--o--\r\n",
       {true}},
      {"single part whole", single_part + "QUJD\r\n", {false}},
      {"single part with a lone character", single_part + "QUJDR\r\n", {true}},
      {"single part without padding", single_part + "QUJDREU\r\n", {false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read(test::RetrData(c.message));
    EXPECT_EQ(next_line_, u"+OK next");
    ASSERT_EQ(msg_.MessageParts().Count(), int(c.incomplete.size()));
    for (int i = 0; i < msg_.MessageParts().Count(); ++i)
      EXPECT_EQ(msg_.MessageParts()[i]->Incomplete(), c.incomplete[size_t(i)]) << i;
  }
}

// The message of the first attachment that holds one, or none.
const mime::Message* ForwardedIn(const mime::Message& msg) {
  // Looks only at the direct parts of msg and does not descend, so each call goes one level
  // deeper. The result belongs to msg and is gone once that is cleared.
  for (int i = 0; i < msg.MessageParts().Count(); ++i) {
    if (auto* a = dynamic_cast<const mime::Attachment*>(msg.MessageParts()[i])) {
      if (a->NestedMessage() != nullptr) return a->NestedMessage();
    }
  }
  return nullptr;
}

// A forwarded message is read as a message of its own, whatever its own shape and the
// transfer encoding it was forwarded in; its files go with the outer message.
TEST_F(MessageReaderTest, ForwardedMessagesAreReadWithTheirFiles) {
  struct Case {
    std::string fixture;
    std::vector<std::u16string> subjects;  // of the forwarded messages, outermost first
    std::u16string file_name;
  };
  const Case cases[] = {
      {"forwarded", {u"Flight of Anna"}, u"flight.igc"},
      {"forwarded_twice", {u"middle", u"deep"}, u"deep.igc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    ReadFixture(c.fixture);
    EXPECT_EQ(next_line_, u"+OK next");
    // Starts at the outer message and moves one forward inwards per subject, so after the loop
    // inner is the deepest message, the one expected to hold the file.
    const mime::Message* inner = &msg_;
    for (const std::u16string& subject : c.subjects) {
      inner = ForwardedIn(*inner);
      ASSERT_NE(inner, nullptr);
      EXPECT_EQ(inner->Subject(), subject);
    }
    const mime::AttachmentFile* flight = nullptr;
    for (int i = 0; i < inner->MessageParts().Count(); ++i) {
      auto* file = dynamic_cast<const mime::AttachmentFile*>(inner->MessageParts()[i]);
      if (file != nullptr && file->FileName() == c.file_name) flight = file;
    }
    ASSERT_NE(flight, nullptr);
    EXPECT_EQ(ReadFile(net::ToUtf8(flight->StoredPathName())),
              ReadFile(TestDataPath("mime/eml/" + c.fixture + ".1.bin")));
    // Clearing the outer message must also delete the files of the messages forwarded inside it.
    // From here on inner and flight point to freed parts.
    msg_.Clear();
    EXPECT_TRUE(FilesIn(temp_dir_).empty());
  }
  // A line of the forwarded text that starts with a full stop keeps it.
  ReadFixture("forwarded");
  auto* text = dynamic_cast<const mime::TextPart*>(ForwardedIn(msg_)->MessageParts()[0]);
  ASSERT_NE(text, nullptr);
  // The full stop is doubled on the wire and must be removed once. If it were undone again while
  // the inner message is read, the line would come out as "dot line".
  EXPECT_EQ(text->Body(), net::StringList{u".dot line"});
}

// A forwarded message cut short with the message around it is incomplete all through, even
// where its own data looks whole; one whose data ends inside a line is read to that end.
TEST_F(MessageReaderTest, ForwardedMessagesCutShortAreIncomplete) {
  // Taken alone, the inner message is whole, as "QUJD" decodes without a remainder. What is
  // missing is the "--o--" of the outer message, so the cut is known only outside.
  const std::string forward =
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n"
      "Content-Type: message/rfc822\r\n\r\n"
      "MIME-Version: 1.0\r\nContent-Type: application/octet-stream; name=a.igc\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n";
  Read(test::RetrData(forward));
  EXPECT_EQ(next_line_, u"+OK next");
  ASSERT_EQ(msg_.MessageParts().Count(), 1);
  EXPECT_TRUE(msg_.MessageParts()[0]->Incomplete());
  const mime::Message* inner = ForwardedIn(msg_);
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(inner->MessageParts().Count(), 1);
  // The mark has to reach the parts inside the forwarded message too, or someone opening just the
  // inner file would take it for complete.
  EXPECT_TRUE(inner->MessageParts()[0]->Incomplete());

  // Forwarded in base64, an 8-bit message whose last line ends in a lone LF: its reader
  // splits at CR LF and must still meet the end line.
  Read(test::RetrData(
      "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\n"
      "Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      test::Base64Lines("Subject: x\r\nMIME-Version: 1.0\r\nContent-Type: application/"
                        "octet-stream; name=b.igc\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                        "B123\n") +
      "--o--\r\n"));
  EXPECT_EQ(next_line_, u"+OK next");
  inner = ForwardedIn(msg_);
  ASSERT_NE(inner, nullptr);
  ASSERT_EQ(inner->MessageParts().Count(), 1);
  auto* flight = dynamic_cast<const mime::AttachmentFile*>(inner->MessageParts()[0]);
  ASSERT_NE(flight, nullptr);
  EXPECT_FALSE(flight->Incomplete());
  // The lone LF stays as sent, and nothing is added to it for the sake of finding the end line.
  EXPECT_EQ(ReadFile(net::ToUtf8(flight->StoredPathName())), "B123\n");
}

// Forwards inside forwards are read only so deep; past that the message cannot be read.
TEST_F(MessageReaderTest, ForwardsNestedTooDeepAreALimitError) {
  // Starts with a plain message and wraps it depth times, each time as a message/rfc822 part in a
  // new multipart. Every level has its own boundary, f0 innermost, so that the closing line of an
  // inner level cannot end an outer one.
  auto nested = [](int depth) {
    std::string message = "Subject: flight\r\n\r\nB123\r\n";
    for (int i = 0; i < depth; ++i) {
      message = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=f" +
                std::to_string(i) + "\r\n\r\n--f" + std::to_string(i) +
                "\r\nContent-Type: message/rfc822\r\n\r\n" + message + "--f" + std::to_string(i) +
                "--\r\n";
    }
    return test::RetrData(message);
  };
  // Exactly the permitted depth must still be read in full; one forward more, below, must fail.
  // Together they fix the limit to the single step.
  Read(nested(mime::ReadLimits().message_depth));
  EXPECT_EQ(next_line_, u"+OK next");
  // Caught by hand instead of with EXPECT_THROW, because the text and the kind of the error are
  // checked as well.
  try {
    Read(nested(mime::ReadLimits().message_depth + 1));
    FAIL() << "no error";
  } catch (const mime::MessageLimitError& e) {
    EXPECT_EQ(e.Message(), u"Limit exceeded: messages nested more than 8 deep.");
    EXPECT_EQ(e.Kind(), net::ErrorKind::kContent);
  }
  EXPECT_TRUE(FilesIn(temp_dir_).empty());
}

// A uuencoded block inside a text part becomes a file after that part, byte-exact; the
// text keeps its lines.
TEST_F(MessageReaderTest, AUuencodedBlockInATextPartIsAFileOfItsOwn) {
  ReadFixture("uue_in_text_part");
  ASSERT_EQ(msg_.MessageParts().Count(), 2);
  auto* text = dynamic_cast<mime::TextPart*>(msg_.MessageParts()[0]);
  ASSERT_NE(text, nullptr);
  // Text from both sides of the block must remain: the first line stands before it and the last
  // one after it.
  EXPECT_EQ(text->Body().front(), u"Today's flight:");
  EXPECT_EQ(text->Body().back(), u"Regards");
  mime::AttachmentFile* file = Attachment(1);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->FileName(), u"flight.igc");
  // The transfer value names the block's own encoding, as for a block in a plain message, and the
  // file is a top-level part (parent -1), not a child of the text part it was found in.
  EXPECT_EQ(file->ContentTransfer(), u"UUE");
  EXPECT_FALSE(file->Incomplete());
  EXPECT_EQ(file->ParentPart(), -1);
  EXPECT_EQ(ReadFile(net::ToUtf8(file->StoredPathName())),
            ReadFile(TestDataPath("mime/eml/uue_in_text_part.1.bin")));
}

TEST_F(MessageReaderTest, UueBlockOfUnknownSchemeFailsAndLeavesNoFile) {
  try {
    // The block goes straight from its begin line to the zero-length line "`", so there is no data
    // line in it. The expected outcome is an error, not an empty attachment.
    Read("\r\nbefore\r\nbegin 644 empty.igc\r\n`\r\nend\r\n.\r\n");
    FAIL() << "no error";
  } catch (const net::Error& e) {
    EXPECT_EQ(e.Message(), u"Unrecognized UUE encoding scheme.");
  }
  // The text in front of the block was stored before the failure and stays.
  EXPECT_EQ(msg_.Body(), net::StringList{u"before"});
  EXPECT_EQ(msg_.MessageParts().Count(), 0);
  EXPECT_TRUE(FilesIn(temp_dir_).empty());
}

TEST_F(MessageReaderTest, UueBlockCutShortKeepsWhatWasDecoded) {
  // "ABC" and "DEF" as two uuencoded lines, then the message ends without "end".
  Read("\r\nbegin 644 a.igc\r\n#04)#\r\n#1$5&\r\n.\r\n");
  ASSERT_EQ(msg_.MessageParts().Count(), 1);
  EXPECT_EQ(ReadFile(net::ToUtf8(Attachment(0)->StoredPathName())), "ABCDEF");
  // The end line must be recognised inside an unfinished block as well. Taken as encoded data, it
  // would make the reader run on into the next reply.
  EXPECT_EQ(next_line_, u"+OK next");
}

// Line ends of every kind in one message (lone CR and LF inside a part's header and body,
// a boundary after each), read as Python's email reads it, wherever the connection's
// arrivals split the data.
TEST_F(MessageReaderTest, MixedLineEndsAtEverySplitPoint) {
  // The two parts mix CR LF, lone LF and lone CR as line ends in their headers, bodies and
  // boundary lines. The line that starts with a full stop and the ".." after a lone CR also test
  // that dot-stuffing is undone only at the start of a line ended by CR LF.
  const std::string wire = RetrData(
      "Subject: ends\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=e\r\n\r\n"
      "--e\nContent-Type: application/octet-stream; name=a.igc\r"
      "Content-Transfer-Encoding: 8bit\r\n\rone\rtwo\nthree\r\n.\r..\r\n"
      "--e\rContent-Type: text/plain; name=b.igc\n\nx\r\r\n--e--\r");
  // Chunk sizes run 1, 2, 3 up to 16 and then in steps of 7 (23, 30, ...). The small sizes split
  // the data between any CR and its LF and inside the boundaries; the larger ones keep the number
  // of rounds down.
  for (size_t chunk = 1; chunk <= wire.size(); chunk += chunk < 16 ? 1 : 7) {
    SCOPED_TRACE(chunk);
    // The data comes from memory and not from a socket, since only here can the test decide how
    // many bytes arrive at a time.
    test::MemoryIoHandler io;
    io.AddChunks(wire, chunk).AddPeerClose();
    io.Open();
    msg_.Clear();
    mime::MessageReader reader(io);
    ASSERT_EQ(reader.ReadMessageHeader(msg_, u""), u"");
    reader.ReadMessageBody(msg_);
    ASSERT_EQ(msg_.MessageParts().Count(), 2);
    // The line end just before a boundary belongs to the boundary and is left out; all the others
    // are kept byte for byte.
    EXPECT_EQ(ReadFile(net::ToUtf8(Attachment(0)->StoredPathName())), "one\rtwo\nthree\r\n.\r..");
    auto* text = dynamic_cast<mime::TextPart*>(msg_.MessageParts()[1]);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->FileName(), u"b.igc");
    // The part's data is "x\r\r\n" up to the boundary. Only the final CR LF goes with the
    // boundary, so the first CR remains as content.
    EXPECT_EQ(std::string(text->DecodedBytes().begin(), text->DecodedBytes().end()), "x\r");
    // There is no next line to compare here, so the handler is asked whether the last line read
    // was the one that ends the message.
    EXPECT_TRUE(io.LastRfcLineWasDelimiter());
  }
}

// A large attachment goes through the whole reader without being held in memory; its
// bytes must survive every read boundary of the connection.
TEST_F(MessageReaderTest, LargeBase64AttachmentStreamsByteExact) {
  // The size leaves a remainder of 1 when divided by 3, so the base64 text ends in a padded group,
  // which is decoded here as well.
  std::string data(3 * 1024 * 1024 + 7, '\0');
  // The fixed seed produces the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(42);
  for (char& c : data)
    c = char(random());
  std::string wire =
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=big\r\n"
      "\r\n"
      "--big\r\n"
      "Content-Type: application/octet-stream; name=big.igc\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "\r\n";
  // The base64 alphabet has neither "." nor "-", so no data line needs dot-stuffing or looks like
  // the boundary, and the end line can be appended by hand.
  wire += test::Base64Lines(data) + "--big--\r\n.\r\n";
  Read(wire);
  ASSERT_EQ(msg_.MessageParts().Count(), 1);
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of binary data on a
  // mismatch.
  EXPECT_TRUE(ReadFile(net::ToUtf8(Attachment(0)->StoredPathName())) == data);
}

}  // namespace
}  // namespace quillet::pop3
