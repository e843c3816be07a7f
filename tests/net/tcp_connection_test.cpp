#include "net/tcp_connection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/memory_io_handler.h"
#include "tests/support/raised_message.h"

namespace quillet {
namespace {

using test::RaisedMessage;
using test::TIdMemoryIOHandler;

QUILLET_DECLARE_EXCEPTION(ELetterReplyError, EIdReplyError);
QUILLET_DECLARE_EXCEPTION(ECallerChosenError, EIdException);

// A one-line reply whose code is its first word, as letter-coded protocols have.
class TLetterReply : public TIdReply {
 public:
  using TIdReply::TIdReply;
  void SetFormattedReply(const TIdStrings& AValue) override {
    Clear();
    if (AValue.empty()) return;
    std::u16string line = AValue.front();
    SetCode(CutAtDelimiter(line, u" "));
    FText.push_back(line);
  }
  bool IsEndMarker(const std::u16string&) const override { return true; }
  [[noreturn]] void RaiseReplyError() const override {
    throw ELetterReplyError(JoinReplyText(FText));
  }
};

class TLetterConnection : public TIdTCPConnection {
 public:
  TIdReplyClass GetReplyClass() const override { return &MakeReply<TLetterReply>; }
  int signOffs = 0;

 protected:
  void DisconnectNotifyPeer() override {
    ++signOffs;
    SendCmd(u"QUIT", u"+OK");
  }
  void PrepareCmd(std::u16string& VCmd) override {
    if (VCmd == u"SECRET") VCmd = u"PASS ****";
  }
};

// A handler that tells when it is destroyed.
class TTrackedHandler : public TIdMemoryIOHandler {
 public:
  explicit TTrackedHandler(bool& ADestroyed) : FDestroyed(ADestroyed) {}
  ~TTrackedHandler() override { FDestroyed = true; }

 private:
  bool& FDestroyed;
};

TEST(TCPConnectionTest, NumericExchangeSkipsBlankLinesAndTrims) {
  TIdTCPConnection conn;
  TIdMemoryIOHandler io;
  io.AddChunk("\r\n  \r\n  250-first \r\n250 last\r\n");
  io.Open();
  conn.SetIOHandler(&io);
  EXPECT_EQ(conn.SendCmd(u"EHLO glider", int16_t(250)), 250);
  EXPECT_EQ(io.Written(), "EHLO glider\r\n");
  EXPECT_EQ(conn.LastCmdResult().Code(), u"250");
  EXPECT_EQ(conn.LastCmdResult().Text(), (TIdStrings{u"first", u"last"}));
  EXPECT_NE(dynamic_cast<TIdReplyRFC*>(&conn.Greeting()), nullptr);
}

TEST(TCPConnectionTest, UnexpectedCodeRaisesTheReplyError) {
  TIdTCPConnection conn;
  TIdMemoryIOHandler io;
  io.AddChunk("550-no such\r\n550 user\r\n251 forwarded\r\n354 go on\r\n");
  io.Open();
  conn.SetIOHandler(&io);
  try {
    conn.SendCmd(u"RCPT x", std::vector<int16_t>{250, 251});
    ADD_FAILURE() << "no error";
  } catch (const EIdReplyRFCError& e) {
    EXPECT_EQ(e.ErrorCode(), 550);
    EXPECT_EQ(e.Message(), u"no such\r\nuser\r\n");
  }
  EXPECT_EQ(conn.LastCmdResult().NumericCode(), 550);
  EXPECT_EQ(conn.SendCmd(u"RCPT y", std::vector<int16_t>{250, 251}), 251);
  EXPECT_EQ(conn.GetResponse(), 354);  // no code given: any is accepted
  EXPECT_EQ(io.Written(), "RCPT x\r\nRCPT y\r\n");
}

TEST(TCPConnectionTest, TextCodesCompareWithoutLetterCase) {
  TLetterConnection conn;
  TIdMemoryIOHandler io;
  io.AddChunk("+ok welcome\r\n-ERR no\r\n-ERR locked\r\n");
  io.Open();
  conn.SetIOHandler(&io);
  EXPECT_EQ(conn.SendCmd(u"USER pilot", u"+OK"), u"+ok");
  // An empty expectation hands any reply back to the caller.
  EXPECT_EQ(conn.SendCmd(u"SECRET", u""), u"-ERR");
  EXPECT_EQ(conn.LastCmdResult().Text(), TIdStrings{u"no"});
  EXPECT_EQ(RaisedMessage<ELetterReplyError>([&] { conn.SendCmd(u"STAT", u"+OK"); }),
            u"locked\r\n");
  EXPECT_EQ(RaisedMessage<ECallerChosenError>(
                [&] { conn.RaiseExceptionForLastCmdResult<ECallerChosenError>(); }),
            u"locked\r\n");
  EXPECT_EQ(io.Written(), "USER pilot\r\nPASS ****\r\nSTAT\r\n");
}

TEST(TCPConnectionTest, WithoutHandlerNothingIsSentOrRead) {
  TIdTCPConnection conn;
  EXPECT_FALSE(conn.Connected());
  EXPECT_EQ(RaisedMessage<EIdNotConnected>([&] { conn.SendCmd(u"NOOP", u""); }), u"Not Connected");
  EXPECT_EQ(RaisedMessage<EIdNotConnected>([&] { conn.GetResponse(); }), u"Not Connected");
  EXPECT_EQ(RaisedMessage<EIdNotConnected>([&] { conn.CheckForGracefulDisconnect(); }),
            u"Not Connected");
  conn.CheckForGracefulDisconnect(false);
  conn.Disconnect();
}

TEST(TCPConnectionTest, ReplyCutOffKeepsThePreviousReply) {
  TIdTCPConnection conn;
  TIdMemoryIOHandler io;
  io.AddChunk("220 ready\r\n250-part one\r\n").AddPeerClose();
  io.Open();
  conn.SetIOHandler(&io);
  conn.GetResponse(220);
  EXPECT_THROW(conn.SendCmd(u"HELP"), EIdConnClosedGracefully);
  EXPECT_EQ(conn.LastCmdResult().Code(), u"220");
  EXPECT_EQ(conn.LastCmdResult().Text(), TIdStrings{u"ready"});
}

TEST(TCPConnectionTest, DisconnectSignsOffThenCloses) {
  TLetterConnection conn;
  TIdMemoryIOHandler io;
  io.AddChunk("+OK bye\r\n");
  io.Open();
  conn.SetIOHandler(&io);
  int disconnected = 0;
  conn.OnDisconnected = [&] { ++disconnected; };
  conn.Disconnect();
  EXPECT_EQ(io.Written(), "QUIT\r\n");
  EXPECT_FALSE(io.Opened());
  EXPECT_EQ(disconnected, 1);
  EXPECT_FALSE(conn.Connected());

  // Not connected any more: no second sign-off, nothing left to close.
  conn.Disconnect();
  EXPECT_EQ(conn.signOffs, 1);
  EXPECT_EQ(disconnected, 1);

  io.Open();
  conn.Disconnect(false);
  EXPECT_EQ(conn.signOffs, 1);
  EXPECT_FALSE(io.Opened());
}

TEST(TCPConnectionTest, FailedSignOffStillCloses) {
  TLetterConnection conn;
  TIdMemoryIOHandler io;
  io.AddChunk("-ERR not now\r\n");
  io.Open();
  conn.SetIOHandler(&io);
  EXPECT_EQ(RaisedMessage<ELetterReplyError>([&] { conn.Disconnect(); }), u"not now\r\n");
  EXPECT_FALSE(io.Opened());
  EXPECT_FALSE(conn.Connected());
}

TEST(TCPConnectionTest, UnreadInputKeepsAClosedConnectionConnected) {
  TIdTCPConnection conn;
  TIdMemoryIOHandler io;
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
  bool firstGone = false, secondGone = false, foreignGone = false;
  TIdTCPConnection conn;
  conn.SetIOHandler(std::make_unique<TTrackedHandler>(firstGone));
  EXPECT_TRUE(conn.ManagedIOHandler());
  conn.CreateIOHandler([&] { return std::make_unique<TTrackedHandler>(secondGone); });
  EXPECT_TRUE(firstGone);
  EXPECT_TRUE(conn.ManagedIOHandler());

  {
    TTrackedHandler foreign(foreignGone);
    conn.SetIOHandler(&foreign);
    EXPECT_TRUE(secondGone);
    EXPECT_FALSE(conn.ManagedIOHandler());
    EXPECT_EQ(conn.IOHandler(), &foreign);
  }
  EXPECT_EQ(conn.IOHandler(), nullptr);  // destroyed elsewhere: forgotten
  EXPECT_EQ(conn.Socket(), nullptr);
}

TEST(TCPConnectionTest, ConnectedHandlerCannotBeReplaced) {
  TIdTCPConnection conn;
  TIdMemoryIOHandler io;
  io.Open();
  conn.SetIOHandler(&io);
  EXPECT_EQ(RaisedMessage<EIdException>([&] { conn.CreateIOHandler(); }),
            u"Cannot change a connected IOHandler.");
  EXPECT_EQ(conn.IOHandler(), &io);

  io.Close();
  TIdIOHandler::SetDefaultClass([] { return std::make_unique<TIdMemoryIOHandler>(); });
  conn.CreateIOHandler();
  TIdIOHandler::SetDefaultClass(nullptr);
  EXPECT_NE(dynamic_cast<TIdMemoryIOHandler*>(conn.IOHandler()), nullptr);
  EXPECT_NE(conn.IOHandler(), &io);
  EXPECT_TRUE(conn.ManagedIOHandler());
}

TEST(TCPConnectionTest, HandlerWithOtherInterceptIsRefused) {
  TIdConnectionIntercept mine, theirs;
  TIdTCPConnection conn;
  conn.SetIntercept(&mine);
  TIdMemoryIOHandler plain, other;
  conn.SetIOHandler(&plain);
  EXPECT_EQ(plain.Intercept(), &mine);  // the connection's intercept is passed on
  other.SetIntercept(&theirs);
  EXPECT_EQ(RaisedMessage<EIdException>([&] { conn.SetIOHandler(&other); }),
            u"The IOHandler already has a different Intercept assigned");
  EXPECT_EQ(conn.IOHandler(), &plain);
}

}  // namespace
}  // namespace quillet
