/*
 * Runs a POP3 session over the inherited connection: the mailbox methods send a command and take
 * their result from its status, from the text kept in LastCmdResult, or from the dot-terminated
 * lines that follow on the IOHandler. Connect comes first, because it reads the greeting that
 * supplies the APOP token and the capabilities that tell whether STLS is offered, and then logs in
 * if asked to. A multi-line answer has to be read to its end before the next command goes out, or
 * its remaining lines would be taken for the next reply.
 */
#include "pop3/pop3.h"

#include <openssl/evp.h>

#include <array>

namespace quillet {

namespace {

std::u16string Number(int AValue) {
  return IntToText(AValue);
}

// The first text line of the last reply, or nothing.
std::u16string FirstTextLine(const TIdReply& AReply) {
  return AReply.Text().empty() ? std::u16string() : AReply.Text().front();
}

std::u16string ToBase64(const TIdBytes& AData) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL.
  // For 5 bytes the buffer holds 4 * 2 + 1 = 9, the call returns 8, and the resize drops the NUL.
  std::string out(4 * ((AData.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), AData.data(),
                          int(AData.size()));
  out.resize(size_t(n));
  return std::u16string(out.begin(), out.end());
}

// Malformed base64 gives no bytes: the mechanism then answers an empty challenge.
TIdBytes FromBase64(std::u16string_view AText) {
  std::string in;
  for (char16_t c : AText) {
    if (c > 0x7F) return {};
    if (c != u' ') in += char(c);
  }
  // EVP_DecodeBlock needs whole groups of four characters, so a length such as 6 is turned away
  // beforehand.
  if (in.empty() || in.size() % 4 != 0) return {};
  TIdBytes out(in.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()),
                          int(in.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t padding = 0;
  for (auto it = in.rbegin(); it != in.rend() && *it == '=' && padding < 2; ++it)
    ++padding;
  // For "QUI=" n is 3 and padding 1, which leaves the two bytes "AB".
  out.resize(size_t(n) - padding);
  return out;
}

}  // namespace

std::u16string MD5Hex(const TIdBytes& AData) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(AData.data(), AData.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) {
    throw EIdPOP3Exception(u"MD5 digest is not available");
  }
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  std::u16string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

TIdPOP3::TIdPOP3() {
  FRegularProtPort = IdPORT_POP3;
  FImplicitTLSProtPort = IdPORT_POP3S;
  SetPort(IdPORT_POP3);
}

TIdReplyClass TIdPOP3::GetReplyClass() const {
  return &MakeReply<TIdReplyPOP3>;
}

void TIdPOP3::Connect() {
  // Dropped before connecting, so that a greeting without a time stamp leaves no token of an
  // earlier session for LoginAPOP.
  FHasAPOP = false;
  FHasCAPA = false;
  FAPOPToken.clear();
  TIdMessageClient::Connect();
  try {
    // The greeting comes without a command. ReadAPOPToken has to run before CAPA, whose reply
    // replaces the greeting in LastCmdResult.
    GetResponse(ST_OK);
    ReadAPOPToken();
    CAPA();
    if (FAutoLogin) Login();
  } catch (...) {
    try {
      Disconnect(false);
    } catch (...) {
      // The failure that ended the session is the one to report.
    }
    throw;
  }
}

// From a greeting text "ready <12.34>" the token is "<12.34>"; a '<' without a later '>' leaves it
// empty, and HasAPOP is then false.
void TIdPOP3::ReadAPOPToken() {
  const std::u16string line = FirstTextLine(LastCmdResult());
  size_t open = line.find(u'<');
  if (open != std::u16string::npos) {
    size_t close = line.find(u'>', open);
    if (close != std::u16string::npos) FAPOPToken = line.substr(open, close - open + 1);
  }
  FHasAPOP = !FAPOPToken.empty();
}

bool TIdPOP3::CAPA() {
  FCapabilities.clear();
  // With an empty expected code SendCmd returns the status instead of raising, so a server without
  // CAPA does not end the session.
  const bool accepted = SendCmd(u"CAPA", u"") == ST_OK;
  if (accepted) IOHandler()->Capture(FCapabilities);
  FHasCAPA = !FCapabilities.empty();
  return accepted;
}

bool TIdPOP3::SupportsTLS() const {
  return IndexInList(u"STLS", FCapabilities) >= 0;
}

void TIdPOP3::Login() {
  // TLS has to be in place before the login commands below carry the credentials.
  if (FUseTLS == utUseRequireTLS || FUseTLS == utUseExplicitTLS) StartExplicitTLS();
  switch (FAuthType) {
    case patUserPass:
      LoginUserPass();
      break;
    case patAPOP:
      LoginAPOP();
      break;
    case patSASL:
      LoginSASL();
      break;
  }
}

void TIdPOP3::StartExplicitTLS() {
  if (!SupportsTLS()) {
    ProcessTLSNotAvail();
  } else if (SendCmd(u"STLS", u"") == ST_OK) {
    TLSHandshake();
  } else {
    ProcessTLSNegCmdFailed();
  }
}

// Credentials travel in UTF-8: servers compare the bytes they receive, and a password
// with letters outside ASCII could never match if they were sent as "?".
void TIdPOP3::LoginUserPass() {
  SendCmd(u"USER " + FUsername, ST_OK, Utf8Encoding());
  SendCmd(u"PASS " + FPassword, ST_OK, Utf8Encoding());
}

void TIdPOP3::LoginAPOP() {
  if (!FHasAPOP) throw EIdDoesNotSupportAPOP(u"Server do not support APOP (no timestamp)");
  // The digest covers the token, brackets included, directly followed by the password; the server
  // computes the same to compare.
  const TIdBytes secret = Utf8Encoding()->GetBytes(FAPOPToken + FPassword);
  SendCmd(u"APOP " + FUsername + u" " + MD5Hex(secret), ST_OK, Utf8Encoding());
}

void TIdPOP3::LoginSASL() {
  if (FSASLMechanisms.empty()) {
    throw EIdPOP3Exception(u"No SASL mechanism is configured for the login");
  }
  for (const std::unique_ptr<TIdSASL>& mechanism : FSASLMechanisms) {
    std::u16string code = SendCmd(u"AUTH " + mechanism->ServiceName(), u"");
    bool first = true;
    // Each continuation reply carries a challenge, and the mechanism's answer goes out as a bare
    // base64 line. The first other status ends the exchange, and unless it is ST_OK the next
    // mechanism is tried.
    while (code == ST_SASLCONTINUE) {
      const TIdBytes challenge = FromBase64(FirstTextLine(LastCmdResult()));
      const TIdBytes response = first ? mechanism->StartAuthenticate(challenge, FHost, u"pop")
                                      : mechanism->ContinueAuthenticate(challenge, FHost, u"pop");
      first = false;
      code = SendCmd(ToBase64(response), u"");
    }
    if (code == ST_OK) return;
  }
  RaiseExceptionForLastCmdResult();
}

int TIdPOP3::CheckMessages() {
  SendCmd(u"STAT", ST_OK);
  std::u16string line = FirstTextLine(LastCmdResult());
  if (line.empty()) return 0;
  // From "3 1200" the cut yields "3"; the octet total after it is not used.
  return TrimmedToInt(CutAtDelimiter(line, u" "));
}

int64_t TIdPOP3::RetrieveMailBoxSize() {
  try {
    SendCmd(u"LIST", ST_OK);
    int64_t total = 0;
    for (;;) {
      std::u16string line = IOHandler()->ReadLn();
      // A listing cut short by a time-out is no size.
      if (IOHandler()->ReadLnTimedout()) return -1;
      if (line == u"." || line.empty()) break;
      // The first cut removes the message number from line, so that for "2 640" the second one
      // yields 640. A size that is no number counts as 0.
      CutAtDelimiter(line, u" ");
      total += TrimmedToInt(CutAtDelimiter(line, u" "), 0);
    }
    return total;
  } catch (const std::exception&) {
    return -1;
  }
}

int TIdPOP3::RetrieveMsgSize(int MsgNum) {
  SendCmd(u"LIST " + Number(MsgNum), ST_OK);
  std::u16string line = FirstTextLine(LastCmdResult());
  if (line.empty()) return -1;
  CutAtDelimiter(line, u" ");
  return TrimmedToInt(CutAtDelimiter(line, u" "), -1);
}

bool TIdPOP3::Retrieve(int MsgNum, TIdMessage& AMsg) {
  if (SendCmd(u"RETR " + Number(MsgNum), u"") != ST_OK) return false;
  AMsg.Clear();
  // A message whose data ends inside its header has no body to read.
  if (ReadMessageHeader(AMsg, u"").empty()) ReadMessageBody(AMsg, u".");
  return true;
}

bool TIdPOP3::RetrieveHeader(int MsgNum, TIdMessage& AMsg) {
  // Unlike in Retrieve, the message is emptied before the command, so a refused TOP leaves it
  // empty.
  AMsg.Clear();
  SendCmd(u"TOP " + Number(MsgNum) + u" 0", ST_OK);
  // The "." makes the reader go on past the empty line to the end of the listing; left unread,
  // that line would be taken for the next reply.
  ReadMessageHeader(AMsg, u".");
  return true;
}

bool TIdPOP3::RetrieveRaw(int aMsgNo, TIdStrings& aDest) {
  if (SendCmd(u"RETR " + Number(aMsgNo), u"") != ST_OK) return false;
  IOHandler()->Capture(aDest, EightBitEncoding());
  return true;
}

bool TIdPOP3::RetrieveRaw(int aMsgNo, TIdStream& aDest) {
  if (SendCmd(u"RETR " + Number(aMsgNo), u"") != ST_OK) return false;
  IOHandler()->Capture(aDest, EightBitEncoding());
  return true;
}

// The line count always goes out: RFC 1939 makes it part of the command.
bool TIdPOP3::Top(int AMsgNum, TIdStrings& ADest, int AMaxLines) {
  if (SendCmd(u"TOP " + Number(AMsgNum) + u" " + Number(AMaxLines), u"") != ST_OK) return false;
  IOHandler()->Capture(ADest, EightBitEncoding());
  return true;
}

bool TIdPOP3::UIDL(TIdStrings& ADest, int AMsgNum) {
  // The two forms are answered differently: the full listing follows the status line and is
  // captured, whereas a single entry stands on the status line itself, where a capture would wait
  // for lines that do not come.
  if (AMsgNum < 0) {
    if (SendCmd(u"UIDL", u"") != ST_OK) return false;
    IOHandler()->Capture(ADest, EightBitEncoding());
    return true;
  }
  if (SendCmd(u"UIDL " + Number(AMsgNum), u"") != ST_OK) return false;
  ADest = LastCmdResult().Text();
  return true;
}

bool TIdPOP3::Delete(int MsgNum) {
  // The message is merely marked; the server removes it after QUIT, so a connection lost before
  // that keeps it.
  return SendCmd(u"DELE " + Number(MsgNum), u"") == ST_OK;
}

bool TIdPOP3::Reset() {
  return SendCmd(u"RSET", u"") == ST_OK;
}

void TIdPOP3::KeepAlive() {
  SendCmd(u"NOOP", ST_OK);
}

void TIdPOP3::DisconnectNotifyPeer() {
  TIdMessageClient::DisconnectNotifyPeer();
  SendCmd(u"QUIT", ST_OK);
}

}  // namespace quillet
