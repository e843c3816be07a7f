/*
 * Runs a TcpConnection against an in-memory handler: queued chunks play the peer, and the bytes
 * the connection writes are compared exactly. An exchange test queues the replies, opens the
 * handler and attaches it; a command then writes one line and reads one reply, which stays
 * readable as the last result. LetterConnection replaces the numeric reply class with a word-coded
 * one, so the same send, compare and raise path is seen with text codes. The later tests turn to
 * signing off, closing with input still unread, and which handlers the connection owns.
 */
#include "net/tcp_connection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/memory_io_handler.h"
#include "tests/support/raised_message.h"

namespace quillet::net {
namespace {

using test::MemoryIoHandler;
using test::RaisedMessage;

QUILLET_DECLARE_EXCEPTION(LetterReplyError, ReplyError);
QUILLET_DECLARE_EXCEPTION(CallerChosenError, Error);

// A one-line reply whose code is its first word, as letter-coded protocols have.
class LetterReply : public Reply {
 public:
  using Reply::Reply;
  // Splits the first line at its first blank: "+ok welcome" gives the code "+ok" and the text
  // "welcome". CutAtDelimiter takes the code off the front of line, so what is pushed afterwards
  // is the remainder. An empty list leaves the reply cleared.
  void SetFormattedReply(const StringList& value) override {
    Clear();
    if (value.empty()) return;
    std::u16string line = value.front();
    SetCode(CutAtDelimiter(line, u" "));
    text_.push_back(line);
  }
  // Ends a reply after one line; two queued "-ERR" lines are therefore two replies, although they
  // share a code.
  bool IsEndMarker(const std::u16string&) const override { return true; }
  [[noreturn]] void RaiseReplyError() const override {
    throw LetterReplyError(JoinReplyText(text_));
  }
};

class LetterConnection : public TcpConnection {
 public:
  ReplyClass GetReplyClass() const override { return &MakeReply<LetterReply>; }
  int sign_offs = 0;

 protected:
  void DisconnectNotifyPeer() override {
    // Counted before the command goes out, so a sign-off that the peer refuses counts as well.
    ++sign_offs;
    SendCmd(u"QUIT", u"+OK");
  }
  // Changes the command in place before it is written, so the wire shows PASS **** where the
  // caller said SECRET.
  void PrepareCmd(std::u16string& cmd) override {
    if (cmd == u"SECRET") cmd = u"PASS ****";
  }
};

// A handler that tells when it is destroyed.
class TrackedHandler : public MemoryIoHandler {
 public:
  explicit TrackedHandler(bool& destroyed) : destroyed_(destroyed) {}
  ~TrackedHandler() override { destroyed_ = true; }

 private:
  bool& destroyed_;
};

TEST(TCPConnectionTest, NumericExchangeSkipsBlankLinesAndTrims) {
  TcpConnection conn;
  MemoryIoHandler io;
  // The empty line and the blank one are skipped. "250-" announces more lines and "250 " ends the
  // reply, giving the two trimmed texts first and last.
  io.AddChunk("\r\n  \r\n  250-first \r\n250 last\r\n");
  io.Open();
  conn.SetIOHandler(&io);
  EXPECT_EQ(conn.SendCmd(u"EHLO glider", int16_t(250)), 250);
  EXPECT_EQ(io.Written(), "EHLO glider\r\n");
  EXPECT_EQ(conn.LastCmdResult().Code(), u"250");
  EXPECT_EQ(conn.LastCmdResult().Text(), (StringList{u"first", u"last"}));
  EXPECT_NE(dynamic_cast<RfcReply*>(&conn.Greeting()), nullptr);
}

TEST(TCPConnectionTest, UnexpectedCodeRaisesTheReplyError) {
  TcpConnection conn;
  MemoryIoHandler io;
  io.AddChunk("550-no such\r\n550 user\r\n251 forwarded\r\n354 go on\r\n");
  io.Open();
  conn.SetIOHandler(&io);
  try {
    conn.SendCmd(u"RCPT x", std::vector<int16_t>{250, 251});
    ADD_FAILURE() << "no error";
  } catch (const RfcReplyError& e) {
    EXPECT_EQ(e.ErrorCode(), 550);
    EXPECT_EQ(e.Message(), u"no such\r\nuser\r\n");
  }
  // The reply is stored before the error is raised, so its code can still be read, and the next
  // command works on the same connection.
  EXPECT_EQ(conn.LastCmdResult().NumericCode(), 550);
  EXPECT_EQ(conn.SendCmd(u"RCPT y", std::vector<int16_t>{250, 251}), 251);
  EXPECT_EQ(conn.GetResponse(), 354);  // no code given: any is accepted
  EXPECT_EQ(io.Written(), "RCPT x\r\nRCPT y\r\n");
}

TEST(TCPConnectionTest, TextCodesCompareWithoutLetterCase) {
  LetterConnection conn;
  MemoryIoHandler io;
  io.AddChunk("+ok welcome\r\n-ERR no\r\n-ERR locked\r\n");
  io.Open();
  conn.SetIOHandler(&io);
  EXPECT_EQ(conn.SendCmd(u"USER pilot", u"+OK"), u"+ok");
  // An empty expectation hands any reply back to the caller.
  EXPECT_EQ(conn.SendCmd(u"SECRET", u""), u"-ERR");
  EXPECT_EQ(conn.LastCmdResult().Text(), StringList{u"no"});
  EXPECT_EQ(RaisedMessage<LetterReplyError>([&] { conn.SendCmd(u"STAT", u"+OK"); }), u"locked\r\n");
  // Raises the stored reply again under the caller's type; nothing is sent or read for it.
  EXPECT_EQ(RaisedMessage<CallerChosenError>(
                [&] { conn.RaiseExceptionForLastCmdResult<CallerChosenError>(); }),
            u"locked\r\n");
  EXPECT_EQ(io.Written(), "USER pilot\r\nPASS ****\r\nSTAT\r\n");
}

TEST(TCPConnectionTest, WithoutHandlerNothingIsSentOrRead) {
  TcpConnection conn;
  EXPECT_FALSE(conn.Connected());
  EXPECT_EQ(RaisedMessage<NotConnectedError>([&] { conn.SendCmd(u"NOOP", u""); }),
            u"Not Connected");
  EXPECT_EQ(RaisedMessage<NotConnectedError>([&] { conn.GetResponse(); }), u"Not Connected");
  EXPECT_EQ(RaisedMessage<NotConnectedError>([&] { conn.CheckForGracefulDisconnect(); }),
            u"Not Connected");
  conn.CheckForGracefulDisconnect(false);
  conn.Disconnect();
}

TEST(TCPConnectionTest, ReplyCutOffKeepsThePreviousReply) {
  TcpConnection conn;
  MemoryIoHandler io;
  io.AddChunk("220 ready\r\n250-part one\r\n").AddPeerClose();
  io.Open();
  conn.SetIOHandler(&io);
  conn.GetResponse(220);
  // The 250 reply promises another line, but the peer closes first. The half-read reply is
  // dropped, so the last result is still the 220 one.
  EXPECT_THROW(conn.SendCmd(u"HELP"), ConnectionClosedGracefullyError);
  EXPECT_EQ(conn.LastCmdResult().Code(), u"220");
  EXPECT_EQ(conn.LastCmdResult().Text(), StringList{u"ready"});
}

TEST(TCPConnectionTest, DisconnectSignsOffThenCloses) {
  LetterConnection conn;
  MemoryIoHandler io;
  io.AddChunk("+OK bye\r\n");
  io.Open();
  conn.SetIOHandler(&io);
  int disconnected = 0;
  conn.on_disconnected = [&] { ++disconnected; };
  conn.Disconnect();
  EXPECT_EQ(io.Written(), "QUIT\r\n");
  EXPECT_FALSE(io.Opened());
  EXPECT_EQ(disconnected, 1);
  EXPECT_FALSE(conn.Connected());

  // Not connected any more: no second sign-off, nothing left to close.
  conn.Disconnect();
  EXPECT_EQ(conn.sign_offs, 1);
  EXPECT_EQ(disconnected, 1);

  // Reopening the attached handler connects the connection again; false then closes it without a
  // sign-off.
  io.Open();
  conn.Disconnect(false);
  EXPECT_EQ(conn.sign_offs, 1);
  EXPECT_FALSE(io.Opened());
}

TEST(TCPConnectionTest, FailedSignOffStillCloses) {
  LetterConnection conn;
  MemoryIoHandler io;
  io.AddChunk("-ERR not now\r\n");
  io.Open();
  conn.SetIOHandler(&io);
  EXPECT_EQ(RaisedMessage<LetterReplyError>([&] { conn.Disconnect(); }), u"not now\r\n");
  EXPECT_FALSE(io.Opened());
  EXPECT_FALSE(conn.Connected());
}

TEST(TCPConnectionTest, UnreadInputKeepsAClosedConnectionConnected) {
  TcpConnection conn;
  MemoryIoHandler io;
  // Both replies arrive in one chunk, so taking the first leaves the second buffered. Disconnect
  // closes the handler but keeps that input, and Connected stays true until it is read.
  io.AddChunk("250 one\r\n250 two\r\n");
  io.Open();
  conn.SetIOHandler(&io);
  conn.GetResponse(250);
  conn.Disconnect();
  EXPECT_TRUE(conn.Connected());
  EXPECT_EQ(conn.GetResponse(250), 250);
  EXPECT_FALSE(conn.Connected());
}

TEST(TCPConnectionTest, ManagedHandlersAreFreedAndForeignOnesForgotten) {
  bool first_gone = false, second_gone = false, foreign_gone = false;
  TcpConnection conn;
  conn.SetIOHandler(std::make_unique<TrackedHandler>(first_gone));
  EXPECT_TRUE(conn.ManagedIOHandler());
  conn.CreateIOHandler([&] { return std::make_unique<TrackedHandler>(second_gone); });
  EXPECT_TRUE(first_gone);
  EXPECT_TRUE(conn.ManagedIOHandler());

  {
    // Lives only in this block, so it dies while conn still points to it; conn must drop the
    // pointer then or it would dangle.
    TrackedHandler foreign(foreign_gone);
    conn.SetIOHandler(&foreign);
    EXPECT_TRUE(second_gone);
    EXPECT_FALSE(conn.ManagedIOHandler());
    EXPECT_EQ(conn.IOHandler(), &foreign);
  }
  EXPECT_EQ(conn.IOHandler(), nullptr);  // destroyed elsewhere: forgotten
  EXPECT_EQ(conn.Socket(), nullptr);
}

TEST(TCPConnectionTest, ConnectedHandlerCannotBeReplaced) {
  TcpConnection conn;
  MemoryIoHandler io;
  io.Open();
  conn.SetIOHandler(&io);
  EXPECT_EQ(RaisedMessage<Error>([&] { conn.CreateIOHandler(); }),
            u"Cannot change a connected IOHandler.");
  EXPECT_EQ(conn.IOHandler(), &io);

  io.Close();
  // The default class is shared by the whole process, so it is reset right after use to keep later
  // tests independent of it.
  IoHandler::SetDefaultClass([] { return std::make_unique<MemoryIoHandler>(); });
  conn.CreateIOHandler();
  IoHandler::SetDefaultClass(nullptr);
  EXPECT_NE(dynamic_cast<MemoryIoHandler*>(conn.IOHandler()), nullptr);
  EXPECT_NE(conn.IOHandler(), &io);
  EXPECT_TRUE(conn.ManagedIOHandler());
}

TEST(TCPConnectionTest, HandlerWithOtherInterceptIsRefused) {
  // Declared before the connection and the handlers, so they outlive everything that points to
  // them.
  ConnectionIntercept mine, theirs;
  TcpConnection conn;
  conn.SetIntercept(&mine);
  MemoryIoHandler plain, other;
  conn.SetIOHandler(&plain);
  EXPECT_EQ(plain.Intercept(), &mine);  // the connection's intercept is passed on
  other.SetIntercept(&theirs);
  EXPECT_EQ(RaisedMessage<Error>([&] { conn.SetIOHandler(&other); }),
            u"The IOHandler already has a different Intercept assigned");
  EXPECT_EQ(conn.IOHandler(), &plain);
}

}  // namespace
}  // namespace quillet::net
