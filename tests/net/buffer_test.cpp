#include "net/buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tests/support/raised_message.h"

namespace quillet::net {
namespace {

using test::RaisedMessage;

Bytes BytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Reads the unconsumed bytes without consuming them. The explicit length is needed because the
// data has no terminator.
std::string Contents(const Buffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.Data()), size_t(buffer.Size()));
}

TEST(BufferTest, StorageGrowsWithReserveAndReclaimsConsumedBytesInBatches) {
  Buffer buffer;
  buffer.Write(BytesOf(std::string(100, 'a')));
  EXPECT_EQ(buffer.Capacity(), 100);  // an empty buffer takes a plain copy

  buffer.Write(BytesOf(std::string(50, 'b')));
  EXPECT_EQ(buffer.Capacity(), 150 + 2048);
  EXPECT_EQ(buffer.Size(), 150);

  // Room is left behind the bytes: the next arrival fits without growing.
  buffer.Write(BytesOf(std::string(1000, 'c')));
  EXPECT_EQ(buffer.Capacity(), 150 + 2048);

  // Consuming up to GrowthFactor bytes only moves the head.
  buffer.Remove(1000);
  EXPECT_EQ(buffer.Capacity(), 150 + 2048);
  EXPECT_EQ(buffer.Data()[0], 'c');
  EXPECT_EQ(buffer.Size(), 150);

  // Past it, the rest moves to the front once it is no more than what was consumed, and
  // storage standing empty is cut back.
  Buffer big;
  big.Write(BytesOf(std::string(6000, 'x') + "tail"));
  big.Write(BytesOf("!"));
  ASSERT_EQ(big.Capacity(), 6005 + 2048);
  big.Remove(2100);  // more left than consumed: the head moves, the bytes stay
  EXPECT_EQ(big.Capacity(), 6005 + 2048);
  EXPECT_EQ(big.Data()[0], 'x');
  big.Remove(3900);
  EXPECT_EQ(Contents(big), "tail!");
  EXPECT_EQ(big.Capacity(), 5 + 2048);

  // Consuming everything releases the storage.
  big.Remove(100);
  EXPECT_EQ(big.Size(), 0);
  EXPECT_EQ(big.Capacity(), 0);
}

TEST(BufferTest, AppendAfterConsumingKeepsOrder) {
  Buffer buffer;
  buffer.Write(BytesOf("line one\r\nline "));
  buffer.Remove(10);
  buffer.Write(BytesOf("two\r\n"));
  EXPECT_EQ(Contents(buffer), "line two\r\n");
}

int IndexOf(const Buffer& buffer, std::string_view pattern, int start = 0) {
  return buffer.IndexOf(reinterpret_cast<const uint8_t*>(pattern.data()), int(pattern.size()),
                        start);
}

TEST(BufferTest, IndexOfFindsPatternsRelativeToHead) {
  Buffer buffer;
  EXPECT_EQ(IndexOf(buffer, "\n"), -1);  // empty buffer: no error, nothing found
  buffer.Write(BytesOf("xxab\r\nab\r"));
  buffer.Remove(2);  // "ab\r\nab\r"
  struct Case {
    const char* pattern;
    int start;
    int expected;
  } cases[] = {
      {"\r\n", 0, 2},  {"ab", 0, 0}, {"ab", 1, 4},
      {"\r\n", 3, -1}, {"\r", 5, 6}, {"\r\n", 6, -1},  // the pattern would run past the end
      {"a", 6, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IndexOf(buffer, c.pattern, c.start), c.expected)
        << c.pattern << " from " << c.start;
  }
  EXPECT_EQ(RaisedMessage<Error>([&] { IndexOf(buffer, ""); }),
            u"Buffer terminator must be specified.");
  for (int start : {-1, 7}) {
    EXPECT_EQ(RaisedMessage<Error>([&] { IndexOf(buffer, "a", start); }),
              u"Buffer start position is invalid.");
  }
}

TEST(BufferTest, ExtractToBytesAppendsOrOverwritesWithoutShortening) {
  Buffer buffer;
  buffer.Write(BytesOf("12345"));
  Bytes out = BytesOf("ab");
  buffer.ExtractToBytes(out, 2);
  EXPECT_EQ(out, BytesOf("ab12"));

  out = BytesOf("wxyz");
  // With append off, writing starts at the front of the array and bytes beyond the extracted ones
  // stay: "wxyz" becomes "3xyz".
  buffer.ExtractToBytes(out, 1, false);
  EXPECT_EQ(out, BytesOf("3xyz"));

  out.clear();
  // Zero means no bytes, while -1 means all that are left.
  buffer.ExtractToBytes(out, 0);
  EXPECT_TRUE(out.empty());
  buffer.ExtractToBytes(out, -1, false);  // everything, lengthening the array
  EXPECT_EQ(out, BytesOf("45"));
  EXPECT_EQ(buffer.Size(), 0);
}

TEST(BufferTest, ExtractingMoreThanBufferedRaisesAndKeepsBytes) {
  Buffer buffer;
  buffer.Write(BytesOf("abc"));
  Bytes out;
  EXPECT_EQ(RaisedMessage<NotEnoughDataInBufferError>([&] { buffer.ExtractToBytes(out, 5); }),
            u"Not enough data in buffer. (5/3)");
  EXPECT_EQ(Contents(buffer), "abc");
}

TEST(BufferTest, SizePastLargestIntegerIsRefusedBeforeAnyCopy) {
  Buffer buffer;
  buffer.Write(BytesOf("abc"));
  uint8_t byte = 'z';
  EXPECT_EQ(RaisedMessage<TooMuchDataInBufferError>([&] { buffer.Write(&byte, INT_MAX - 2); }),
            u"Too much data in buffer.");
  EXPECT_EQ(Contents(buffer), "abc");
}

}  // namespace
}  // namespace quillet::net
