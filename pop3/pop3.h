// The POP3 client (RFC 1939): greeting, capabilities, login, and the commands of a
// mailbox session. Retrieved messages are read into a TIdMessage by the message reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "message/message_client.h"
#include "net/stream.h"
#include "pop3/reply_pop3.h"
#include "pop3/sasl_mechanism.h"

namespace quillet {

QUILLET_DECLARE_EXCEPTION(EIdPOP3Exception, EIdException);
QUILLET_DECLARE_EXCEPTION(EIdDoesNotSupportAPOP, EIdPOP3Exception);

enum class TIdPOP3AuthenticationType { patUserPass, patAPOP, patSASL };
using enum TIdPOP3AuthenticationType;

inline constexpr uint16_t IdPORT_POP3 = 110;
inline constexpr uint16_t IdPORT_POP3S = 995;

class TIdPOP3 : public TIdMessageClient {
 public:
  TIdPOP3();

  // Opens the connection, reads the greeting (and its APOP time stamp), asks CAPA and,
  // with AutoLogin, logs in. Raises the connection and TLS errors; a refused greeting or
  // login raises EIdReplyPOP3Error. After a failure past the TCP connect the connection
  // is closed without QUIT.
  void Connect() override;
  using TIdMessageClient::Connect;

  // Explicit TLS first when the mode asks for it, then USER and PASS, APOP or AUTH.
  // Raises EIdReplyPOP3Error when refused, EIdDoesNotSupportAPOP, EIdPOP3Exception when
  // SASL has no mechanism to try, and the explicit-TLS errors.
  virtual void Login();

  // Replaces Capabilities with the server's CAPA listing; false when CAPA was refused.
  bool CAPA();
  // STAT: the number of messages. Raises EIdReplyPOP3Error and EConvertError.
  int CheckMessages();
  // LIST: the sum of all message sizes, -1 on any failure.
  int64_t RetrieveMailBoxSize();
  // LIST n: the message's size, -1 when the reply carries none. Raises EIdReplyPOP3Error.
  int RetrieveMsgSize(int MsgNum);
  // RETR n into AMsg; false (AMsg untouched) when the server refuses. Raises the
  // connection's and the message reader's errors.
  bool Retrieve(int MsgNum, TIdMessage& AMsg);
  // TOP n 0 into AMsg's header. Raises EIdReplyPOP3Error.
  bool RetrieveHeader(int MsgNum, TIdMessage& AMsg);
  // RETR n, the message's lines undecoded (bytes kept as 8-bit characters).
  bool RetrieveRaw(int aMsgNo, TIdStrings& aDest);
  bool RetrieveRaw(int aMsgNo, TIdStream& aDest);
  // TOP n m: the header and the first AMaxLines body lines.
  bool Top(int AMsgNum, TIdStrings& ADest, int AMaxLines);
  // UIDL: the whole listing for a negative AMsgNum, else the one message's line.
  bool UIDL(TIdStrings& ADest, int AMsgNum = -1);
  // DELE n: true when the server marked the message.
  bool Delete(int MsgNum);
  // RSET: true when the server cleared the marks.
  bool Reset();
  // NOOP. Raises EIdReplyPOP3Error.
  void KeepAlive();
  // QUIT. Raises EIdReplyPOP3Error when refused.
  void DisconnectNotifyPeer() override;

  bool SupportsTLS() const override;
  TIdReplyClass GetReplyClass() const override;

  TIdPOP3AuthenticationType AuthType() const { return FAuthType; }
  void SetAuthType(TIdPOP3AuthenticationType AValue) { FAuthType = AValue; }
  bool AutoLogin() const { return FAutoLogin; }
  void SetAutoLogin(bool AValue) { FAutoLogin = AValue; }
  bool HasAPOP() const { return FHasAPOP; }
  bool HasCAPA() const { return FHasCAPA; }
  // The greeting's time stamp with its angle brackets; empty when there was none.
  const std::u16string& APOPToken() const { return FAPOPToken; }
  const std::u16string& Username() const { return FUsername; }
  void SetUsername(const std::u16string& AValue) { FUsername = AValue; }
  const std::u16string& Password() const { return FPassword; }
  void SetPassword(const std::u16string& AValue) { FPassword = AValue; }
  // Tried in order by AUTH; owned.
  std::vector<std::unique_ptr<TIdSASL>>& SASLMechanisms() { return FSASLMechanisms; }

 protected:
  void LoginUserPass();
  void LoginAPOP();
  void LoginSASL();
  // Sends STLS when offered and starts TLS; the failures follow the mode's rules.
  void StartExplicitTLS();
  // Reads the greeting's time stamp into FAPOPToken.
  void ReadAPOPToken();

  TIdPOP3AuthenticationType FAuthType = patUserPass;
  bool FAutoLogin = true;
  std::u16string FAPOPToken;
  bool FHasAPOP = false;
  bool FHasCAPA = false;
  std::u16string FUsername;
  std::u16string FPassword;
  std::vector<std::unique_ptr<TIdSASL>> FSASLMechanisms;
};

// The MD5 digest of AData as 32 lower-case hexadecimal digits.
std::u16string MD5Hex(const TIdBytes& AData);

}  // namespace quillet
