/*
 * Drives a TcpConnection over an in-memory handler whose input is scripted in chunks, so that
 * replies, closes and missing handlers can be checked without a socket. Each test hands the
 * handler over with SetIOHandler and then reads replies through GetResponse, which compares the
 * code and stores the reply as the last result. Where a test declares the connection before its
 * handler, the handler is destroyed first, so the connection has to let go of it.
 */
#include "net/tcp_connection.h"

#include <gtest/gtest.h>

#include <string>

#include "net/use_tls.h"
#include "tests/support/letter_reply.h"
#include "tests/support/memory_io_handler.h"
#include "tests/support/raised_message.h"

namespace quillet::net {
namespace {

using test::kLetterReply;
using test::LetterReplyError;
using test::MemoryIoHandler;
using test::RaisedMessage;

// A handler that tells when it is destroyed.
class TrackedHandler : public MemoryIoHandler {
 public:
  // The flag is held by reference and written in the destructor, so it must outlive the handler.
  explicit TrackedHandler(bool& destroyed) : destroyed_(destroyed) {}
  ~TrackedHandler() override { destroyed_ = true; }

 private:
  bool& destroyed_;
};

TEST(TCPConnectionTest, TextCodesCompareWithoutLetterCase) {
  TcpConnection conn(kLetterReply);
  MemoryIoHandler io;
  io.AddChunk("\r\n  \r\n+ok welcome\r\n-ERR no\r\n-ERR locked\r\n");
  io.Open();
  conn.SetIOHandler(&io);
  // Blank lines before a reply are no reply.
  EXPECT_EQ(conn.GetResponse(u"+OK"), u"+ok");
  // An empty expectation hands any reply back to the caller.
  conn.WriteLn(u"USER pilot");
  // With no expected code even an error reply is returned instead of raised, and its text is kept
  // in LastCmdResult.
  EXPECT_EQ(conn.GetResponse(u""), u"-ERR");
  EXPECT_EQ(conn.LastCmdResult().Text(), StringList{u"no"});
  // The raised message carries the reply text with its line end.
  EXPECT_EQ(RaisedMessage<LetterReplyError>([&] { conn.GetResponse(u"+OK"); }), u"locked\r\n");
  EXPECT_EQ(io.Written(), "USER pilot\r\n");
}

TEST(TCPConnectionTest, WithoutHandlerNothingIsSentOrRead) {
  TcpConnection conn(kLetterReply);
  EXPECT_FALSE(conn.Connected());
  EXPECT_EQ(RaisedMessage<NotConnectedError>([&] { conn.WriteLn(u"NOOP"); }), u"Not Connected");
  EXPECT_EQ(RaisedMessage<NotConnectedError>([&] { conn.GetResponse(u""); }), u"Not Connected");
  EXPECT_EQ(RaisedMessage<TlsHandlerRequiredError>([&] { conn.StartTls(); }),
            u"SSL IOHandler is required for this setting");
  // Closing without a handler must pass quietly, unlike the calls above.
  conn.Close();
}

TEST(TCPConnectionTest, ReplyCutOffKeepsThePreviousReply) {
  TcpConnection conn(kLetterReply);
  MemoryIoHandler io;
  // The second reply has no line end before the peer closes, so it is never complete and must not
  // replace the first.
  io.AddChunk("+OK ready\r\n+OK part").AddPeerClose();
  io.Open();
  conn.SetIOHandler(&io);
  conn.GetResponse(u"+OK");
  EXPECT_THROW(conn.GetResponse(u"+OK"), ConnectionClosedGracefullyError);
  EXPECT_EQ(conn.LastCmdResult().Code(), u"+OK");
  EXPECT_EQ(conn.LastCmdResult().Text(), StringList{u"ready"});
}

TEST(TCPConnectionTest, UnreadInputKeepsAClosedConnectionConnected) {
  TcpConnection conn(kLetterReply);
  MemoryIoHandler io;
  io.AddChunk("+OK one\r\n+OK two\r\n");
  io.Open();
  conn.SetIOHandler(&io);
  conn.GetResponse(u"+OK");
  // The first read left "+OK two" buffered. Close shuts the handler, yet the connection counts as
  // connected until that line is taken.
  conn.Close();
  EXPECT_FALSE(io.Opened());
  EXPECT_TRUE(conn.Connected());
  EXPECT_EQ(conn.GetResponse(u"+OK"), u"+OK");
  EXPECT_FALSE(conn.Connected());
}

TEST(TCPConnectionTest, AssignedHandlersAreForgottenWhenDestroyed) {
  TcpConnection conn(kLetterReply);
  bool gone = false;
  {
    TrackedHandler foreign(gone);
    conn.SetIOHandler(&foreign);
    EXPECT_EQ(conn.IOHandler(), &foreign);
  }
  EXPECT_TRUE(gone);
  EXPECT_EQ(conn.IOHandler(), nullptr);  // destroyed elsewhere: forgotten
}

}  // namespace
}  // namespace quillet::net
