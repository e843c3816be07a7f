#include "mime/tcp_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "mime/part_decoder.h"
#include "tests/support/memory_io_handler.h"
#include "tests/support/named_decoder.h"
#include "tests/support/raised_message.h"

namespace quillet::mime {
namespace {

using test::MemoryIoHandler;
using test::NamedDecoder;
using test::RaisedMessage;

// A decoder reading from a connection, as the message reader sets it up.
struct ConnectionDecoder {
  explicit ConnectionDecoder(std::string_view wire) {
    io.AddChunk(wire).AddPeerClose();
    io.Open();
    auto stream = std::make_unique<TcpStream>(io);
    mime::LineSource& lines = *stream;
    decoder.AdoptSourceStream(std::move(stream));
    decoder.SetLineSource(&lines);
  }
  MemoryIoHandler io;
  NamedDecoder decoder{nullptr, u""};
};

TEST(MessageDecoder, ReadLnRFCUnstuffsDotsAndStopsAtTheDelimiter) {
  ConnectionDecoder c("..\r\n.x\r\n..x\r\n. \r\nabc\r\r\n...\r\n.\r\nafter\r\n");
  struct Expect {
    std::u16string line;
    bool end;
  } expected[] = {{u".", false},     {u".x", false}, {u".x", false}, {u". ", false},
                  {u"abc", false},   {u"", false},   {u"..", false}, {u".", true},
                  {u"after", false}};
  for (const auto& e : expected) {
    bool end = !e.end;
    EXPECT_EQ(c.decoder.ReadLnRFC(end), e.line);
    EXPECT_EQ(end, e.end) << net::ToUtf8(e.line);
  }
  EXPECT_EQ(RaisedMessage<net::ConnectionClosedGracefullyError>([&] { c.decoder.ReadLn(); }),
            u"Connection Closed Gracefully.");
}

TEST(MessageDecoder, LineReadingHonoursTerminatorAndEncoding) {
  ConnectionDecoder c("caf\xE9\r\ncaf\xE9\r\nbare\nlf\r\nEND\r\n");
  bool end = false;
  EXPECT_EQ(c.decoder.ReadLnRFC(end), u"caf?");  // the connection's default: ASCII
  EXPECT_EQ(c.decoder.ReadLnRFC(end, net::EightBitEncoding()), u"caf\u00E9");
  // With CR LF as terminator a lone LF stays inside the line.
  EXPECT_EQ(c.decoder.ReadLnRFC(end, u"\r\n", u".", net::EightBitEncoding()), u"bare\nlf");
  EXPECT_EQ(c.decoder.ReadLnRFC(end, u"\n", u"END"), u"END");
  EXPECT_TRUE(end);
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
  EXPECT_EQ(stream.Read(buf, 5), 5u);  // waits for the next chunk
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "defgh");
  EXPECT_THROW(stream.Read(buf, 1), net::ConnectionClosedGracefullyError);

  MemoryIoHandler out;
  out.Open();
  TcpStream writer(out);
  writer.WriteBuffer("RETR 1\r\n", 8);
  EXPECT_EQ(out.Written(), "RETR 1\r\n");
  EXPECT_THROW(writer.SetPosition(0), net::StreamError);
  EXPECT_THROW(writer.SetSize(0), net::StreamError);
}

TEST(TCPStream, TheConnectionOutlivesTheStreamViewThatADecoderFrees) {
  MemoryIoHandler io;
  io.AddChunk("next\r\n");
  io.Open();
  {
    NamedDecoder reading(nullptr, u"");
    reading.AdoptSourceStream(std::make_unique<TcpStream>(io));
  }
  EXPECT_EQ(io.ReadLn(), u"next");
}

}  // namespace
}  // namespace quillet::mime
