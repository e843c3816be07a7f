/*
 * Checks how a decoder is picked for a line and how it then reads lines from its source. Prefix
 * checks are put into a list, and the decoder that comes back carries the name of its check as
 * filename, so a test can tell which one answered. The reading tests place a scripted connection
 * or a memory stream behind a decoder and pull lines until the input ends. Others cover who frees
 * the source stream, the stream view over a connection, and header lookup by name. One test
 * expects the process-wide registry to be empty when it starts, so nothing may be registered there
 * earlier.
 */
#include "message/message_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "message/message.h"
#include "message/tcp_stream.h"
#include "tests/support/memory_io_handler.h"
#include "tests/support/raised_message.h"

namespace quillet {
namespace {

using test::RaisedMessage;
using test::MemoryIoHandler;

// A decoder that stands for a part and remembers which start check made it.
class NamedDecoder : public PartDecoder {
 public:
  // The name of the creating check is kept in the filename, which AnsweredBy reads back later.
  NamedDecoder(Message* owner, std::u16string made_by) : PartDecoder(owner) {
    SetFilename(std::move(made_by));
  }
  // Leaves the stream untouched and reports no end of message; the tests call the line readers
  // directly instead.
  std::unique_ptr<PartDecoder> ReadBody(Stream&, bool& msg_end) override {
    msg_end = false;
    return nullptr;
  }
};

// Accepts every line that starts with one of its prefixes.
class PrefixCheck : public PartDecoderInfo {
 public:
  PrefixCheck(std::u16string name, std::vector<std::u16string> prefixes)
      : name_(std::move(name)), prefixes_(std::move(prefixes)) {}
  std::unique_ptr<PartDecoder> CheckForStart(Message& sender,
                                                   std::u16string_view line) override {
    for (const auto& p : prefixes_) {
      // The sender becomes the owner of the new decoder, which the registration test compares with
      // its own message.
      if (line.starts_with(p)) return std::make_unique<NamedDecoder>(&sender, name_);
    }
    // Null means "not mine" and lets the list go on to its next check.
    return nullptr;
  }

 private:
  std::u16string name_;
  std::vector<std::u16string> prefixes_;
};

// Turns null into a readable text, so a missing answer shows up as a failed comparison instead of
// a null dereference.
std::u16string AnsweredBy(const std::unique_ptr<PartDecoder>& decoder) {
  return decoder ? decoder->Filename() : u"(none)";
}

TEST(MessageDecoderList, StartChecksAreAskedInRegistrationOrder) {
  Message msg;
  PartDecoderList list;
  EXPECT_EQ(list.Check(msg, u"--b"), nullptr);

  // Both checks accept "--", so only the order of the Add calls can decide who gets "--b". "begin
  // " belongs to the second check alone and shows that the search goes on past the first.
  list.Add(u"MIME", std::make_unique<PrefixCheck>(u"MIME", std::vector<std::u16string>{u"--"}));
  list.Add(u"UUE",
           std::make_unique<PrefixCheck>(u"UUE", std::vector<std::u16string>{u"--", u"begin "}));
  EXPECT_EQ(AnsweredBy(list.Check(msg, u"--b")), u"MIME");  // both accept: the first wins
  EXPECT_EQ(AnsweredBy(list.Check(msg, u"begin 644 a.igc")), u"UUE");
  EXPECT_EQ(list.Check(msg, u"plain text"), nullptr);
  auto decoder = list.Check(msg, u"--b");
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->Owner(), &msg);

  // Comparing addresses proves that both spellings lead to the same registered object, not merely
  // to a similar one.
  EXPECT_EQ(&list.Find(u"mime"), &list.Find(u"MIME"));
  EXPECT_NE(&list.Find(u"uue"), &list.Find(u"MIME"));
  // An unknown name raises here, whereas Check answers null for a line that nobody accepts.
  EXPECT_EQ(RaisedMessage<Error>([&] { list.Find(u"XXE"); }),
            u"Message decoder not found: XXE");
}

TEST(MessageDecoderList, ProcessWideRegistry) {
  Message msg;
  // Nothing registered yet in this program.
  EXPECT_EQ(PartDecoderList::CheckForStart(msg, u"--b"), nullptr);
  EXPECT_EQ(RaisedMessage<Error>([] { PartDecoderList::ByName(u"MIME"); }),
            u"Message decoder not found: MIME");

  PartDecoderList::RegisterDecoder(
      u"MIME", std::make_unique<PrefixCheck>(u"MIME", std::vector<std::u16string>{u"--"}));
  PartDecoderList::RegisterDecoder(
      u"UUE",
      std::make_unique<PrefixCheck>(u"UUE", std::vector<std::u16string>{u"--", u"begin "}));
  EXPECT_EQ(AnsweredBy(PartDecoderList::CheckForStart(msg, u"--b")), u"MIME");
  EXPECT_EQ(AnsweredBy(PartDecoderList::CheckForStart(msg, u"begin 644 x")), u"UUE");
  EXPECT_EQ(PartDecoderList::CheckForStart(msg, u"body"), nullptr);
  EXPECT_NO_THROW(PartDecoderList::ByName(u"uue"));
}

// A decoder reading from a connection, as the message reader sets it up.
struct ConnectionDecoder {
  explicit ConnectionDecoder(std::string_view wire) {
    // The peer close after the data makes a read beyond the last byte raise an error instead of
    // waiting for more.
    io.AddChunk(wire).AddPeerClose();
    io.Open();
    decoder.AdoptSourceStream(std::make_unique<TcpStream>(io));
  }
  // Declared before the decoder and therefore destroyed after it, because the decoder owns a
  // stream view onto this connection.
  MemoryIoHandler io;
  NamedDecoder decoder{nullptr, u""};
};

TEST(MessageDecoder, ReadLnRFCUnstuffsDotsAndStopsAtTheDelimiter) {
  // A leading pair of dots loses one: ".." gives "." without ending the text, and "..." gives
  // "..". A single dot before other characters stays, as in ".x" and ". ". Only the bare "." line
  // sets the flag. "abc\r\r\n" loses just the CR next to the LF.
  ConnectionDecoder c("..\r\n.x\r\n..x\r\n. \r\nabc\r\r\n...\r\n.\r\nafter\r\n");
  struct Expect {
    std::u16string line;
    bool end;
  } expected[] = {{u".", false},     {u".x", false}, {u".x", false}, {u". ", false},
                  {u"abc\r", false}, {u"..", false}, {u".", true},   {u"after", false}};
  for (const auto& e : expected) {
    // Starts as the opposite of the expected value, so the check passes only if the call really
    // writes the flag.
    bool end = !e.end;
    EXPECT_EQ(c.decoder.ReadLnRFC(end), e.line);
    EXPECT_EQ(end, e.end) << ToUtf8(e.line);
  }
  EXPECT_EQ(RaisedMessage<ConnectionClosedGracefullyError>([&] { c.decoder.ReadLn(); }),
            u"Connection Closed Gracefully.");
}

TEST(MessageDecoder, LineReadingHonoursTerminatorAndEncoding) {
  ConnectionDecoder c("caf\xE9\r\ncaf\xE9\r\nbare\nlf\r\nEND\r\n");
  bool end = false;
  EXPECT_EQ(c.decoder.ReadLnRFC(end), u"caf?");  // the connection's default: ASCII
  EXPECT_EQ(c.decoder.ReadLnRFC(end, EightBitEncoding()), u"caf\u00E9");
  // With CR LF as terminator a lone LF stays inside the line.
  EXPECT_EQ(c.decoder.ReadLnRFC(end, u"\r\n", u".", EightBitEncoding()), u"bare\nlf");
  // The delimiter line itself is returned, with the flag set. Although the terminator is a bare
  // LF, the CR before it is dropped too; otherwise "END\r" would not match the delimiter.
  EXPECT_EQ(c.decoder.ReadLnRFC(end, u"\n", u"END"), u"END");
  EXPECT_TRUE(end);
}

TEST(MessageDecoder, LineReadingFromAPlainStream) {
  NamedDecoder decoder(nullptr, u"");
  auto stream = std::make_unique<MemoryStream>();
  WriteTextToStream(*stream, u"..one\r\ntwo\n.\r\nrest");
  // Writing leaves the position at the end, so the stream is rewound before the decoder takes it
  // over.
  stream->SetPosition(0);
  decoder.AdoptSourceStream(std::move(stream));
  bool end = true;
  EXPECT_EQ(decoder.ReadLnRFC(end), u".one");
  EXPECT_FALSE(end);
  EXPECT_EQ(decoder.ReadLnRFC(end), u"two");
  EXPECT_EQ(decoder.ReadLnRFC(end), u".");
  EXPECT_TRUE(end);
  EXPECT_EQ(decoder.ReadLn(), u"rest");  // the last line needs no terminator
  // An exhausted stream raises the same error as a closed connection, so a reading loop has one
  // kind of end to handle.
  EXPECT_THROW(decoder.ReadLn(), ConnectionClosedGracefullyError);
}

// Counts how many streams of its kind are alive.
class CountedStream : public MemoryStream {
 public:
  explicit CountedStream(int& live) : live_(live) { ++live_; }
  ~CountedStream() override { --live_; }

 private:
  // Refers to the counter of the test, which has to outlive the streams that count in it.
  int& live_;
};

TEST(MessageDecoder, SourceStreamIsFreedOnlyWhenOwned) {
  int live = 0;
  {
    NamedDecoder owning(nullptr, u"");
    // A new decoder owns its source by default, even before one is set.
    EXPECT_TRUE(owning.FreeSourceStream());
    owning.SetSourceStream(new CountedStream(live));
    owning.SetSourceStream(new CountedStream(live));  // the replaced one goes at once
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);

  CountedStream kept(live);
  {
    NamedDecoder borrowing(nullptr, u"");
    // Ownership has to be off before the decoder lets go of the stream: "kept" lives on the stack
    // and must not be deleted.
    borrowing.SetFreeSourceStream(false);
    borrowing.SetSourceStream(&kept);
  }
  EXPECT_EQ(live, 1);

  // The connection outlives the stream view that a decoder frees.
  MemoryIoHandler io;
  io.AddChunk("next\r\n");
  io.Open();
  {
    NamedDecoder reading(nullptr, u"");
    reading.AdoptSourceStream(std::make_unique<TcpStream>(io));
  }
  EXPECT_EQ(io.ReadLn(), u"next");
}

TEST(TCPStream, ReadsAndWritesGoToTheConnection) {
  MemoryIoHandler io;
  io.AddChunk("abcdef").AddChunk("gh").AddPeerClose();
  io.Open();
  TcpStream stream(io);
  uint8_t buf[8] = {};
  EXPECT_EQ(stream.Read(buf, 3), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
  EXPECT_EQ(stream.Position(), 3);
  EXPECT_EQ(stream.Size(), 6);         // three read plus three buffered
  // Three bytes are still buffered, so "def" is completed with "gh" from the second chunk; the
  // read returns the full count, not a short one.
  EXPECT_EQ(stream.Read(buf, 5), 5u);  // waits for the next chunk
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "defgh");
  EXPECT_THROW(stream.Read(buf, 1), ConnectionClosedGracefullyError);

  MemoryIoHandler out;
  out.Open();
  TcpStream writer(out);
  writer.WriteBuffer("RETR 1\r\n", 8);
  EXPECT_EQ(out.Written(), "RETR 1\r\n");
  // A connection can neither be rewound nor cut, so both requests raise rather than being ignored.
  EXPECT_THROW(writer.SetPosition(0), StreamError);
  EXPECT_THROW(writer.SetSize(0), StreamError);
}

TEST(MessageDecoder, HeaderLinesAreLookedUpByName) {
  // "=nameless" has an empty name and is therefore found by looking up "". A line without "=" has
  // no name at all, so "no separator" gives an empty value, the same answer as for a missing
  // header or an empty one.
  const StringList headers = {u"no separator", u"Content-Type=text/plain",
                              u"content-type=image/png", u"X-Empty=", u"=nameless"};
  struct Case {
    std::u16string name;
    std::u16string value;
  } cases[] = {{u"CONTENT-TYPE", u"text/plain"},  // the first line with the name wins
               {u"X-Empty", u""},
               {u"", u"nameless"},
               {u"no separator", u""},
               {u"Missing", u""}};
  for (const auto& c : cases)
    EXPECT_EQ(NameValueOf(headers, c.name), c.value) << ToUtf8(c.name);
}

}  // namespace
}  // namespace quillet
