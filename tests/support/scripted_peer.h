// A scripted TCP peer on 127.0.0.1 (or ::1) for exact byte-level exchanges with the client
// code.
//
// The peer listens on an ephemeral port from construction on, so a client may connect at
// any time. The script is a list of steps that a background thread plays once Start() is
// called. Every blocking step is bounded (StepTimeout, 5 s by default), so a test whose
// client misbehaves fails instead of hanging; the destructor stops the thread and closes
// every socket.
//
//   ScriptedPeer peer;
//   peer.Transcript("S: +OK ready\n"
//                   "C: USER pilot\n"
//                   "S: +OK\n");
//   peer.Close();
//   peer.Start();
//   ... connect a client to 127.0.0.1:peer.Port() and talk ...
//   EXPECT_TRUE(peer.Finished());           // script done, every expectation met
//   EXPECT_EQ(peer.Received(), "USER pilot\r\n");
//
// A peer that was started checks itself when it is destroyed: a script that was not played
// to its end, a failure that Finished() never reported, and any byte the client sent after
// the last step (while the connection was still open) fail the test.
//
// Connections: the first step that needs a connection accepts one; after Close() or
// Reset() the next such step accepts the next connection. Accept() accepts explicitly.
//
// Lines: ExpectLine reads up to and including the next line feed. A line ending in CR LF
// is recorded without the CR LF; any other line (bare LF, or cut off by the client
// closing) is recorded exactly as it came, so it never equals an expectation written
// without terminator. Received() holds every byte from every connection, in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/loopback_socket.h"

namespace quillet::test {

class ScriptedPeer {
 public:
  explicit ScriptedPeer(Loopback loopback = Loopback::kIpV4);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  uint16_t Port() const { return port_; }
  // Bound for each blocking step (and for the accept of a connection).
  void SetStepTimeout(int milliseconds) { step_timeout_ms_ = milliseconds; }

  // Script steps; each returns the peer so that steps can be chained.
  ScriptedPeer& Send(std::string_view bytes);
  ScriptedPeer& SendLine(std::string_view line);  // line + CR LF
  // The bytes in pieces of chunk_size with a pause of pause_ms between pieces.
  ScriptedPeer& SendInChunks(std::string_view bytes, size_t chunk_size, int pause_ms = 20);
  // The bytes one at a time, pause_ms apart, until all are sent or the client closes the
  // connection; a client that gives up on a slow server is what this step is for, so its
  // leaving is no failure.
  ScriptedPeer& Drip(std::string_view bytes, int pause_ms);
  // The bytes over and over, as fast as the client reads them, until the client closes the
  // connection (no failure: a client that gives up on a server that never stops is what
  // this step is for). Sending more than limit bytes, or a client that stops reading
  // without closing, is a failure. FloodedBytes() tells how much was sent.
  ScriptedPeer& Flood(std::string_view bytes, int64_t limit);
  // A file's bytes unchanged; a relative path is taken under QUILLET_TEST_DATA.
  ScriptedPeer& SendFile(const std::string& path);
  // A file as the data of a RETR reply: every line (LF or CR LF in the file) sent with
  // CR LF, a line starting with "." given another ".", then the terminating ".".
  ScriptedPeer& SendFileAsRetr(const std::string& path);
  // Reads one line and records it; with a value, a line other than value + CR LF is a
  // failure that Finished() reports (the script goes on).
  ScriptedPeer& ExpectLine(std::optional<std::string> expected = std::nullopt);
  // "S: text" lines become SendLine(text), "C: text" lines ExpectLine(text); other lines
  // (blank, comments) are ignored.
  ScriptedPeer& Transcript(std::string_view script);
  ScriptedPeer& Wait(int milliseconds);
  // Nothing more from the client for that long: a byte that is already waiting, or that
  // comes meanwhile, is a failure (a client that sent a command before it had the reply to
  // the one before).
  ScriptedPeer& ExpectQuiet(int milliseconds);
  // Graceful close: FIN is sent at once; the socket itself stays open until the peer is
  // destroyed so that bytes the client still sends never turn the close into a reset.
  ScriptedPeer& Close();
  // Abortive close: SO_LINGER 0 and close, so the client sees a reset.
  ScriptedPeer& Reset();
  ScriptedPeer& Accept();
  // Records everything the client sends until it closes the connection. (Bytes that arrive
  // after Close() are not recorded: read them with ReadToEnd() before closing.)
  ScriptedPeer& ReadToEnd();

  // Plays the script in the background thread. Call once, after the steps are added.
  void Start();
  // Waits for the script to end (bounded) and reports a time-out or any unmet step.
  ::testing::AssertionResult Finished(int timeout_ms = 10000);

  std::string Received() const;
  std::vector<std::string> Lines() const;
  std::vector<std::string> Failures() const;
  int Connections() const { return connections_.load(); }
  // The connections the script has closed so far (Close and Reset steps played).
  int ConnectionsClosed() const { return closed_.load(); }
  int64_t FloodedBytes() const { return flooded_.load(); }

 private:
  struct Step;
  void Run();
  void WatchAfterScript();
  void ReportUnchecked();
  void RunStep(const Step& step);
  bool EnsureConnection();
  bool AcceptNext();
  void ParkCurrent();
  bool SendAll(std::string_view bytes);
  // Waits for readability in short slices so that Stop can interrupt; false on time-out.
  bool WaitReadable(int fd, int timeout_ms);
  // One recv into pending_; 0 on end of stream, -1 on error or time-out.
  int ReceiveSome(int timeout_ms);
  void Fail(std::string message);
  void Record(const char* data, size_t count);
  void RunFlood(const Step& step);

  int listener_ = -1;
  uint16_t port_ = 0;
  int current_ = -1;
  std::vector<int> parked_;
  std::string pending_;
  std::vector<Step> steps_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> closed_{0};
  std::atomic<int64_t> flooded_{0};
  int step_timeout_ms_ = 5000;

  mutable std::mutex lock_;
  std::string received_;
  std::vector<std::string> lines_;
  std::vector<std::string> failures_;
  size_t reported_ = 0;  // failures that Finished() has already handed to the test
};

// A port on 127.0.0.1 where nothing listens: bound, read and closed without listen.
uint16_t RefusedPort();

// Whether a socket can be bound to ::1 here; tests of IPv6 skip without it.
bool Ipv6LoopbackAvailable();

// Accepts connections and never sends a byte: reads on them time out.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  uint16_t Port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::vector<int> accepted_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
};

// A listener whose accept queue is full: a further connect gets no answer at all, so the
// attempt lasts until the client gives up (for connect time-outs).
class UnansweredListener {
 public:
  UnansweredListener();
  ~UnansweredListener();
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;
  uint16_t Port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  uint16_t port_ = 0;
};

// Passes each connection on to 127.0.0.1:target_port and records what the clients send as
// it goes over the wire (TLS records stay encrypted): shows what a client sent in the clear.
// A connection ends, on both sides, when either side closes it.
class CapturingRelay {
 public:
  explicit CapturingRelay(uint16_t target_port);
  ~CapturingRelay();
  CapturingRelay(const CapturingRelay&) = delete;
  CapturingRelay& operator=(const CapturingRelay&) = delete;
  uint16_t Port() const { return port_; }
  // Every byte the clients sent, in order.
  std::string ClientBytes() const;

 private:
  void Serve();
  // Moves bytes both ways until either side closes.
  void Pump(int client, int server);

  int listener_ = -1;
  uint16_t port_ = 0;
  uint16_t target_port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  std::string client_bytes_;
};

// The path of a file under QUILLET_TEST_DATA (absolute paths are returned unchanged).
std::string TestDataPath(const std::string& path);

}  // namespace quillet::test
