// The socket handler and the connection over real loopback sockets, in the clear, against the scripted peer.
#include "net/socket_io_handler.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "net/tcp_connection.h"
#include "tests/support/delayed_stop.h"
#include "tests/support/letter_reply.h"
#include "tests/support/raised_message.h"
#include "tests/support/scoped_name_resolver.h"
#include "tests/support/scripted_peer.h"

namespace quillet::net {
namespace {

using test::RaisedMessage;
using test::ScopedNameResolver;
using test::ScriptedPeer;

// Connects a TcpConnection to listeners on loopback and checks what the socket handler delivers or
// raises as the other side sends, stalls, closes, resets or refuses. A test usually scripts a
// peer, starts it, connects to its port and then reads through the handler that the connection
// made. Name lookups with several addresses go through a scoped resolver, which gives each address
// its own port. Elapsed times are checked against a lower bound slightly under the configured
// time-out and a generous upper bound.
constexpr IpVersion kV4 = IpVersion::kIpV4;
constexpr IpVersion kV6 = IpVersion::kIpV6;

// Runs f and gives back the number of the SocketError it raises. Any other outcome is recorded
// with ADD_FAILURE, which lets the function go on to return a value, as FAIL() could not here; the
// -1 or 0 then also fails the caller's comparison.
int SocketErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const SocketError& e) {
    return e.LastError();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected error: " << e.what();
    return -1;
  }
  ADD_FAILURE() << "no error raised";
  return 0;
}

// The steady clock is used because a change of the system time must not alter a measured wait.
int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Each test gets a fresh client. Host and port stay set on it after a connect, so a test can call
// client_.Connect() again for the same target or change only the port.
class SocketIoHandlerTest : public ::testing::Test {
 protected:
  void ConnectTo(uint16_t port) { Connect(u"127.0.0.1", port); }
  void Connect(const std::u16string& host, uint16_t port) {
    client_.SetHost(host);
    client_.SetPort(port);
    client_.Connect();
  }
  // Needs a handler to be present: after a failed connect IOHandler() is null, and this would
  // dereference it.
  IoHandler& Handler() { return *client_.IOHandler(); }
  // The connection's own handler, which it made at connect.
  SocketIoHandler& Socket() { return dynamic_cast<SocketIoHandler&>(*client_.IOHandler()); }

  // As a fixture member it is destroyed after the locals of the test body, so it outlives the
  // peers and resolvers a test declares.
  TcpConnection client_{test::kLetterReply};
};

TEST_F(SocketIoHandlerTest, LinesBufferedBeforeAGracefulCloseAreStillDelivered) {
  ScriptedPeer peer;
  peer.Send("one\r\ntwo\r\n").Close();
  peer.Start();
  ConnectTo(peer.Port());
  // The script has run through its Close before the first read, so both lines and the end of the
  // stream are waiting together.
  ASSERT_TRUE(peer.Finished());

  EXPECT_EQ(Handler().ReadLn(), u"one");
  EXPECT_TRUE(client_.Connected()) << "unread input keeps the connection alive";
  EXPECT_EQ(Handler().ReadLn(), u"two");
  // With the last line taken the buffer is empty, and only now does the peer's close count.
  EXPECT_FALSE(client_.Connected());
  EXPECT_EQ(RaisedMessage<ConnectionClosedGracefullyError>([&] { Handler().ReadLn(); }),
            u"Connection Closed Gracefully.");
}

TEST_F(SocketIoHandlerTest, PartialLineAtCloseRaisesAndStaysBuffered) {
  ScriptedPeer peer;
  peer.Send("abc").Close();
  peer.Start();
  ConnectTo(peer.Port());
  ASSERT_TRUE(peer.Finished());

  EXPECT_EQ(RaisedMessage<ConnectionClosedGracefullyError>([&] { Handler().ReadLn(); }),
            u"Connection Closed Gracefully.");
  EXPECT_EQ(Handler().InputBuffer().Size(), 3);
  Bytes bytes;
  // The failed ReadLn consumed nothing, so a request for exactly the three buffered bytes succeeds
  // although the peer has closed.
  Handler().ReadBytes(bytes, 3);
  EXPECT_EQ(bytes, (Bytes{'a', 'b', 'c'}));
}

TEST_F(SocketIoHandlerTest, ResetByPeerRaises10054AndAllowsReconnect) {
  ScriptedPeer peer;
  // Waiting for NOOP holds the reset back until the client has read "+OK"; otherwise the reset
  // could overtake the greeting.
  peer.Send("+OK\r\n").ExpectLine("NOOP").Reset();
  // Belongs to a second connection, since Reset ended the first; hence the count of 2 at the end.
  peer.SendLine("+OK again");
  peer.Start();
  ConnectTo(peer.Port());
  EXPECT_EQ(Handler().ReadLn(), u"+OK");
  Handler().WriteLn(u"NOOP");
  try {
    Handler().ReadLn();
    FAIL() << "no error raised";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.LastError(), 10054);
    EXPECT_EQ(e.Message(), u"Socket Error # 10054\r\nConnection reset by peer.");
  }
  EXPECT_FALSE(client_.Connected());

  // Host and port are still set from the first connect, and the failed read has already closed the
  // old socket, so no Close is needed here.
  client_.Connect();
  EXPECT_EQ(Handler().ReadLn(), u"+OK again");
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(peer.Connections(), 2);
}

TEST_F(SocketIoHandlerTest, WriteToAResetConnectionRaisesAndCloses) {
  ScriptedPeer peer;
  peer.Reset();
  peer.Start();
  ConnectTo(peer.Port());
  ASSERT_TRUE(peer.Finished());

  // The first send may still be accepted locally; the reset shows by the second at most.
  int error = SocketErrorOf([&] {
    for (int i = 0; i < 2; ++i)
      Handler().WriteLn(u"QUIT");
  });
  EXPECT_EQ(error, 10054);
  EXPECT_FALSE(client_.Connected());
}

TEST_F(SocketIoHandlerTest, HardSocketErrorClosesTheSocketBeforeRaising) {
  ScriptedPeer peer;
  // The pause keeps the second line out of the first read. Were both lines buffered at once, the
  // later ReadLn would be served from memory and never touch the replaced descriptor.
  peer.SendLine("+OK first").Wait(300).SendLine("+OK second");
  peer.Start();
  ConnectTo(peer.Port());
  EXPECT_EQ(Handler().ReadLn(), u"+OK first");

  // Put a file that is no socket under the handler's descriptor: the next read fails with
  // 10038, an error that does not mean the peer went away.
  auto* stack = dynamic_cast<SocketIoHandler*>(&Handler());
  ASSERT_NE(stack, nullptr);
  int dev_null = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(dev_null, 0);
  // dup2 closes the socket and puts /dev/null under the same number in one step, so the handler
  // goes on using a descriptor it believes to be its own.
  ASSERT_GE(::dup2(dev_null, stack->Binding()->Handle()), 0);
  ::close(dev_null);

  EXPECT_THROW(Handler().ReadLn(), NotASocketError);
  EXPECT_FALSE(stack->BindingAllocated());
  EXPECT_FALSE(client_.Connected()) << "the failed socket must not look connected";
}

TEST_F(SocketIoHandlerTest, RefusedPortRaises10061AndLeavesNoManagedHandler) {
  const uint16_t port = test::RefusedPort();
  client_.SetHost(u"127.0.0.1");
  client_.SetPort(port);
  try {
    client_.Connect();
    FAIL() << "no error raised";
  } catch (const SocketError& e) {
    EXPECT_EQ(e.LastError(), 10061);
    // The numbered text, then the server and the address that refused.
    EXPECT_EQ(e.Message(), u"Socket Error # 10061\r\nConnection refused.\r\nConnecting to "
                           u"127.0.0.1:" +
                               IntToText(port) + u" (address 127.0.0.1)");
  }
  // The handler made for the failed attempt is dropped, and the next Connect makes a new one.
  EXPECT_EQ(client_.IOHandler(), nullptr);

  ScriptedPeer peer;
  peer.SendLine("+OK");
  peer.Start();
  client_.SetPort(peer.Port());
  client_.Connect();
  EXPECT_EQ(Handler().ReadLn(), u"+OK");
}

TEST_F(SocketIoHandlerTest, ConnectChecksItsTarget) {
  // Neither host nor port is set yet, so this also fixes the order of the checks: the host is
  // complained about first. Both errors carry an empty message, leaving the type to tell them
  // apart.
  EXPECT_EQ(RaisedMessage<HostRequiredError>([&] { client_.Connect(); }), u"");
  client_.SetHost(u"127.0.0.1");
  EXPECT_EQ(RaisedMessage<PortRequiredError>([&] { client_.Connect(); }), u"");

  ScriptedPeer peer;
  peer.SendLine("+OK");
  peer.Start();
  client_.SetPort(peer.Port());
  client_.Connect();
  // Read first, so that the peer has taken the connection before the test ends.
  EXPECT_EQ(Handler().ReadLn(), u"+OK");
  EXPECT_EQ(RaisedMessage<AlreadyConnectedError>([&] { client_.Connect(); }),
            u"Already connected.");
}

TEST_F(SocketIoHandlerTest, HostNamesResolve) {
  // localhost tries ::1 first; a peer on 127.0.0.1 only is still reached at once, on the
  // direct path and on the connect thread.
  for (int timeout : {0, 2000}) {
    client_.SetConnectTimeout(timeout);
    for (const char16_t* host : {u"localhost", u"LocalHost", u"LOCALHOST"}) {
      ScriptedPeer peer;
      peer.SendLine("+OK");
      peer.Start();
      auto start = std::chrono::steady_clock::now();
      Connect(host, peer.Port());
      EXPECT_LT(MillisecondsSince(start), 1000);
      EXPECT_EQ(Handler().ReadLn(), u"+OK") << ToUtf8(host);
      EXPECT_EQ(Socket().Binding()->PeerIP(), u"127.0.0.1");
      // A connect on a connected client raises AlreadyConnectedError, so each round has to close
      // first.
      client_.Close();
    }
  }
  // The .invalid domain is reserved and never resolves. 11001 is the Winsock number for "host not
  // found", raised here with the 2000 ms time-out still set by the loop.
  EXPECT_EQ(SocketErrorOf([&] { Connect(u"no-such-host.invalid", 110); }), 11001);
}

TEST_F(SocketIoHandlerTest, Ipv6LiteralsReachAPeerOnIpv6Loopback) {
  if (!test::Ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback here";
  for (int timeout : {0, 2000}) {
    client_.SetConnectTimeout(timeout);
    // The brackets are not part of the address: both spellings must give the peer address "::1".
    for (const char16_t* host : {u"::1", u"[::1]"}) {
      ScriptedPeer peer(test::Loopback::kIpV6);
      peer.SendLine("+OK");
      peer.Start();
      Connect(host, peer.Port());
      EXPECT_EQ(Handler().ReadLn(), u"+OK") << ToUtf8(host);
      const SocketHandle& binding = *Socket().Binding();
      EXPECT_EQ(binding.IPVersion(), kV6);
      EXPECT_EQ(binding.PeerIP(), u"::1");
      EXPECT_EQ(binding.IP(), u"::1");
      EXPECT_GT(binding.Port(), 0);
      client_.Close();
    }
  }
}

// Each address of a name is tried in turn, each with a socket of its own family and the
// whole connect time-out; a failure is reported only when every address has failed, as the
// error of the last one.
TEST_F(SocketIoHandlerTest, EachAddressIsTriedUntilOneConnects) {
  ScriptedPeer peer;
  // One script for each row of the case table below, as every row ends in exactly one accepted
  // connection.
  for (int i = 0; i < 4; ++i)
    peer.SendLine("+OK").Close();
  peer.Start();
  const uint16_t refused = test::RefusedPort();
  test::UnansweredListener unanswered;
  // The port sits in the address itself, so the 110 passed to Connect below is not the port
  // reached; the PeerPort check relies on this.
  const HostAddress accepting{kV4, u"127.0.0.1", peer.Port()};
  const HostAddress refusing{kV4, u"127.0.0.1", refused};
  const HostAddress silent{kV4, u"127.0.0.1", unanswered.Port()};
  ScopedNameResolver resolver({
      {u"refused-first.example", {refusing, accepting}},
      {u"unreachable-v6-first.example", {{kV6, u"2001:db8::1", 9}, accepting}},
      {u"silent-first.example", {silent, accepting}},
  });

  struct Case {
    const char16_t* host;
    int timeout;
    int64_t least_ms;
  };
  // The silent row must use up its 300 ms before the second address is tried, so it has to take
  // between 290 and 1290 ms. The unreachable row has no lower bound: whether that address fails at
  // once or runs into its 300 ms, the connect ends within 1000 ms.
  for (const Case& c : {Case{u"refused-first.example", 0, 0},
                        {u"refused-first.example", 2000, 0},
                        {u"unreachable-v6-first.example", 300, 0},
                        {u"silent-first.example", 300, 290}}) {
    client_.SetConnectTimeout(c.timeout);
    auto start = std::chrono::steady_clock::now();
    Connect(c.host, 110);
    int64_t elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, c.least_ms) << ToUtf8(c.host);
    EXPECT_LT(elapsed, c.least_ms + 1000) << ToUtf8(c.host);
    EXPECT_EQ(Handler().ReadLn(), u"+OK") << ToUtf8(c.host);
    EXPECT_EQ(Socket().Binding()->PeerPort(), peer.Port());
    client_.Close();
  }
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(peer.Connections(), 4);
}

// Where every address would accept, the resolver's first one is the one connected to: the
// order is the resolver's (RFC 6724 preferences, the hosts file), not the client's.
TEST_F(SocketIoHandlerTest, TheResolversFirstAddressIsTheOneConnectedTo) {
  if (!test::Ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback here";
  ScriptedPeer v4;
  ScriptedPeer v6(test::Loopback::kIpV6);
  for (ScriptedPeer* peer : {&v4, &v6}) {
    peer->SendLine("+OK").Close();
    peer->Start();
  }
  const HostAddress at_v4{kV4, u"127.0.0.1", v4.Port()};
  const HostAddress at_v6{kV6, u"::1", v6.Port()};
  ScopedNameResolver resolver({{u"v6-first.example", {at_v6, at_v4}},
                               {u"v4-first.example", {at_v4, at_v6}}});
  // A client with a fixed preference for one family would reach the same peer twice, giving counts
  // of 2 and 0 in place of 1 and 1.
  for (const auto& [host, ip] : {std::pair{u"v6-first.example", u"::1"},
                                 std::pair{u"v4-first.example", u"127.0.0.1"}}) {
    Connect(host, 110);
    EXPECT_EQ(Socket().Binding()->PeerIP(), ip) << ToUtf8(host);
    EXPECT_EQ(Handler().ReadLn(), u"+OK");
    client_.Close();
  }
  EXPECT_EQ(v4.Connections(), 1);
  EXPECT_EQ(v6.Connections(), 1);
}

TEST_F(SocketIoHandlerTest, WhenEveryAddressFailsTheLastFailureIsReported) {
  const uint16_t refused = test::RefusedPort();
  test::UnansweredListener unanswered;
  const HostAddress refusing{kV4, u"127.0.0.1", refused};
  const HostAddress silent{kV4, u"127.0.0.1", unanswered.Port()};
  ScopedNameResolver resolver({
      {u"silent-then-refused.example", {silent, refusing}},
      {u"refused-then-silent.example", {refusing, silent}},
      {u"silent-twice.example", {silent, silent}},
  });
  client_.SetConnectTimeout(300);

  auto start = std::chrono::steady_clock::now();
  // The silent address takes its 300 ms first, then the refusal comes at once. Being the last
  // failure, 10061 is reported and the earlier time-out is not.
  EXPECT_EQ(SocketErrorOf([&] { Connect(u"silent-then-refused.example", 110); }), 10061);
  EXPECT_GE(MillisecondsSince(start), 290);
  EXPECT_EQ(client_.IOHandler(), nullptr);

  // The name asked for, and the address that failed last.
  EXPECT_EQ(RaisedMessage<ConnectTimeoutError>(
                [&] { Connect(u"refused-then-silent.example", 110); }),
            u"Connect timed out.\r\nConnecting to refused-then-silent.example:110 (address "
            u"127.0.0.1)");

  // The time-out holds per address: the whole wait is bounded by their number.
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(
      RaisedMessage<ConnectTimeoutError>([&] { Connect(u"silent-twice.example", 110); }),
      u"Connect timed out.\r\nConnecting to silent-twice.example:110 (address 127.0.0.1)");
  int64_t elapsed = MillisecondsSince(start);
  // Two silent addresses at 300 ms each make 600 ms, less 10 ms of tolerance. A time-out shared by
  // the whole connect would end near 300 ms and fail here.
  EXPECT_GE(elapsed, 590);
  EXPECT_LT(elapsed, 1500);
  EXPECT_FALSE(client_.Connected());
}

TEST_F(SocketIoHandlerTest, AStopRequestEndsATryOfManyAddressesAtOnce) {
  test::UnansweredListener unanswered;
  const HostAddress silent{kV4, u"127.0.0.1", unanswered.Port()};
  ScopedNameResolver resolver({{u"silent.example", {silent, silent, silent}}});
  client_.SetConnectTimeout(2000);
  // Three silent addresses at 2000 ms each would take 6000 ms. Ending within 1000 ms shows that
  // the stop at 300 ms cuts the current wait short and that no further address is tried.
  test::DelayedStop stop(std::chrono::milliseconds(300));

  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(Connect(u"silent.example", 110), StoppedError);
  EXPECT_LT(MillisecondsSince(start), 1000);
  EXPECT_FALSE(client_.Connected());
}

TEST_F(SocketIoHandlerTest, LinesSplitAcrossSendsArriveWhole) {
  const std::string data = "+OK first line\r\n\r\nlast\r\n";
  // The sizes cut the data at different places. With 3, one piece ends in the first CR and the
  // next is "\n\r\n", so a line end is split and the blank line arrives with the rest of it; with
  // 7, a piece starts exactly at that CR.
  for (size_t chunk : {1u, 2u, 3u, 7u}) {
    ScriptedPeer peer;
    peer.SendInChunks(data, chunk, 2);
    peer.Start();
    ConnectTo(peer.Port());
    EXPECT_EQ(Handler().ReadLn(), u"+OK first line") << chunk;
    EXPECT_EQ(Handler().ReadLn(), u"") << chunk;
    EXPECT_EQ(Handler().ReadLn(), u"last") << chunk;
    client_.Close();
  }
}

TEST_F(SocketIoHandlerTest, ReadTimeoutFromTheClientLimitsEachWait) {
  test::SilentListener silent;
  client_.SetReadTimeout(200);
  ConnectTo(silent.Port());

  auto start = std::chrono::steady_clock::now();
  // ReadLn reports a time-out as an empty optional, while ReadLnWait and ReadBytes below raise
  // ReadTimeoutError for the same 200 ms of silence.
  EXPECT_EQ(Handler().ReadLn(), std::nullopt);
  EXPECT_GE(MillisecondsSince(start), 190);

  EXPECT_EQ(RaisedMessage<ReadTimeoutError>([&] { Handler().ReadLnWait(); }), u"Read timed out.");
  Bytes bytes;
  EXPECT_EQ(RaisedMessage<ReadTimeoutError>([&] { Handler().ReadBytes(bytes, 1); }),
            u"Read timed out.");
  EXPECT_TRUE(client_.Connected()) << "a time-out does not end the connection";
}

TEST_F(SocketIoHandlerTest, ConnectTimeoutEndsAnUnansweredConnect) {
  test::UnansweredListener unanswered;
  client_.SetConnectTimeout(500);
  client_.SetHost(u"127.0.0.1");
  client_.SetPort(unanswered.Port());

  auto start = std::chrono::steady_clock::now();
  // Only the start is compared, because the port that follows differs with the listener.
  EXPECT_TRUE(RaisedMessage<ConnectTimeoutError>([&] { client_.Connect(); })
                  .starts_with(u"Connect timed out.\r\nConnecting to 127.0.0.1:"));
  int64_t elapsed = MillisecondsSince(start);
  EXPECT_GE(elapsed, 490);
  EXPECT_LT(elapsed, 2000);
  EXPECT_FALSE(client_.Connected());
}

TEST_F(SocketIoHandlerTest, ConnectThreadReportsRefusalAndSuccess) {
  client_.SetConnectTimeout(2000);
  // The refusal must come out as the same SocketError as on the direct path, and must leave the
  // client fit for the connect that follows.
  EXPECT_EQ(SocketErrorOf([&] { Connect(u"127.0.0.1", test::RefusedPort()); }), 10061);

  ScriptedPeer peer;
  peer.SendLine("+OK");
  peer.Start();
  Connect(u"127.0.0.1", peer.Port());
  EXPECT_EQ(Handler().ReadLn(), u"+OK");
}

TEST_F(SocketIoHandlerTest, AssignedHandlerTakesTheClientSettings) {
  SocketIoHandler handler;
  client_.SetHost(u"127.0.0.1");
  client_.SetPort(4242);
  client_.SetReadTimeout(1500);
  // Assigning hands over the settings made so far; the setters called afterwards must reach the
  // handler at once. No connection is opened in this test.
  client_.SetIOHandler(&handler);
  EXPECT_EQ(handler.Host(), u"127.0.0.1");
  EXPECT_EQ(handler.Port(), 4242);
  EXPECT_EQ(handler.ReadTimeout(), 1500);

  client_.SetPort(995);
  EXPECT_EQ(handler.Port(), 995);
  client_.SetConnectTimeout(300);
  EXPECT_EQ(handler.ConnectTimeout(), 300);
  // The handler is a local and goes away before client_ does, so it is detached first to keep the
  // client from pointing at a destroyed object.
  client_.SetIOHandler(nullptr);
}

}  // namespace
}  // namespace quillet::net
