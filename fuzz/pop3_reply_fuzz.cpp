// Server replies as the POP3 client meets them: arbitrary bytes read reply after reply
// through the connection's exchange (so the multi-line end rule decides where each reply
// stops), and every line set parsed, formatted and raised directly. A refused reply may
// raise the reply error; nothing else may escape, crash or break the checks below.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/string_helpers.h"
#include "net/tcp_connection.h"
#include "net/text_encoding.h"
#include "pop3/reply_pop3.h"
#include "tests/support/memory_io_handler.h"

namespace {

using namespace quillet;

class TPOP3Exchange : public TIdTCPConnection {
 public:
  TIdReplyClass GetReplyClass() const override { return &MakeReply<TIdReplyPOP3>; }
};

void Require(bool ACondition) {
  if (!ACondition) std::abort();
}

bool IsStatusCode(const std::u16string& ACode) {
  return ACode == ST_OK || ACode == ST_ERR || ACode == ST_SASLCONTINUE || ACode.empty();
}

// What must hold for any parsed reply, whatever lines it came from.
void CheckParsed(const TIdReplyPOP3& AReply, size_t ALineCount) {
  Require(IsStatusCode(AReply.Code()));
  Require(AReply.Text().size() == ALineCount);
  if (!AReply.EnhancedCode().empty()) Require(AReply.Code() == ST_ERR);
  try {
    AReply.RaiseReplyError();
  } catch (const EIdReplyPOP3Error& e) {
    Require(e.ErrorCode() == AReply.Code());
    Require(e.Message() == JoinReplyText(AReply.Text()));
  }
}

// "+OK" and "+" replies strip nothing from their text, so writing one out and reading it
// back must give the same reply.
void CheckRoundTrip(const TIdReplyPOP3& AReply) {
  if (AReply.Code() != ST_OK && AReply.Code() != ST_SASLCONTINUE) return;
  TIdStrings lines = AReply.GetFormattedReply();
  for (size_t i = 0; i < lines.size(); ++i)
    Require(AReply.IsEndMarker(lines[i]) == (i + 1 == lines.size()));
  TIdReplyPOP3 again;
  again.SetFormattedReply(lines);
  Require(again.Code() == AReply.Code());
  if (!AReply.Text().empty()) Require(again.Text() == AReply.Text());
}

void ParseLines(const TIdStrings& ALines) {
  TIdReplyPOP3 reply;
  reply.SetFormattedReply(ALines);
  CheckParsed(reply, ALines.size());
  CheckRoundTrip(reply);
  if (ALines.empty()) return;
  try {
    reply.SetEnhancedCode(ALines.front());
    const std::u16string& code = reply.EnhancedCode();
    if (!code.empty()) Require(code.front() == u'[' && code.back() == u']');
  } catch (const EIdPOP3ReplyInvalidEnhancedCode&) {
  }
}

// Reads replies until the bytes run out, as the client reads its greeting and answers.
void Exchange(const uint8_t* AData, size_t ASize) {
  test::TIdMemoryIOHandler io;
  io.AddChunk(std::string_view(reinterpret_cast<const char*>(AData), ASize)).AddPeerClose();
  io.Open();
  TPOP3Exchange connection;
  connection.SetIOHandler(&io);
  for (;;) {
    try {
      connection.GetResponse(ST_OK);
    } catch (const EIdReplyPOP3Error&) {
      // a refused reply is an answer like any other; read on
    } catch (const EIdException&) {
      break;  // the bytes ran out, or a line was too long
    }
    auto& reply = static_cast<TIdReplyPOP3&>(connection.LastCmdResult());
    CheckParsed(reply, reply.Text().size());
  }
  connection.SetIOHandler(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exchange(data, size);
  TIdStrings lines;
  std::u16string text = DecodeText(data, size, EightBitEncoding());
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
