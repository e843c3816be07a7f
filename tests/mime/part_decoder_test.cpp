/*
 * Checks how a decoder is chosen for a line of message text and how a decoder treats the stream it
 * reads from. Stub checks go into a local list or the process-wide registry, and the name of the
 * decoder that comes back shows which check answered. Further tests cover reading without a line
 * source, ownership of the source stream, and name lookup in header lines.
 */
#include "mime/part_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mime/message.h"
#include "net/io_handler.h"
#include "tests/support/named_decoder.h"
#include "tests/support/raised_message.h"

namespace quillet::mime {
namespace {

using test::NamedDecoder;
using test::RaisedMessage;

// Accepts every line that starts with one of its prefixes.
class PrefixCheck : public PartDecoderInfo {
 public:
  PrefixCheck(std::u16string name, std::vector<std::string> prefixes)
      : name_(std::move(name)), prefixes_(std::move(prefixes)) {}
  // A null result declines the line, which lets the list go on to the next check. The decoder made
  // here gets the sender as its owner.
  std::unique_ptr<PartDecoder> CheckForStart(Message& sender, std::string_view line) override {
    for (const auto& p : prefixes_) {
      if (line.starts_with(p)) return std::make_unique<NamedDecoder>(&sender, name_);
    }
    return nullptr;
  }

 private:
  std::u16string name_;
  std::vector<std::string> prefixes_;
};

// Gives a missing decoder a name of its own, so a failed expectation prints text instead of
// dereferencing null.
std::u16string AnsweredBy(const std::unique_ptr<PartDecoder>& decoder) {
  return decoder ? decoder->Filename() : u"(none)";
}

TEST(MessageDecoderList, StartChecksAreAskedInRegistrationOrder) {
  Message msg;
  PartDecoderList list;
  EXPECT_EQ(list.Check(msg, "--b"), nullptr);

  list.Add(u"MIME", std::make_unique<PrefixCheck>(u"MIME", std::vector<std::string>{"--"}));
  list.Add(u"UUE", std::make_unique<PrefixCheck>(u"UUE", std::vector<std::string>{"--", "begin "}));
  EXPECT_EQ(AnsweredBy(list.Check(msg, "--b")), u"MIME");  // both accept: the first wins
  EXPECT_EQ(AnsweredBy(list.Check(msg, "begin 644 a.igc")), u"UUE");
  EXPECT_EQ(list.Check(msg, "plain text"), nullptr);
  auto decoder = list.Check(msg, "--b");
  ASSERT_NE(decoder, nullptr);
  EXPECT_EQ(decoder->Owner(), &msg);
}

// The registry is shared by the whole process, so the first expectation holds only while no other
// test has registered a check that accepts "--b".
TEST(MessageDecoderList, ProcessWideRegistry) {
  Message msg;
  // Nothing registered yet in this program.
  EXPECT_EQ(PartDecoderList::CheckForStart(msg, "--b"), nullptr);

  PartDecoderList::RegisterDecoder(
      u"MIME", std::make_unique<PrefixCheck>(u"MIME", std::vector<std::string>{"--"}));
  PartDecoderList::RegisterDecoder(
      u"UUE", std::make_unique<PrefixCheck>(u"UUE", std::vector<std::string>{"--", "begin "}));
  EXPECT_EQ(AnsweredBy(PartDecoderList::CheckForStart(msg, "--b")), u"MIME");
  EXPECT_EQ(AnsweredBy(PartDecoderList::CheckForStart(msg, "begin 644 x")), u"UUE");
  EXPECT_EQ(PartDecoderList::CheckForStart(msg, "body"), nullptr);
}

TEST(MessageDecoder, LinesComeOnlyFromALineSource) {
  NamedDecoder decoder(nullptr, u"");
  // Adopting a stream does not make it a line source; without a SetLineSource call, ReadLine
  // raises.
  decoder.AdoptSourceStream(std::make_unique<net::MemoryStream>());
  bool end = false;
  EXPECT_EQ(RaisedMessage<net::Error>([&] { decoder.ReadLine(end); }),
            u"No line source to read from");
}

// Counts how many streams of its kind are alive.
class CountedStream : public net::MemoryStream {
 public:
  // Holds a reference, so the counter must outlive the stream.
  explicit CountedStream(int& live) : live_(live) { ++live_; }
  ~CountedStream() override { --live_; }

 private:
  int& live_;
};

TEST(MessageDecoder, SourceStreamIsFreedOnlyWhenOwned) {
  int live = 0;
  {
    NamedDecoder owning(nullptr, u"");
    EXPECT_TRUE(owning.FreeSourceStream());
    owning.SetSourceStream(new CountedStream(live));
    // The count goes to 2 when the new stream is built and back to 1 when the setter frees the old
    // one.
    owning.SetSourceStream(new CountedStream(live));  // the replaced one goes at once
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);

  CountedStream kept(live);
  {
    NamedDecoder borrowing(nullptr, u"");
    // The stream lives on the stack, so ownership must be off before the decoder is destroyed, or
    // it would delete it.
    borrowing.SetFreeSourceStream(false);
    borrowing.SetSourceStream(&kept);
  }
  EXPECT_EQ(live, 1);
}

TEST(MessageDecoder, HeaderLinesAreLookedUpByName) {
  // Names match regardless of case. An empty result does not tell an empty value from a missing
  // name or a line without "=".
  const net::StringList headers = {u"no separator", u"Content-Type=text/plain",
                                   u"content-type=image/png", u"X-Empty=", u"=nameless"};
  struct Case {
    std::u16string name;
    std::u16string value;
  } cases[] = {{u"CONTENT-TYPE", u"text/plain"},  // the first line with the name wins
               {u"X-Empty", u""},
               {u"", u"nameless"},
               {u"no separator", u""},
               {u"Missing", u""}};
  for (const auto& c : cases)
    EXPECT_EQ(NameValueOf(headers, c.name), c.value) << net::ToUtf8(c.name);
}

}  // namespace
}  // namespace quillet::mime
