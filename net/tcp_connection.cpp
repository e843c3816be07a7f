#include "net/tcp_connection.h"

#include <climits>

#include "net/socket_io_handler.h"
#include "net/use_tls.h"

namespace quillet::net {

TcpConnection::TcpConnection(ReplyClass reply_class)
    : last_cmd_result_(reply_class()) {}

TcpConnection::~TcpConnection() {
  if (io_handler_ != nullptr) {
    try {
      // Closing the handler directly, not through Disconnect, means no status or disconnect
      // callbacks run during destruction.
      io_handler_->Close();
    } catch (...) {
      // Nothing can report a failure while the connection goes away.
    }
    // Stops observing the handler and frees it if managed; a handler owned elsewhere lives on,
    // closed. In a destructor this call runs this class's version, not a derived override.
    SetIOHandler(nullptr);
  }
}

void TcpConnection::SetIOHandler(IoHandler* value) {
  if (value == io_handler_) return;
  if (io_handler_ != nullptr) io_handler_->RemoveObserver(this);
  // Unhooked first, so that freeing the own handler does not call back into us.
  std::unique_ptr<SocketIoHandler> old_own = std::move(own_handler_);
  io_handler_ = nullptr;
  old_own.reset();
  if (value != nullptr) {
    value->AddObserver(this);
    io_handler_ = value;
    CopySettingsTo(*value);
  }
}

void TcpConnection::IOHandlerDestroyed(IoHandler& handler) {
  if (&handler != io_handler_) return;
  (void)own_handler_.release();  // already being destroyed
  io_handler_ = nullptr;
}

SocketIoHandler* TcpConnection::Socket() const {
  return dynamic_cast<SocketIoHandler*>(io_handler_);
}

void TcpConnection::SetTls(TlsLayer* value) {
  tls_ = value;
  if (SocketIoHandler* socket = Socket()) socket->SetTls(value);
}

void TcpConnection::StartTls() {
  SocketIoHandler* socket = Socket();
  if (tls_ == nullptr || socket == nullptr) {
    throw TlsHandlerRequiredError(u"SSL IOHandler is required for this setting");
  }
  socket->StartTls();
}

void TcpConnection::SetHost(const std::u16string& value) {
  host_ = value;
  if (io_handler_ != nullptr) io_handler_->SetHost(value);
}

void TcpConnection::SetPort(uint16_t value) {
  port_ = value;
  if (io_handler_ != nullptr) io_handler_->SetPort(value);
}

void TcpConnection::SetConnectTimeout(int value) {
  connect_timeout_ = value;
  if (io_handler_ != nullptr) io_handler_->SetConnectTimeout(value);
}

void TcpConnection::SetReadTimeout(int value) {
  read_timeout_ = value;
  if (io_handler_ != nullptr) io_handler_->SetReadTimeout(value);
}

void TcpConnection::SetTransferFloor(const net::TransferFloor& value) {
  transfer_floor_ = value;
  if (io_handler_ != nullptr) io_handler_->SetTransferFloor(value);
}

void TcpConnection::CopySettingsTo(IoHandler& handler) {
  handler.SetPort(port_);
  handler.SetHost(host_);
  handler.SetConnectTimeout(connect_timeout_);
  handler.SetReadTimeout(read_timeout_);
  handler.SetTransferFloor(transfer_floor_);
  if (SocketIoHandler* socket = dynamic_cast<SocketIoHandler*>(&handler)) socket->SetTls(tls_);
}

void TcpConnection::Connect() {
  if (Connected()) throw AlreadyConnectedError(u"Already connected.");
  if (host_.empty()) throw HostRequiredError(u"");
  if (port_ == 0) throw PortRequiredError(u"");
  if (io_handler_ == nullptr) {
    auto own = std::make_unique<SocketIoHandler>();
    SetIOHandler(own.get());
    own_handler_ = std::move(own);
  }
  try {
    CopySettingsTo(*io_handler_);
    io_handler_->Open();
  } catch (...) {
    try {
      io_handler_->Close();
    } catch (...) {
      // The connect error is the one the caller needs to see.
    }
    // A handler made for this attempt goes with it, so the next Connect starts afresh.
    if (own_handler_ != nullptr) SetIOHandler(nullptr);
    throw;
  }
}

bool TcpConnection::Connected() {
  return io_handler_ != nullptr && io_handler_->Connected();
}

void TcpConnection::Close() {
  if (io_handler_ != nullptr && io_handler_->Opened()) io_handler_->Close();
}

void TcpConnection::CheckIOHandler() const {
  if (io_handler_ == nullptr) throw NotConnectedError(u"Not Connected");
}

void TcpConnection::WriteLn(std::u16string_view out, const TextEncodingPtr& encoding) {
  CheckIOHandler();
  io_handler_->WriteLn(out, encoding);
}

std::u16string TcpConnection::GetResponse(std::u16string_view allowed_response,
                                          const TextEncodingPtr& encoding) {
  GetInternalResponse(encoding);
  // This form compares the reply code as text, the vector form as a number.
  return CheckResponse(LastCmdResult().Code(), allowed_response);
}

void TcpConnection::GetInternalResponse(const TextEncodingPtr& encoding) {
  CheckIOHandler();
  Reply& reply = LastCmdResult();
  StringList lines;
  int64_t bytes = 0;
  // Collect the whole reply before touching LastCmdResult, so a read that fails half-way
  // leaves the previous reply in place.
  do {
    lines.push_back(io_handler_->ReadLnWait(INT_MAX, encoding));
    bytes += int64_t(lines.back().size());
    if (int(lines.size()) > kMaxReplyLines || bytes > kMaxReplyBytes) {
      // The rest is no reply of any command; kept, it would make the connection look alive
      // once it is closed.
      io_handler_->InputBuffer().Clear();
      throw ReplyTooLongError(u"The server's reply goes on beyond " + IntToText(kMaxReplyLines) +
                              u" lines or " + IntToText(kMaxReplyBytes / 1024) + u" KB.");
    }
  } while (!reply.IsEndMarker(lines.back()));
  reply.SetFormattedReply(lines);
}

std::u16string TcpConnection::CheckResponse(std::u16string_view response,
                                            std::u16string_view allowed_response) {
  // An empty allowed_response accepts every reply; otherwise the match ignores case.
  if (!allowed_response.empty() && !SameTextIgnoringCase(response, allowed_response)) {
    RaiseExceptionForLastCmdResult();
  }
  return std::u16string(response);
}

void TcpConnection::RaiseExceptionForLastCmdResult() {
  LastCmdResult().RaiseReplyError();
  // Only reached when a reply class breaks its promise not to return.
  throw ReplyError(JoinReplyText(LastCmdResult().Text()));
}

}  // namespace quillet::net
