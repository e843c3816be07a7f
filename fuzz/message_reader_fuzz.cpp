// A retrieved message from a hostile or broken server: the bytes are what follows "+OK" to
// RETR, and the harness ends them with the terminating "." line. They go through the whole
// reader over an in-memory transport: header block, then (when it ended with the empty
// line) the body with its MIME parts, UUE/XXE blocks and BinHex. Reading may fail with the
// library's own errors; any other escape, crash, hang or leak is a finding, and so is a
// temporary attachment file left behind once the message has been cleared.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "mime/attachment.h"
#include "mime/internet_date.h"
#include "mime/message.h"
#include "mime/message_reader.h"
#include "mime/startup.h"
#include "net/text_encoding.h"
#include "pop3/pop3_client.h"
#include "tests/support/memory_io_handler.h"

namespace {

using namespace quillet;
namespace fs = std::filesystem;

bool FixedOffset(int64_t, int32_t& offset_seconds) {
  offset_seconds = 3600;
  return true;
}

// A folder of this process alone, so that files left behind are ours to see and to count,
// and parallel fuzzing jobs do not meet.
const fs::path& TempFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "quillet-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(TempFolder(), ignored);
    });
    return fs::path(pattern);
  }();
  return folder;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

int FilesIn(const fs::path& folder) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
    ++count;
  return count;
}

// The attachments of msg and of the messages forwarded inside it, each with its own file.
int StoredAttachments(const mime::Message& msg) {
  int count = 0;
  for (int i = 0; i < msg.MessageParts().Count(); ++i) {
    auto* file = dynamic_cast<const mime::AttachmentFile*>(msg.MessageParts()[i]);
    if (file == nullptr) continue;
    ++count;
    if (!fs::is_regular_file(fs::path(net::ToUtf8(file->StoredPathName()))))
      Fail("attachment file missing");
    if (file->NestedMessage() != nullptr) count += StoredAttachments(*file->NestedMessage());
  }
  return count;
}

void ReadMessage(mime::Message& msg, const uint8_t* data, size_t size) {
  std::string wire(reinterpret_cast<const char*>(data), size);
  wire += "\r\n.\r\n";
  test::MemoryIoHandler io;
  io.AddChunk(wire).AddPeerClose();
  io.Open();
  // A line limit far below the inputs' lengths: lines come in pieces here, which the reader
  // joins or decodes piece by piece (the check below keeps the usual limit).
  io.SetMaxLineLength(64);
  mime::MessageReader reader(io);
  try {
    if (reader.ReadMessageHeader(msg, u"").empty()) reader.ReadMessageBody(msg);
  } catch (const net::Error&) {
    // malformed input may be refused, but only with the library's own errors
  }
}

// The input as the data of a RETR reply: a line that begins with "." gets another one, so
// that only the appended end line ends it, whichever line ending the reader splits at.
std::string DotStuffed(const uint8_t* data, size_t size) {
  std::string stuffed;
  stuffed.reserve(size + size / 8 + 2);
  bool line_start = true;
  for (size_t i = 0; i < size; ++i) {
    const char c = char(data[i]);
    if (line_start && c == '.') stuffed += '.';
    stuffed += c;
    line_start = c == '\n';
  }
  return stuffed;
}

// Whatever the message holds, once RETR is over the next line read is the server's next
// reply: a reader that stopped early or read too far would make the session delete the
// wrong message.
void CheckTheReplyStreamStaysInStep(mime::Message& msg, const uint8_t* data, size_t size) {
  test::MemoryIoHandler io;
  // Nothing is there before RETR goes out, as with a server: otherwise the client would
  // take the reply for data no command asked for, and nothing would be read.
  io.AddSilence()
      .AddChunk("+OK\r\n" + DotStuffed(data, size) + "\r\n.\r\n+OK next\r\n")
      .AddPeerClose();
  io.Open();
  pop3::Pop3Client client;
  client.SetIOHandler(&io);
  bool in_step = true;
  try {
    if (!client.Retrieve(1, msg)) Fail("a retrieval the server accepted was taken as refused");
  } catch (const net::Error& error) {
    in_step = error.Kind() != net::ErrorKind::kTransport;
    if (dynamic_cast<const pop3::Pop3OutOfStepError*>(&error) != nullptr)
      Fail("a retrieved message put the client out of step");
  }
  if (in_step) {
    const std::optional<std::u16string> next = io.ReadLn();
    if (!next || *next != u"+OK next")
      Fail("the line after a retrieved message was not the next reply");
  }
  client.SetIOHandler(nullptr);
  msg.Clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static mime::Message* msg = [] {
    mime::InitializeQuillet();
    mime::SetLocalOffsetSource(&FixedOffset);
    auto* m = new mime::Message;
    m->SetAttachmentTempDirectory(net::FromUtf8(TempFolder().string()));
    return m;
  }();
  // One message object for every input, cleared before each, as the poll cycle uses it.
  msg->Clear();
  ReadMessage(*msg, data, size);
  // Every stored attachment has its own file; a part dropped on failure took its file along.
  if (FilesIn(TempFolder()) != StoredAttachments(*msg))
    Fail("temporary files do not match the attachments");
  msg->Clear();
  if (FilesIn(TempFolder()) != 0) Fail("temporary attachment files survived Clear");
  CheckTheReplyStreamStaysInStep(*msg, data, size);
  return 0;
}
