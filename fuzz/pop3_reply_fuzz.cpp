// Server replies as the POP3 client meets them: arbitrary bytes read reply after reply
// through the connection's exchange (so the multi-line end rule decides where each reply
// stops, and continuation lines beyond the reply bound end the exchange), and every line
// set parsed, formatted and raised directly. A refused reply may
// raise the reply error; nothing else may escape, crash or break the checks below.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/string_helpers.h"
#include "net/tcp_connection.h"
#include "net/text_encoding.h"
#include "pop3/pop3_reply.h"
#include "tests/support/memory_io_handler.h"

namespace {

using namespace quillet;

void Require(bool condition) {
  if (!condition) std::abort();
}

bool IsStatusCode(const std::u16string& code) {
  return code == pop3::kStatusOk || code == pop3::kStatusError ||
         code == pop3::kStatusSaslContinue || code.empty();
}

// What must hold for any parsed reply, whatever lines it came from.
void CheckParsed(const pop3::Pop3Reply& reply, size_t line_count) {
  Require(IsStatusCode(reply.Code()));
  Require(reply.Text().size() == line_count);
  if (!reply.EnhancedCode().empty()) Require(reply.Code() == pop3::kStatusError);
  try {
    reply.RaiseReplyError();
  } catch (const pop3::Pop3ReplyError& e) {
    Require(e.ErrorCode() == reply.Code());
    Require(e.Message() == net::JoinReplyText(reply.Text()));
  }
}

// "+OK" and "+" replies strip nothing from their text, so writing one out and reading it
// back must give the same reply.
void CheckRoundTrip(const pop3::Pop3Reply& reply) {
  if (reply.Code() != pop3::kStatusOk && reply.Code() != pop3::kStatusSaslContinue) return;
  net::StringList lines = reply.GetFormattedReply();
  for (size_t i = 0; i < lines.size(); ++i)
    Require(reply.IsEndMarker(lines[i]) == (i + 1 == lines.size()));
  pop3::Pop3Reply again;
  again.SetFormattedReply(lines);
  Require(again.Code() == reply.Code());
  if (!reply.Text().empty()) Require(again.Text() == reply.Text());
}

void ParseLines(const net::StringList& lines) {
  pop3::Pop3Reply reply;
  reply.SetFormattedReply(lines);
  CheckParsed(reply, lines.size());
  CheckRoundTrip(reply);
  if (lines.empty()) return;
  try {
    reply.SetEnhancedCode(lines.front());
    const std::u16string& code = reply.EnhancedCode();
    if (!code.empty()) Require(code.front() == u'[' && code.back() == u']');
  } catch (const pop3::Pop3InvalidEnhancedCodeError&) {
  }
}

// Reads replies until the bytes run out, as the client reads its greeting and answers.
void Exchange(const uint8_t* data, size_t size) {
  test::MemoryIoHandler io;
  io.AddChunk(std::string_view(reinterpret_cast<const char*>(data), size)).AddPeerClose();
  io.Open();
  net::TcpConnection connection(&net::MakeReply<pop3::Pop3Reply>);
  connection.SetIOHandler(&io);
  for (;;) {
    try {
      connection.GetResponse(pop3::kStatusOk);
    } catch (const pop3::Pop3ReplyError&) {
      // a refused reply is an answer like any other; read on
    } catch (const net::Error&) {
      break;  // the bytes ran out, or a line was too long
    }
    auto& reply = static_cast<pop3::Pop3Reply&>(connection.LastCmdResult());
    CheckParsed(reply, reply.Text().size());
    // However many continuation lines come, a reply holds no more than its bound.
    Require(reply.Text().size() <= size_t(net::kMaxReplyLines));
  }
  connection.SetIOHandler(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exchange(data, size);
  net::StringList lines;
  std::u16string text = net::DecodeText(data, size, net::EightBitEncoding());
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  ParseLines(lines);
  return 0;
}
