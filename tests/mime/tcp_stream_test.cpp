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

// The lines come as the bytes that arrived, each with the line break it had, and dots
// unstuffed only where the server stuffed them: after a line feed.
TEST(MessageDecoder, ReadsTheDataLinesAsBytes) {
  ConnectionDecoder c("..\r\n.x\r\n..x\r\n. \r\ncaf\xE9\nmac\r..\r\n...\r\n.\r\nafter\r\n");
  struct Expect {
    std::string line;
    std::string line_break;
  } expected[] = {{".", "\r\n"},     {".x", "\r\n"}, {".x", "\r\n"}, {". ", "\r\n"},
                  {"caf\xE9", "\n"}, {"mac", "\r"},  {"..", "\r\n"}, {"..", "\r\n"}};
  for (const auto& e : expected) {
    bool end = true;
    EXPECT_EQ(c.decoder.ReadLine(end), e.line);
    EXPECT_EQ(c.decoder.LineBreak(), e.line_break) << e.line;
    EXPECT_FALSE(end) << e.line;
  }
  bool end = false;
  EXPECT_EQ(c.decoder.ReadLine(end), ".");
  EXPECT_TRUE(end);
  EXPECT_EQ(c.decoder.ReadLine(end), "after");
  EXPECT_EQ(RaisedMessage<net::ConnectionClosedGracefullyError>([&] { c.decoder.ReadLine(end); }),
            u"Connection Closed Gracefully.");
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
