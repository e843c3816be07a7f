#include "net/io_handler.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "net/stream.h"
#include "net/tick_count.h"
#include "tests/support/memory_io_handler.h"
#include "tests/support/raised_message.h"

namespace quillet::net {
namespace {

using test::MemoryIoHandler;
using test::MemoryTransportError;
using test::RaisedMessage;

Bytes BytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Copies the unread input without consuming it, so a test can look at the buffer between two reads
// and the text stays valid afterwards.
std::string Buffered(IoHandler& io) {
  const Buffer& b = io.InputBuffer();
  return std::string(reinterpret_cast<const char*>(b.Data()), size_t(b.Size()));
}

constexpr char16_t kClosed[] = u"Connection Closed Gracefully.";

TEST(IOHandlerTest, LinesComeOutTheSameAtEverySplitPoint) {
  // Mixes CRLF and bare LF ends, blank lines and a doubled CR. Only the one CR directly before the
  // LF is dropped, so "abc\r\r\n" comes out as "abc\r".
  const std::string wire = "one\r\ntwo\n\r\nabc\r\r\n\r\nlast\r\n";
  const std::vector<std::u16string> expected = {u"one", u"two", u"", u"abc\r", u"", u"last"};
  // Runs from one byte per arrival up to the whole text in one, so each CRLF pair is split between
  // two arrivals at least once.
  for (size_t chunk = 1; chunk <= wire.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    MemoryIoHandler io;
    io.AddChunks(wire, chunk).AddPeerClose();
    io.Open();
    std::vector<std::u16string> lines;
    for (size_t i = 0; i < expected.size(); ++i)
      lines.push_back(io.ReadLn().value());
    EXPECT_EQ(lines, expected);
    // The six reads have emptied the buffer, so the next one has to go to the transport and meets
    // the peer's close.
    EXPECT_EQ(RaisedMessage<ConnectionClosedGracefullyError>([&] { io.ReadLn(); }), kClosed);
  }
}

TEST(IOHandlerTest, MultiByteTerminatorSplitAcrossArrivalsIsFound) {
  // The terminator begins with the CRLF that ends "more", so the first CRLF, after "body", is a
  // false start. The search has to carry on from there, even when the five terminator bytes come
  // in separate arrivals.
  const std::string wire = "body\r\nmore\r\n.\r\nrest";
  for (size_t chunk = 1; chunk <= wire.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    MemoryIoHandler io;
    io.AddChunks(wire, chunk);
    io.Open();
    EXPECT_EQ(io.ReadLn(u"\r\n.\r\n"), u"body\r\nmore");
    EXPECT_EQ(io.ReadLn(u"t"), u"res");  // the terminator was consumed, nothing more
  }
  // A CR is dropped only before a terminating line feed.
  MemoryIoHandler io;
  io.AddChunk("ab\rX");
  io.Open();
  EXPECT_EQ(io.ReadLn(u"X"), u"ab\r");
}

TEST(IOHandlerTest, LineLengthLimitCountsTheCarriageReturn) {
  // The limit of 16384 applies to what stands before the LF, CR included. 16384 letters plus CR
  // make 16385 and raise; 16383 plus CR make 16384 and fit, as do 16384 letters followed by a bare
  // LF.
  struct Case {
    std::string wire;
    bool raises;
  } cases[] = {
      {std::string(16384, 'a') + "\r\n", true},
      {std::string(16383, 'a') + "\r\n", false},
      {std::string(16384, 'a') + "\n", false},
      {std::string(16385, 'a'), true},  // no terminator yet, already too long
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire.size());
    // The small chunks make the reader meet the limit while the line is still growing; the large
    // one gives it the whole line at once.
    for (size_t chunk : {size_t(1000), c.wire.size()}) {
      MemoryIoHandler io;
      io.AddChunks(c.wire, chunk).AddChunk("next\r\n");
      io.Open();
      if (c.raises) {
        EXPECT_EQ(RaisedMessage<LineTooLongError>([&] { io.ReadLn(); }),
                  u"Max line length exceeded.");
        // Only the first 16384 bytes are compared, because how much has arrived beyond the limit
        // depends on the chunk size.
        EXPECT_EQ(Buffered(io).substr(0, 16384), c.wire.substr(0, 16384));  // nothing consumed
      } else {
        // Both passing lines are 16385 bytes on the wire: less CRLF that gives 16383 letters, less
        // a bare LF it gives 16384.
        EXPECT_EQ(io.ReadLn().value().size(),
                  c.wire.size() - (c.wire[c.wire.size() - 2] == '\r' ? 2 : 1));
        EXPECT_EQ(io.ReadLn(), u"next");
      }
    }
  }
}

TEST(IOHandlerTest, SplitModeCutsAtTheLimitAndLeavesTheRest) {
  MemoryIoHandler io;
  io.AddChunk(std::string(16384, 'a') + std::string(100, 'b') + "\r\n");
  io.Open();
  io.SetMaxLineAction(MaxLineAction::kSplit);
  EXPECT_EQ(io.ReadLn(), std::u16string(16384, u'a'));
  EXPECT_TRUE(io.ReadLnSplit());
  EXPECT_EQ(io.ReadLn(), std::u16string(100, u'b'));
  EXPECT_FALSE(io.ReadLnSplit());
}

TEST(IOHandlerTest, EightBitBytesNeedTheEightBitEncoding) {
  MemoryIoHandler io;
  io.AddChunk("caf\xE9\r\ncaf\xE9\r\ncaf\xE9\r\n");
  io.Open();
  EXPECT_EQ(io.ReadLn(), u"caf?");
  EXPECT_EQ(io.ReadLn(EightBitEncoding()), u"caf\u00E9");
  EXPECT_EQ(io.ReadLn(), u"caf?");
  EXPECT_EQ(io.DefStringEncoding(), AsciiEncoding());
}

TEST(IOHandlerTest, ReadLnRFCUnstuffsDotsAndSpotsTheEnd) {
  struct Case {
    const char* wire;
    std::string_view line;
    bool msg_end;
  } cases[] = {
      {".\r\n", ".", true},    {"..\r\n", ".", false},  {"..a\r\n", ".a", false},
      {".a\r\n", ".a", false}, {". \r\n", ". ", false}, {"a.\r\n", "a.", false},
  };
  for (const Case& c : cases) {
    MemoryIoHandler io;
    io.AddChunk(c.wire);
    io.Open();
    bool msg_end = !c.msg_end;
    EXPECT_EQ(io.ReadLnRFCBytes(msg_end), c.line) << c.wire;
    EXPECT_EQ(msg_end, c.msg_end) << c.wire;
  }
}

// Sees the lines a data line observer is told, joined back into the wire's bytes.
class WireCopy : public DataLineObserver {
 public:
  void DataLine(std::string_view bytes, bool piece) override {
    copy += bytes;
    if (!piece) copy += "\r\n";
  }
  std::string copy;
};

// The line reader of message data, wherever the arrivals split the lines: dots unstuffed at
// the start of a wire line only, a lone CR ending a line as LF does, each line's own line
// break told, and the observer told the wire's bytes unchanged.
TEST(IOHandlerTest, DataLinesAtEverySplitPoint) {
  const std::string wire =
      "one\r\n..two\n\r\ncaf\xE9\r\r\n.a\r\n..\r.x\r\nmac\rline\r..\r.\r\n.\r\nafter\r\n";
  struct Line {
    std::string bytes;
    std::string line_break;
  };
  const std::vector<Line> expected = {{"one", "\r\n"},   {".two", "\n"}, {"", "\r\n"},
                                      {"caf\xE9", "\r"}, {"", "\r\n"},   {".a", "\r\n"},
                                      {".", "\r"},       {".x", "\r\n"}, {"mac", "\r"},
                                      {"line", "\r"},    {"..", "\r"},   {".", "\r\n"}};
  for (size_t chunk = 1; chunk <= wire.size(); ++chunk) {
    SCOPED_TRACE(chunk);
    MemoryIoHandler io;
    io.AddChunks(wire, chunk).AddPeerClose();
    io.Open();
    WireCopy observer;
    io.SetDataLineObserver(&observer);
    for (const Line& want : expected) {
      bool end = true;
      EXPECT_EQ(io.ReadLnRFCBytes(end), want.bytes);
      EXPECT_EQ(io.LastLineBreak(), want.line_break) << want.bytes;
      EXPECT_FALSE(end) << want.bytes;
    }
    bool end = false;
    EXPECT_EQ(io.ReadLnRFCBytes(end), ".");
    EXPECT_TRUE(end);
    EXPECT_TRUE(io.LastRfcLineWasDelimiter());
    EXPECT_EQ(observer.copy, "one\r\n.two\r\n\r\ncaf\xE9\r\r\n.a\r\n.\r.x\r\nmac\rline\r..\r.\r\n");
    EXPECT_EQ(io.ReadLn(), u"after");
    EXPECT_THROW(io.ReadLnRFCBytes(end), ConnectionClosedGracefullyError);
  }
}

// A message stored with CR LF and served with a CR added before each LF shows it on its
// first line; the lines after it lose the extra CR, and only that CR.
TEST(IOHandlerTest, TheFirstDataLineDecidesOnAnExtraCr) {
  struct Case {
    const char* wire;
    bool extra;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\r\r\nb\r\r\nc\r\n", true, {"a", "b", "c"}},
      {"a\r\nb\r\r\n",
       false,
       {
           "a",
           "b",
           "",
       }},
      // A lone CR in the first line: CR is how its lines end, not an added one.
      {"a\rb\r\r\nc\r\r\n", false, {"a", "b", "", "c", ""}},
      {"a\r\r\nb\rc\r\r\n", true, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    MemoryIoHandler io;
    io.AddChunk(std::string(c.wire) + ".\r\n");
    io.Open();
    io.DecideExtraCrOnNextLine();
    bool end = false;
    for (const std::string& line : c.lines)
      EXPECT_EQ(io.ReadLnRFCBytes(end), line);
    EXPECT_EQ(io.ExtraCrBeforeLineFeed(), c.extra);
    io.ReadLnRFCBytes(end);
    EXPECT_TRUE(end);
  }
}

TEST(IOHandlerTest, DataLinesInPiecesAndTheLengthLimit) {
  // Asked for pieces, a long line comes cut at the length limit whatever MaxLineAction
  // says; a piece that goes on with a line is never the end line and keeps its dots.
  {
    MemoryIoHandler pieces;
    pieces.AddChunk("..AAAAAAA..\r\nBBBBBBBB.\r\n.\r\n").AddPeerClose();
    pieces.Open();
    pieces.SetMaxLineLength(8);
    const std::vector<std::pair<std::string, bool>> expected = {
        {".AAAAAA", true}, {"A..", false}, {"BBBBBBBB", true}, {".", false}};
    for (const auto& [text, cut] : expected) {
      bool end = true;
      bool piece = !cut;
      EXPECT_EQ(pieces.ReadLnRFCBytes(end, &piece), text);
      EXPECT_EQ(piece, cut) << text;
      EXPECT_FALSE(end) << text;
    }
    bool end = false;
    pieces.ReadLnRFCBytes(end);
    EXPECT_TRUE(end);
    EXPECT_EQ(pieces.MaxLineAction(), MaxLineAction::kException);
  }

  MemoryIoHandler io;
  io.AddChunk(std::string(16384, 'a') + "\r\nshort\r\n").AddChunk("par").AddSilence();
  io.Open();
  EXPECT_THROW(io.ReadLnBytes(), LineTooLongError);
  io.SetMaxLineAction(MaxLineAction::kSplit);
  EXPECT_EQ(io.ReadLnBytes().value(), std::string(16384, 'a'));
  EXPECT_TRUE(io.ReadLnSplit());
  EXPECT_EQ(io.ReadLnBytes().value(), "");
  EXPECT_EQ(io.ReadLnBytes().value(), "short");
  io.SetReadTimeout(20);
  bool msg_end = true;
  EXPECT_EQ(RaisedMessage<ReadTimeoutError>([&] { io.ReadLnRFCBytes(msg_end); }),
            u"Read timed out.");
  EXPECT_EQ(Buffered(io), "par");
}

TEST(IOHandlerTest, ReadLnWaitSkipsBlankLinesAndTrims) {
  MemoryIoHandler io;
  io.AddChunk("\r\n   \r\n +OK ready \r\n\r\n\t\r\n");
  io.Open();
  // Passes over the empty line and the one holding only blanks, then returns the third without its
  // outer blanks.
  EXPECT_EQ(io.ReadLnWait(), u"+OK ready");
  // Two blank lines are left, one of them a tab, and both count as attempts, so the limit of 2 is
  // used up before any text is found.
  EXPECT_EQ(RaisedMessage<LineWaitAttemptsExceededError>([&] { io.ReadLnWait(2); }),
            u"Max line read attempts exceeded.");
}

TEST(IOHandlerTest, ReadLnWaitRaisesOnTimedOutRead) {
  MemoryIoHandler io;
  // One blank line comes first, so the time-out strikes on a later attempt and must not be taken
  // for another blank line.
  io.AddChunk("\r\n").AddSilence();
  io.Open();
  io.SetReadTimeout(50);
  EXPECT_EQ(RaisedMessage<ReadTimeoutError>([&] { io.ReadLnWait(); }), u"Read timed out.");
}

TEST(IOHandlerTest, PeerCloseMidLineKeepsThePartialLine) {
  MemoryIoHandler io;
  io.AddChunk("abc").AddPeerClose();
  io.Open();
  EXPECT_EQ(RaisedMessage<ConnectionClosedGracefullyError>([&] { io.ReadLn(); }), kClosed);
  EXPECT_EQ(Buffered(io), "abc");
  EXPECT_TRUE(io.Connected());  // unread input keeps it readable
  // Asking again gives the same error and still does not drop the partial line.
  EXPECT_EQ(RaisedMessage<ConnectionClosedGracefullyError>([&] { io.ReadLn(); }), kClosed);

  // A read that needs more than the buffer holds on a closed transport.
  EXPECT_EQ(RaisedMessage<NotConnectedError>([&] { io.FillInputBuffer(); }), u"Not Connected");

  MemoryIoHandler whole;
  whole.AddChunk("abc\r\n").AddPeerClose();
  whole.Open();
  EXPECT_EQ(whole.ReadLn(), u"abc");
  EXPECT_TRUE(whole.InputBufferIsEmpty());
  // The buffer is empty this time, so after the close nothing is left to read and Connected turns
  // false.
  EXPECT_EQ(RaisedMessage<ConnectionClosedGracefullyError>([&] { whole.ReadLn(); }), kClosed);
  EXPECT_FALSE(whole.Connected());
}

TEST(IOHandlerTest, ZeroTimeoutNeverWaits) {
  MemoryIoHandler io;
  io.AddChunk("ready\r\npart");
  io.Open();
  // Even the read that fetches bytes counts as out of time: only buffered lines come back.
  EXPECT_EQ(io.ReadLn(u"\n", 0), std::nullopt);
  // The call above fetched the whole arrival before giving up, so this one finds the line in the
  // buffer without touching the transport.
  EXPECT_EQ(io.ReadLn(u"\n", 0), u"ready");
  // The partial line stays; the empty script fails the test if ReadLn waits for more.
  EXPECT_EQ(io.ReadLn(u"\n", 0), std::nullopt);
  EXPECT_EQ(Buffered(io), "part");
}

// Each reading of the clock moves it on by 40, so elapsed time depends on how often the reader
// looks at it and not on the speed of the machine.
uint32_t g_fake_ticks = 0;
uint32_t FakeTicks() {
  uint32_t now = g_fake_ticks;
  g_fake_ticks += 40;
  return now;
}

TEST(IOHandlerTest, TimeoutCountsElapsedTimeAcrossTheTickWrap) {
  // The readings are 0xFFFFFFCD, 0xFFFFFFF5, then 29 and 69 after the wrap. Unsigned subtraction
  // from the first still gives 40, 80 and 120, so the limit of 100 is passed after the third
  // arrival. A plain comparison of readings would go wrong at the wrap.
  g_fake_ticks = 0xFFFFFFFFu - 50;  // the counter wraps during the read
  SetTickSourceForTesting(&FakeTicks);
  MemoryIoHandler io;
  io.AddChunk("a").AddChunk("b").AddChunk("c").AddChunk("d\r\n");
  io.Open();
  std::optional<std::u16string> line = io.ReadLn(u"\n", 100);
  // Taken out before the checks, so that later tests do not run on the fake clock.
  SetTickSourceForTesting(nullptr);
  EXPECT_EQ(line, std::nullopt);
  EXPECT_EQ(Buffered(io), "abc");  // three arrivals at 40 ms each used up 100 ms
}

TEST(IOHandlerTest, CaptureStopsAtTheDelimiter) {
  MemoryIoHandler io;
  io.AddChunk("A\r\n..B\r\n.\r\nNEXT\r\n");
  io.Open();
  StringList lines;
  io.Capture(lines);
  EXPECT_EQ(lines, (StringList{u"A", u".B"}));
  EXPECT_EQ(io.ReadLn(), u"NEXT");
}

TEST(IOHandlerTest, CaptureLimitAllowsOneLineMore) {
  MemoryIoHandler io;
  io.AddChunk("1\r\n2\r\n3\r\n4\r\n.\r\n");
  io.Open();
  io.SetMaxCapturedLines(2);
  StringList lines;
  // With a limit of 2 the third line is still stored and the error follows. Lines captured before
  // it stay in the list, so a caller that catches the error holds a partial result.
  EXPECT_EQ(RaisedMessage<MaxCaptureLineExceededError>([&] { io.Capture(lines); }),
            u"Maximum number of line allowed exceeded");
  EXPECT_EQ(lines, (StringList{u"1", u"2", u"3"}));
}

TEST(IOHandlerTest, CaptureRefusesTimedOutReads) {
  MemoryIoHandler io;
  io.AddChunk("x\r\n").AddSilence();
  io.Open();
  io.SetReadTimeout(20);
  StringList lines;
  EXPECT_EQ(RaisedMessage<ReadTimeoutError>([&] { io.Capture(lines); }), u"Read timed out.");
  EXPECT_EQ(lines, StringList{u"x"});
}

TEST(IOHandlerTest, ReadBytesTakesExactCountsAcrossArrivals) {
  MemoryIoHandler io;
  io.AddChunks("0123456789", 3).AddPeerClose();
  io.Open();
  // Existing content shows where the bytes go. By default they are appended; with false they
  // overwrite from the front and keep the length, so "ab0123" becomes "450123".
  Bytes out = BytesOf("ab");
  io.ReadBytes(out, 4);
  EXPECT_EQ(out, BytesOf("ab0123"));
  io.ReadBytes(out, 2, false);
  EXPECT_EQ(out, BytesOf("450123"));
  io.ReadBytes(out, 0);
  EXPECT_EQ(out, BytesOf("450123"));
  // The peer closes before five more arrive: what did arrive stays buffered.
  EXPECT_EQ(RaisedMessage<ConnectionClosedGracefullyError>([&] { io.ReadBytes(out, 5); }), kClosed);
  EXPECT_EQ(Buffered(io), "6789");
}

TEST(IOHandlerTest, ReadBytesWithNegativeCountTakesOneArrival) {
  MemoryIoHandler io;
  io.AddChunk("xy").AddChunk("abc").AddChunk("def");
  io.Open();
  // Uses up the whole first arrival and leaves the buffer empty, so the read with -1 has to fetch.
  // It takes the next arrival, "abc", and does not wait for "def".
  io.ReadLn(u"y");
  Bytes out;
  io.ReadBytes(out, -1);
  EXPECT_EQ(out, BytesOf("abc"));
}

TEST(IOHandlerTest, ReadBytesTimesOut) {
  MemoryIoHandler io;
  io.AddChunk("ab").AddSilence();
  io.Open();
  io.SetReadTimeout(30);
  Bytes out;
  EXPECT_EQ(RaisedMessage<ReadTimeoutError>([&] { io.ReadBytes(out, 3); }), u"Read timed out.");
  // The two bytes that did arrive are not handed out in part; they stay for a later read.
  EXPECT_EQ(Buffered(io), "ab");
}

TEST(IOHandlerTest, WriteLnSendsAsciiWithLineEnd) {
  MemoryIoHandler io;
  io.Open();
  io.SetWriteLimit(3);  // the transport takes a few bytes at a time
  io.WriteLn(u"USER m\u00FCller");
  io.Write(u"");
  io.WriteLn(u"PASS x", Utf8Encoding());
  EXPECT_EQ(io.Written(), "USER m?ller\r\nPASS x\r\n");
}

TEST(IOHandlerTest, WriteToAClosedPeerRaises) {
  MemoryIoHandler io;
  io.AddChunk("unread\r\n");
  io.Open();
  // Brings the line into the buffer before the write fails, so that it can still be read at the
  // end.
  io.FillInputBuffer();
  io.CloseOnNextWrite();
  // Even with unread input buffered, a transport that takes nothing ends the write.
  EXPECT_EQ(RaisedMessage<ConnectionClosedGracefullyError>([&] { io.WriteLn(u"QUIT"); }), kClosed);
  // One attempt only: a transport that takes nothing is not tried again.
  EXPECT_EQ(io.TransportWrites(), 1);
  EXPECT_EQ(io.ReadLn(), u"unread");
}

// A lost connection (10053, 10054, 10058) and any other transport failure both leave the
// handler closed, so Connected is false and the handler can be opened again.
TEST(IOHandlerTest, TransportFailuresCloseTheConnection) {
  // One number from the lost-connection group and one from outside it, since both must end in the
  // same closed state.
  for (int error : {10054, 10060}) {
    SCOPED_TRACE(error);
    MemoryIoHandler reader;
    reader.AddReadFailure(error);
    reader.Open();
    EXPECT_EQ(RaisedMessage<MemoryTransportError>([&] { reader.ReadLn(); }),
              u"Transport error # " + IntToText(error));
    EXPECT_FALSE(reader.SocketAllocated());
    EXPECT_FALSE(reader.Connected());

    MemoryIoHandler writer;
    writer.Open();
    writer.FailWritesWith(error);
    EXPECT_THROW(writer.WriteLn(u"NOOP"), MemoryTransportError);
    EXPECT_FALSE(writer.Connected());
    // Opening again clears the earlier failure, so the same handler can write normally.
    writer.Open();
    writer.WriteLn(u"NOOP");
    EXPECT_EQ(writer.Written(), "NOOP\r\n");
  }
}

TEST(IOHandlerTest, ResetWithInputBufferedDeliversItFirst) {
  MemoryIoHandler io;
  // The first arrival holds a full line and the start of another. With an empty buffer a reset
  // surfaces as the transport's own error; with "+O" still unread it becomes a graceful close.
  io.AddChunk("+OK 1\r\n+O").AddReadFailure(10054);
  io.Open();
  EXPECT_EQ(io.ReadLn(), u"+OK 1");
  // The reset is noticed while "+O" is buffered: the connection counts as closed, and the
  // read that needs more than the buffer holds says so.
  EXPECT_EQ(RaisedMessage<ConnectionClosedGracefullyError>([&] { io.ReadLn(); }), kClosed);
  EXPECT_FALSE(io.SocketAllocated());
  EXPECT_EQ(Buffered(io), "+O");
  EXPECT_TRUE(io.Connected());
}

// Opened and ClosedGracefully are read off the one state; each step of a connection's life
// must show both as before.
TEST(IOHandlerTest, OpenStartsCleanAndTheStateFollowsEachStep) {
  MemoryIoHandler io;
  io.AddChunk("left\r\n").AddPeerClose();
  // Checks the state together with the two flags read off it, so they cannot drift apart
  // unnoticed.
  auto expect_state = [&](ConnectionState state, bool opened, bool closed_gracefully) {
    EXPECT_EQ(io.State(), state);
    EXPECT_EQ(io.Opened(), opened);
    EXPECT_EQ(io.ClosedGracefully(), closed_gracefully);
  };
  expect_state(ConnectionState::kClosed, false, false);
  io.Open();
  expect_state(ConnectionState::kOpen, true, false);
  // The first fill takes in the line. The second meets the peer's close, and its false argument
  // keeps that from raising.
  io.FillInputBuffer();
  io.FillInputBuffer(false);
  expect_state(ConnectionState::kPeerClosed, true, true);
  EXPECT_TRUE(io.Connected()) << "unread input keeps it connected";
  io.Close();
  // Closing after the peer has closed leads to a state of its own, which is how ClosedGracefully
  // stays true while Opened turns false.
  expect_state(ConnectionState::kClosedAfterPeerClosed, false, true);
  EXPECT_EQ(Buffered(io), "left\r\n");  // closing keeps received input
  // Opening, not closing, is what discards input left over from the previous connection.
  io.Open();
  expect_state(ConnectionState::kOpen, true, false);
  EXPECT_TRUE(io.InputBufferIsEmpty());
  io.Close();
  expect_state(ConnectionState::kClosed, false, false);
}

}  // namespace
}  // namespace quillet::net
