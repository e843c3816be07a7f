#include "net/explicit_tls_client.h"

#include "net/ssl_io_handler.h"

namespace quillet {

namespace {

constexpr char16_t kTLSNegCmdFailed[] = u"Start SSL negotiation command failed.";
constexpr char16_t kTLSNotAvailable[] = u"SSL is not available on this server.";

}  // namespace

void TIdExplicitTLSClient::Connect() {
  if (TIdSSLIOHandlerSocketBase* tls = TLSIOHandler()) {
    // Explicit TLS starts in the clear and switches after the start command.
    tls->SetPassThrough(FUseTLS != utUseImplicitTLS);
  }
  TIdTCPClientCustom::Connect();
}

void TIdExplicitTLSClient::SetIOHandler(TIdIOHandler* AValue) {
  TIdTCPClientCustom::SetIOHandler(AValue);
  if (FUseTLS != utNoTLSSupport && TLSIOHandler() == nullptr) SetUseTLS(utNoTLSSupport);
}

void TIdExplicitTLSClient::SetUseTLS(TIdUseTLS AValue) {
  if (Connected()) {
    throw EIdTLSClientCanNotSetWhileConnected(
        u"This value can not be set while the client is connected.");
  }
  if (AValue != utNoTLSSupport) CheckIOHandlerIsTLS();
  if (AValue == FUseTLS) return;
  if (AValue == utUseImplicitTLS) {
    if (Port() == FRegularProtPort) SetPort(FImplicitTLSProtPort);
  } else if (Port() == FImplicitTLSProtPort) {
    SetPort(FRegularProtPort);
  }
  FUseTLS = AValue;
}

TIdSSLIOHandlerSocketBase* TIdExplicitTLSClient::TLSIOHandler() const {
  return dynamic_cast<TIdSSLIOHandlerSocketBase*>(FIOHandler);
}

void TIdExplicitTLSClient::CheckIOHandlerIsTLS() const {
  if (TLSIOHandler() == nullptr) {
    throw EIdTLSClientSSLIOHandlerRequred(u"SSL IOHandler is required for this setting");
  }
}

void TIdExplicitTLSClient::TLSHandshake() {
  try {
    CheckIOHandlerIsTLS();
    // Bytes already buffered behind the go-ahead were sent in the clear, yet would be read
    // as if they came through TLS: someone on the path may have put them there to answer
    // our commands. Such a peer gets no handshake.
    if (!FIOHandler->InputBufferIsEmpty()) {
      FIOHandler->InputBuffer().Clear();
      throw EIdTLSClientTLSHandShakeFailed(u"Data ahead of the TLS handshake");
    }
    TLSIOHandler()->SetPassThrough(false);
  } catch (const std::exception&) {
    // The caller learns of the failure through the handshake-failed rule, whose error
    // replaces the handler's.
    ProcessTLSHandShakeFailed();
  }
}

bool TIdExplicitTLSClient::AskToContinue(const TIdOnTLSNegotiationFailure& AEvent, bool ADefault) {
  bool continueInClear = ADefault;
  if (AEvent) AEvent(*this, continueInClear);
  return continueInClear;
}

void TIdExplicitTLSClient::CloseAfterTLSFailure() {
  if (Connected()) {
    try {
      Disconnect(true);
    } catch (const std::exception&) {
      // A sign-off that fails on a half-negotiated connection must not hide why TLS
      // failed; the connection is closed either way.
    }
  }
  // What is left of a broken TLS stream means nothing, and kept input would make the
  // closed client count as connected, so that the next Connect would be refused.
  if (FIOHandler != nullptr && !FIOHandler->Opened()) FIOHandler->InputBuffer().Clear();
}

void TIdExplicitTLSClient::ProcessTLSNotAvail() {
  if (FUseTLS == utUseExplicitTLS && AskToContinue(OnTLSNotAvailable, true)) return;
  CloseAfterTLSFailure();
  throw EIdTLSClientTLSNotAvailable(kTLSNegCmdFailed);
}

void TIdExplicitTLSClient::ProcessTLSNegCmdFailed() {
  if (FUseTLS == utUseExplicitTLS) {
    if (AskToContinue(OnTLSNegCmdFailed, false)) return;
    CloseAfterTLSFailure();
    throw EIdTLSClientTLSNotAvailable(kTLSNegCmdFailed);
  }
  CloseAfterTLSFailure();
  throw EIdTLSClientTLSNotAvailable(kTLSNotAvailable);
}

void TIdExplicitTLSClient::ProcessTLSHandShakeFailed() {
  if (FUseTLS == utUseExplicitTLS && AskToContinue(OnTLSHandShakeFailed, false)) return;
  CloseAfterTLSFailure();
  throw EIdTLSClientTLSHandShakeFailed(kTLSNotAvailable);
}

}  // namespace quillet
