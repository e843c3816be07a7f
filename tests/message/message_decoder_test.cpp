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
using test::TIdMemoryIOHandler;

// A decoder that stands for a part and remembers which start check made it.
class TNamedDecoder : public TIdMessageDecoder {
 public:
  TNamedDecoder(TIdMessage* AOwner, std::u16string AMadeBy) : TIdMessageDecoder(AOwner) {
    SetFilename(std::move(AMadeBy));
  }
  std::unique_ptr<TIdMessageDecoder> ReadBody(TIdStream&, bool& VMsgEnd) override {
    VMsgEnd = false;
    return nullptr;
  }
};

// Accepts every line that starts with one of its prefixes.
class TPrefixCheck : public TIdMessageDecoderInfo {
 public:
  TPrefixCheck(std::u16string AName, std::vector<std::u16string> APrefixes)
      : FName(std::move(AName)), FPrefixes(std::move(APrefixes)) {}
  std::unique_ptr<TIdMessageDecoder> CheckForStart(TIdMessage& ASender,
                                                   std::u16string_view ALine) override {
    for (const auto& p : FPrefixes) {
      if (ALine.starts_with(p)) return std::make_unique<TNamedDecoder>(&ASender, FName);
    }
    return nullptr;
  }

 private:
  std::u16string FName;
  std::vector<std::u16string> FPrefixes;
};

std::u16string AnsweredBy(const std::unique_ptr<TIdMessageDecoder>& ADecoder) {
  return ADecoder ? ADecoder->Filename() : u"(none)";
}

TEST(MessageDecoderList, StartChecksAreAskedInRegistrationOrder) {
  TIdMessage msg;
  TIdMessageDecoderList list;
  EXPECT_EQ(list.Check(msg, u"--b"), nullptr);

  list.Add(u"MIME", std::make_unique<TPrefixCheck>(u"MIME", std::vector<std::u16string>{u"--"}));
  list.Add(u"UUE",
           std::make_unique<TPrefixCheck>(u"UUE", std::vector<std::u16string>{u"--", u"begin "}));
  EXPECT_EQ(AnsweredBy(list.Check(msg, u"--b")), u"MIME");  // both accept: the first wins
  EXPECT_EQ(AnsweredBy(list.Check(msg, u"begin 644 a.igc")), u"UUE");
  EXPECT_EQ(list.Check(msg, u"plain text"), nullptr);
  auto decoder = list.Check(msg, u"--b");
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->Owner(), &msg);

  EXPECT_EQ(&list.Find(u"mime"), &list.Find(u"MIME"));
  EXPECT_NE(&list.Find(u"uue"), &list.Find(u"MIME"));
  EXPECT_EQ(RaisedMessage<EIdException>([&] { list.Find(u"XXE"); }),
            u"Message decoder not found: XXE");
}

TEST(MessageDecoderList, ProcessWideRegistry) {
  TIdMessage msg;
  // Nothing registered yet in this program.
  EXPECT_EQ(TIdMessageDecoderList::CheckForStart(msg, u"--b"), nullptr);
  EXPECT_EQ(RaisedMessage<EIdException>([] { TIdMessageDecoderList::ByName(u"MIME"); }),
            u"Message decoder not found: MIME");

  TIdMessageDecoderList::RegisterDecoder(
      u"MIME", std::make_unique<TPrefixCheck>(u"MIME", std::vector<std::u16string>{u"--"}));
  TIdMessageDecoderList::RegisterDecoder(
      u"UUE",
      std::make_unique<TPrefixCheck>(u"UUE", std::vector<std::u16string>{u"--", u"begin "}));
  EXPECT_EQ(AnsweredBy(TIdMessageDecoderList::CheckForStart(msg, u"--b")), u"MIME");
  EXPECT_EQ(AnsweredBy(TIdMessageDecoderList::CheckForStart(msg, u"begin 644 x")), u"UUE");
  EXPECT_EQ(TIdMessageDecoderList::CheckForStart(msg, u"body"), nullptr);
  EXPECT_NO_THROW(TIdMessageDecoderList::ByName(u"uue"));
}

// A decoder reading from a connection, as the message reader sets it up.
struct ConnectionDecoder {
  explicit ConnectionDecoder(std::string_view AWire) {
    io.AddChunk(AWire).AddPeerClose();
    io.Open();
    decoder.AdoptSourceStream(std::make_unique<TIdTCPStream>(io));
  }
  TIdMemoryIOHandler io;
  TNamedDecoder decoder{nullptr, u""};
};

TEST(MessageDecoder, ReadLnRFCUnstuffsDotsAndStopsAtTheDelimiter) {
  ConnectionDecoder c("..\r\n.x\r\n..x\r\n. \r\nabc\r\r\n...\r\n.\r\nafter\r\n");
  struct Expect {
    std::u16string line;
    bool end;
  } expected[] = {{u".", false},     {u".x", false}, {u".x", false}, {u". ", false},
                  {u"abc\r", false}, {u"..", false}, {u".", true},   {u"after", false}};
  for (const auto& e : expected) {
    bool end = !e.end;
    EXPECT_EQ(c.decoder.ReadLnRFC(end), e.line);
    EXPECT_EQ(end, e.end) << ToUtf8(e.line);
  }
  EXPECT_EQ(RaisedMessage<EIdConnClosedGracefully>([&] { c.decoder.ReadLn(); }),
            u"Connection Closed Gracefully.");
}

TEST(MessageDecoder, LineReadingHonoursTerminatorAndEncoding) {
  ConnectionDecoder c("caf\xE9\r\ncaf\xE9\r\nbare\nlf\r\nEND\r\n");
  bool end = false;
  EXPECT_EQ(c.decoder.ReadLnRFC(end), u"caf?");  // the connection's default: ASCII
  EXPECT_EQ(c.decoder.ReadLnRFC(end, EightBitEncoding()), u"caf\u00E9");
  // With CR LF as terminator a lone LF stays inside the line.
  EXPECT_EQ(c.decoder.ReadLnRFC(end, u"\r\n", u".", EightBitEncoding()), u"bare\nlf");
  EXPECT_EQ(c.decoder.ReadLnRFC(end, u"\n", u"END"), u"END");
  EXPECT_TRUE(end);
}

TEST(MessageDecoder, LineReadingFromAPlainStream) {
  TNamedDecoder decoder(nullptr, u"");
  auto stream = std::make_unique<TIdMemoryStream>();
  WriteTextToStream(*stream, u"..one\r\ntwo\n.\r\nrest");
  stream->SetPosition(0);
  decoder.AdoptSourceStream(std::move(stream));
  bool end = true;
  EXPECT_EQ(decoder.ReadLnRFC(end), u".one");
  EXPECT_FALSE(end);
  EXPECT_EQ(decoder.ReadLnRFC(end), u"two");
  EXPECT_EQ(decoder.ReadLnRFC(end), u".");
  EXPECT_TRUE(end);
  EXPECT_EQ(decoder.ReadLn(), u"rest");  // the last line needs no terminator
  EXPECT_THROW(decoder.ReadLn(), EIdConnClosedGracefully);
}

// Counts how many streams of its kind are alive.
class TCountedStream : public TIdMemoryStream {
 public:
  explicit TCountedStream(int& ALive) : FLive(ALive) { ++FLive; }
  ~TCountedStream() override { --FLive; }

 private:
  int& FLive;
};

TEST(MessageDecoder, SourceStreamIsFreedOnlyWhenOwned) {
  int live = 0;
  {
    TNamedDecoder owning(nullptr, u"");
    EXPECT_TRUE(owning.FreeSourceStream());
    owning.SetSourceStream(new TCountedStream(live));
    owning.SetSourceStream(new TCountedStream(live));  // the replaced one goes at once
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);

  TCountedStream kept(live);
  {
    TNamedDecoder borrowing(nullptr, u"");
    borrowing.SetFreeSourceStream(false);
    borrowing.SetSourceStream(&kept);
  }
  EXPECT_EQ(live, 1);

  // The connection outlives the stream view that a decoder frees.
  TIdMemoryIOHandler io;
  io.AddChunk("next\r\n");
  io.Open();
  {
    TNamedDecoder reading(nullptr, u"");
    reading.AdoptSourceStream(std::make_unique<TIdTCPStream>(io));
  }
  EXPECT_EQ(io.ReadLn(), u"next");
}

TEST(TCPStream, ReadsAndWritesGoToTheConnection) {
  TIdMemoryIOHandler io;
  io.AddChunk("abcdef").AddChunk("gh").AddPeerClose();
  io.Open();
  TIdTCPStream stream(io);
  uint8_t buf[8] = {};
  EXPECT_EQ(stream.Read(buf, 3), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "abc");
  EXPECT_EQ(stream.Position(), 3);
  EXPECT_EQ(stream.Size(), 6);         // three read plus three buffered
  EXPECT_EQ(stream.Read(buf, 5), 5u);  // waits for the next chunk
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "defgh");
  EXPECT_THROW(stream.Read(buf, 1), EIdConnClosedGracefully);

  TIdMemoryIOHandler out;
  out.Open();
  TIdTCPStream writer(out);
  writer.WriteBuffer("RETR 1\r\n", 8);
  EXPECT_EQ(out.Written(), "RETR 1\r\n");
  EXPECT_THROW(writer.SetPosition(0), EIdStreamError);
  EXPECT_THROW(writer.SetSize(0), EIdStreamError);
}

TEST(MessageDecoder, HeaderLinesAreLookedUpByName) {
  const TIdStrings headers = {u"no separator", u"Content-Type=text/plain",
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
