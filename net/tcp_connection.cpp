#include "net/tcp_connection.h"

#include <algorithm>
#include <climits>
#include <exception>

namespace quillet {

TIdTCPConnection::TIdTCPConnection() = default;

TIdTCPConnection::~TIdTCPConnection() {
  if (FIOHandler != nullptr) {
    try {
      FIOHandler->Close();
    } catch (...) {
      // Nothing can report a failure while the connection goes away.
    }
    SetIOHandler(nullptr);
  }
}

void TIdTCPConnection::SetIOHandler(TIdIOHandler* AValue) {
  if (AValue == FIOHandler) return;
  if (FIntercept != nullptr && AValue != nullptr && AValue->Intercept() != nullptr &&
      AValue->Intercept() != FIntercept) {
    throw EIdException(u"The IOHandler already has a different Intercept assigned");
  }
  if (FIOHandler != nullptr) FIOHandler->RemoveObserver(this);
  // Unhooked first, so that freeing a managed handler does not call back into us.
  std::unique_ptr<TIdIOHandler> oldManaged = std::move(FManagedIOHandler);
  FIOHandler = nullptr;
  FSocket = nullptr;
  oldManaged.reset();
  if (AValue != nullptr) {
    AValue->AddObserver(this);
    if (FIntercept != nullptr) AValue->SetIntercept(FIntercept);
    FSocket = AValue->AsSocketHandler();
    FIOHandler = AValue;
  }
}

void TIdTCPConnection::SetIOHandler(std::unique_ptr<TIdIOHandler> AValue) {
  TIdIOHandler* handler = AValue.get();
  if (handler != FIOHandler) SetIOHandler(handler);
  if (handler != nullptr) FManagedIOHandler = std::move(AValue);
}

void TIdTCPConnection::SetManagedIOHandler(bool AValue) {
  if (AValue) {
    if (FManagedIOHandler == nullptr && FIOHandler != nullptr) FManagedIOHandler.reset(FIOHandler);
  } else {
    (void)FManagedIOHandler.release();
  }
}

void TIdTCPConnection::IOHandlerDestroyed(TIdIOHandler& AHandler) {
  if (&AHandler != FIOHandler) return;
  (void)FManagedIOHandler.release();  // already being destroyed
  FIOHandler = nullptr;
  FSocket = nullptr;
}

void TIdTCPConnection::CreateIOHandler(const TIdIOHandlerClass& ABaseType) {
  if (Connected()) throw EIdException(u"Cannot change a connected IOHandler.");
  SetIOHandler(ABaseType ? ABaseType() : TIdIOHandler::MakeDefaultIOHandler());
}

void TIdTCPConnection::SetIntercept(TIdConnectionIntercept* AValue) {
  FIntercept = AValue;
  if (FIOHandler != nullptr) FIOHandler->SetIntercept(AValue);
}

TIdReplyClass TIdTCPConnection::GetReplyClass() const {
  return &MakeReply<TIdReplyRFC>;
}

void TIdTCPConnection::EnsureReplies() {
  if (FLastCmdResult != nullptr) return;
  FReplyClass = GetReplyClass();
  FGreeting = FReplyClass(nullptr, nullptr);
  FLastCmdResult = FReplyClass(nullptr, nullptr);
}

TIdReply& TIdTCPConnection::Greeting() {
  EnsureReplies();
  return *FGreeting;
}

TIdReply& TIdTCPConnection::LastCmdResult() {
  EnsureReplies();
  return *FLastCmdResult;
}

void TIdTCPConnection::CheckIOHandler() const {
  if (FIOHandler == nullptr) throw EIdNotConnected(u"Not Connected");
}

void TIdTCPConnection::PrepareCmd(std::u16string& /*VCmd*/) {}

std::u16string TIdTCPConnection::SendCmd(std::u16string AOut, std::u16string_view AResponse,
                                         const IIdTextEncoding& AEncoding) {
  CheckIOHandler();
  PrepareCmd(AOut);
  FIOHandler->WriteLn(AOut, AEncoding);
  return GetResponse(AResponse, AEncoding);
}

int16_t TIdTCPConnection::SendCmd(std::u16string AOut, const std::vector<int16_t>& AResponse,
                                  const IIdTextEncoding& AEncoding) {
  CheckIOHandler();
  PrepareCmd(AOut);
  FIOHandler->WriteLn(AOut, AEncoding);
  return GetResponse(AResponse, AEncoding);
}

int16_t TIdTCPConnection::SendCmd(std::u16string AOut, int16_t AResponse,
                                  const IIdTextEncoding& AEncoding) {
  std::vector<int16_t> allowed;
  if (AResponse >= 0) allowed.push_back(AResponse);
  return SendCmd(std::move(AOut), allowed, AEncoding);
}

std::u16string TIdTCPConnection::GetResponse(std::u16string_view AAllowedResponse,
                                             const IIdTextEncoding& AEncoding) {
  GetInternalResponse(AEncoding);
  return CheckResponse(LastCmdResult().Code(), AAllowedResponse);
}

int16_t TIdTCPConnection::GetResponse(const std::vector<int16_t>& AAllowedResponses,
                                      const IIdTextEncoding& AEncoding) {
  GetInternalResponse(AEncoding);
  return CheckResponse(int16_t(LastCmdResult().NumericCode()), AAllowedResponses);
}

int16_t TIdTCPConnection::GetResponse(int16_t AAllowedResponse, const IIdTextEncoding& AEncoding) {
  std::vector<int16_t> allowed;
  if (AAllowedResponse >= 0) allowed.push_back(AAllowedResponse);
  return GetResponse(allowed, AEncoding);
}

void TIdTCPConnection::GetInternalResponse(const IIdTextEncoding& AEncoding) {
  CheckIOHandler();
  TIdReply& reply = LastCmdResult();
  TIdStrings lines;
  // Collect the whole reply before touching LastCmdResult, so a read that fails half-way
  // leaves the previous reply in place.
  do {
    lines.push_back(FIOHandler->ReadLnWait(INT_MAX, AEncoding));
  } while (!reply.IsEndMarker(lines.back()));
  reply.SetFormattedReply(lines);
}

std::u16string TIdTCPConnection::CheckResponse(std::u16string_view AResponse,
                                               std::u16string_view AAllowedResponse) {
  if (!AAllowedResponse.empty() && !SameTextIgnoringCase(AResponse, AAllowedResponse)) {
    RaiseExceptionForLastCmdResult();
  }
  return std::u16string(AResponse);
}

int16_t TIdTCPConnection::CheckResponse(int16_t AResponse,
                                        const std::vector<int16_t>& AAllowedResponses) {
  if (!AAllowedResponses.empty() && std::find(AAllowedResponses.begin(), AAllowedResponses.end(),
                                              AResponse) == AAllowedResponses.end()) {
    RaiseExceptionForLastCmdResult();
  }
  return AResponse;
}

void TIdTCPConnection::RaiseExceptionForLastCmdResult() {
  LastCmdResult().RaiseReplyError();
  // Only reached when a reply class breaks its promise not to return.
  throw EIdReplyError(JoinReplyText(LastCmdResult().Text()));
}

bool TIdTCPConnection::Connected() {
  return FIOHandler != nullptr && FIOHandler->Connected();
}

void TIdTCPConnection::Disconnect(bool ANotifyPeer) {
  std::exception_ptr signOffError;
  try {
    if (ANotifyPeer && Connected()) DisconnectNotifyPeer();
  } catch (...) {
    signOffError = std::current_exception();
  }
  if (FIOHandler != nullptr && FIOHandler->Opened()) {
    DoStatus(hsDisconnecting);
    FIOHandler->Close();
    DoOnDisconnected();
    DoStatus(hsDisconnected);
  }
  if (signOffError) std::rethrow_exception(signOffError);
}

void TIdTCPConnection::DisconnectNotifyPeer() {}

void TIdTCPConnection::DoOnDisconnected() {
  if (OnDisconnected) OnDisconnected();
}

void TIdTCPConnection::DoStatus(TIdStatus AStatus, const std::u16string& AText) {
  if (OnStatus) OnStatus(AStatus, AText);
}

void TIdTCPConnection::CheckForGracefulDisconnect(bool ARaiseExceptionIfDisconnected) {
  if (FIOHandler != nullptr) {
    FIOHandler->CheckForDisconnect(ARaiseExceptionIfDisconnected, false);
  } else if (ARaiseExceptionIfDisconnected) {
    throw EIdNotConnected(u"Not Connected");
  }
}

void TIdTCPConnection::WriteHeader(const TIdStrings& AHeader) {
  CheckIOHandler();
  // Collected first and sent in one write, as a write buffer would.
  std::u16string block;
  for (const std::u16string& line : AHeader) {
    size_t equals = line.find(u'=');
    if (equals == std::u16string::npos) {
      block += line;
    } else {
      block += line.substr(0, equals) + u": " + line.substr(equals + 1);
    }
    block += u"\r\n";
  }
  block += u"\r\n";
  FIOHandler->Write(block);
}

void TIdTCPConnection::WriteRFCStrings(const TIdStrings& AStrings) {
  CheckIOHandler();
  for (const std::u16string& line : AStrings)
    FIOHandler->WriteLnRFC(line);
  FIOHandler->WriteLn(u".");
}

}  // namespace quillet
