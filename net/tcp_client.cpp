#include "net/tcp_client.h"

namespace quillet {

void TIdTCPClientCustom::Connect() {
  if (Connected()) throw EIdAlreadyConnected(u"Already connected.");
  if (FHost.empty()) throw EIdHostRequired(u"");
  if (FPort == 0) throw EIdPortRequired(u"");
  if (FIOHandler == nullptr) CreateIOHandler();
  try {
    CopySettingsTo(*FIOHandler);
    FIOHandler->Open();
    if (FIntercept != nullptr) FIntercept->Connect();
    DoOnConnected();
  } catch (...) {
    try {
      FIOHandler->Close();
    } catch (...) {
      // The connect error is the one the caller needs to see.
    }
    // A handler made for this attempt goes with it, so the next Connect starts afresh.
    if (ManagedIOHandler()) TIdTCPConnection::SetIOHandler(nullptr);
    throw;
  }
}

void TIdTCPClientCustom::Connect(const std::u16string& AHost) {
  SetHost(AHost);
  Connect();
}

void TIdTCPClientCustom::Connect(const std::u16string& AHost, uint16_t APort) {
  SetHost(AHost);
  SetPort(APort);
  Connect();
}

void TIdTCPClientCustom::SetIOHandler(TIdIOHandler* AValue) {
  TIdTCPConnection::SetIOHandler(AValue);
  if (FIOHandler != nullptr) CopySettingsTo(*FIOHandler);
}

void TIdTCPClientCustom::SetHost(const std::u16string& AValue) {
  FHost = AValue;
  if (FIOHandler != nullptr) FIOHandler->SetHost(AValue);
}

void TIdTCPClientCustom::SetPort(uint16_t AValue) {
  FPort = AValue;
  if (FIOHandler != nullptr) FIOHandler->SetPort(AValue);
}

void TIdTCPClientCustom::SetConnectTimeout(int AValue) {
  FConnectTimeout = AValue;
  if (FIOHandler != nullptr) FIOHandler->SetConnectTimeout(AValue);
}

void TIdTCPClientCustom::SetReadTimeout(int AValue) {
  FReadTimeout = AValue;
  if (FIOHandler != nullptr) FIOHandler->SetReadTimeout(AValue);
}

void TIdTCPClientCustom::DoOnConnected() {
  if (OnConnected) OnConnected();
}

void TIdTCPClientCustom::CopySettingsTo(TIdIOHandler& AHandler) {
  AHandler.SetPort(FPort);
  AHandler.SetHost(FHost);
  AHandler.SetConnectTimeout(FConnectTimeout);
  AHandler.SetReadTimeout(FReadTimeout);
  TIdIOHandlerSocket* socket = AHandler.AsSocketHandler();
  if (socket == nullptr) return;
  socket->SetBoundIP(FBoundIP);
  socket->SetBoundPort(FBoundPort);
  socket->SetBoundPortMin(FBoundPortMin);
  socket->SetBoundPortMax(FBoundPortMax);
  socket->SetIPVersion(FIPVersion);
  socket->SetReuseSocket(FReuseSocket);
  socket->SetUseNagle(FUseNagle);
  // Hooks set on the handler itself stay unless the client has its own.
  if (OnBeforeBind) socket->OnBeforeBind = OnBeforeBind;
  if (OnSocketAllocated) socket->OnSocketAllocated = OnSocketAllocated;
  if (OnAfterBind) socket->OnAfterBind = OnAfterBind;
}

}  // namespace quillet
