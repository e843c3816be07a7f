#include "net/explicit_tls_client.h"

#include "net/tls_io_handler.h"

namespace quillet::net {

namespace {

constexpr char16_t kTlsNegCmdFailed[] = u"Start SSL negotiation command failed.";
constexpr char16_t kTlsNotAvailable[] = u"SSL is not available on this server.";

}  // namespace

void ExplicitTlsClient::Connect() {
  if (TlsIoHandlerBase* tls = TLSIOHandler()) {
    // Explicit TLS starts in the clear and switches after the start command.
    tls->SetStartMode(use_tls_ == UseTls::kImplicit ? TlsStart::kAtConnect : TlsStart::kOnRequest);
  }
  TcpClientBase::Connect();
}

void ExplicitTlsClient::SetIOHandler(IoHandler* value) {
  TcpClientBase::SetIOHandler(value);
  if (use_tls_ != UseTls::kNone && TLSIOHandler() == nullptr) SetUseTLS(UseTls::kNone);
}

void ExplicitTlsClient::SetUseTLS(UseTls value) {
  if (Connected()) {
    throw TlsSetWhileConnectedError(u"This value can not be set while the client is connected.");
  }
  if (value != UseTls::kNone) CheckIOHandlerIsTLS();
  if (value == use_tls_) return;
  if (value == UseTls::kImplicit) {
    if (Port() == regular_prot_port_) SetPort(implicit_tls_prot_port_);
  } else if (Port() == implicit_tls_prot_port_) {
    SetPort(regular_prot_port_);
  }
  use_tls_ = value;
}

TlsIoHandlerBase* ExplicitTlsClient::TLSIOHandler() const {
  return dynamic_cast<TlsIoHandlerBase*>(io_handler_);
}

void ExplicitTlsClient::CheckIOHandlerIsTLS() const {
  if (TLSIOHandler() == nullptr) {
    throw TlsHandlerRequiredError(u"SSL IOHandler is required for this setting");
  }
}

void ExplicitTlsClient::TLSHandshake() {
  try {
    CheckIOHandlerIsTLS();
    // Bytes already buffered behind the go-ahead were sent in the clear, yet would be read
    // as if they came through TLS: someone on the path may have put them there to answer
    // our commands. Such a peer gets no handshake.
    if (!io_handler_->InputBufferIsEmpty()) {
      io_handler_->InputBuffer().Clear();
      throw TlsHandshakeFailedError(u"Data ahead of the TLS handshake");
    }
    TLSIOHandler()->StartTls();
  } catch (const Error& error) {
    // The caller learns of the failure through the handshake-failed rule, whose error
    // replaces the handler's and keeps its text as the reason.
    ProcessTLSHandShakeFailed(error.Message());
  } catch (const std::exception&) {
    ProcessTLSHandShakeFailed({});
  }
}

bool ExplicitTlsClient::AskToContinue(const TlsNegotiationFailureHandler& event,
                                      bool default_value) {
  bool continue_in_clear = default_value;
  if (event) event(*this, continue_in_clear);
  return continue_in_clear;
}

void ExplicitTlsClient::CloseAfterTLSFailure() {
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
  if (io_handler_ != nullptr && !io_handler_->Opened()) io_handler_->InputBuffer().Clear();
}

void ExplicitTlsClient::ProcessTLSNotAvail() {
  if (use_tls_ == UseTls::kExplicit && AskToContinue(on_tls_not_available, true)) return;
  CloseAfterTLSFailure();
  throw TlsNotAvailableError(kTlsNegCmdFailed);
}

void ExplicitTlsClient::ProcessTLSNegCmdFailed() {
  if (use_tls_ == UseTls::kExplicit) {
    if (AskToContinue(on_tls_neg_cmd_failed, false)) return;
    CloseAfterTLSFailure();
    throw TlsNotAvailableError(kTlsNegCmdFailed);
  }
  CloseAfterTLSFailure();
  throw TlsNotAvailableError(kTlsNotAvailable);
}

void ExplicitTlsClient::ProcessTLSHandShakeFailed(std::u16string_view reason) {
  if (use_tls_ == UseTls::kExplicit && AskToContinue(on_tls_handshake_failed, false)) return;
  CloseAfterTLSFailure();
  TlsHandshakeFailedError error(kTlsNotAvailable);
  if (!reason.empty()) error.AddContext(reason);
  throw error;
}

}  // namespace quillet::net
