// The scripted peer is what every exchange test trusts, so its own judgement of a client's
// lines is checked here with a bare POSIX client.
#include "tests/support/scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace quillet::test {
namespace {

// A blocking loopback client that owns one socket and closes it in its destructor, so the end of
// its scope is what ends the connection for the peer.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // The outcome is kept and not asserted, because one test expects the connection to be refused.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool Connected() const { return connected_; }
  // MSG_NOSIGNAL keeps a send to a closed peer from ending the test process with SIGPIPE.
  void Send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // One recv: the count, or minus errno.
  int Receive(char* buf, size_t size) {
    // A result of 0 means that the peer closed in an orderly way; a reset comes back as
    // -ECONNRESET.
    ssize_t n = ::recv(fd_, buf, size, 0);
    return n < 0 ? -errno : int(n);
  }
  // Everything until the peer closes.
  std::string ReadAll() {
    std::string out;
    char buf[256];
    ssize_t n;
    // Stops at a close and at an error alike, so a caller cannot tell the two apart.
    while ((n = ::recv(fd_, buf, sizeof(buf), 0)) > 0)
      out.append(buf, size_t(n));
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST(ScriptedPeerTest, PlaysTranscriptAndRecordsExactBytes) {
  ScriptedPeer peer;
  peer.Transcript(
      "S: +OK ready\n"
      "C: USER pilot\n"
      "S: +OK\n");
  peer.SendFileAsRetr("support/scripted_peer_sample.txt").Close();
  peer.Start();

  RawClient client(peer.Port());
  ASSERT_TRUE(client.Connected());
  client.Send("USER pilot\r\n");
  // Reading to the end works because the script finishes with Close; without it this call would
  // wait for more.
  EXPECT_EQ(client.ReadAll(), "+OK ready\r\n+OK\r\nline one\r\n..dot\r\n\r\nlast\r\n.\r\n");
  EXPECT_TRUE(peer.Finished());
  EXPECT_EQ(peer.Received(), "USER pilot\r\n");
  EXPECT_EQ(peer.Lines(), std::vector<std::string>{"USER pilot"});
}

TEST(ScriptedPeerTest, ReportsLinesThatDifferFromTheScript) {
  struct Case {
    std::string sent;
    std::string recorded;
  };
  // A different text, an LF without its CR, and a line never terminated. The peer records a proper
  // line without its CRLF but keeps a bare LF, so the record shows what was wrong.
  for (const Case& c : {Case{"USER glider\r\n", "USER glider"},
                        Case{"USER pilot\n", "USER pilot\n"}, Case{"USER pilot", "USER pilot"}}) {
    ScriptedPeer peer;
    peer.SetStepTimeout(300);
    peer.ExpectLine("USER pilot");
    peer.Start();
    {
      // The inner scope closes the client before the peer is judged, so the unterminated line is
      // followed by the end of the connection.
      RawClient client(peer.Port());
      client.Send(c.sent);
    }
    EXPECT_FALSE(peer.Finished()) << c.recorded;
    EXPECT_EQ(peer.Lines(), std::vector<std::string>{c.recorded});
  }
}

TEST(ScriptedPeerTest, ResetAndRefusedPortAreSeenByTheClient) {
  ScriptedPeer peer;
  // The pause keeps the byte and the reset apart, so that the client can receive the one before
  // the other.
  peer.Send("x").Wait(100).Reset();
  peer.Start();
  RawClient client(peer.Port());
  ASSERT_TRUE(client.Connected());
  // The script has run through before the client reads anything, so the byte has to survive the
  // reset and the error appears only on the second read.
  EXPECT_TRUE(peer.Finished());
  char buf[8];
  EXPECT_EQ(client.Receive(buf, sizeof(buf)), 1);
  EXPECT_EQ(client.Receive(buf, sizeof(buf)), -ECONNRESET);

  RawClient refused(RefusedPort());
  EXPECT_FALSE(refused.Connected());
}

}  // namespace
}  // namespace quillet::test
