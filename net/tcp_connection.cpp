#include "net/tcp_connection.h"

#include <algorithm>
#include <climits>
#include <exception>

namespace quillet::net {

TcpConnection::TcpConnection() = default;

TcpConnection::~TcpConnection() {
  if (io_handler_ != nullptr) {
    try {
      io_handler_->Close();
    } catch (...) {
      // Nothing can report a failure while the connection goes away.
    }
    SetIOHandler(nullptr);
  }
}

void TcpConnection::SetIOHandler(IoHandler* value) {
  if (value == io_handler_) return;
  if (intercept_ != nullptr && value != nullptr && value->Intercept() != nullptr &&
      value->Intercept() != intercept_) {
    throw Error(u"The IOHandler already has a different Intercept assigned");
  }
  if (io_handler_ != nullptr) io_handler_->RemoveObserver(this);
  // Unhooked first, so that freeing a managed handler does not call back into us.
  std::unique_ptr<IoHandler> old_managed = std::move(managed_io_handler_);
  io_handler_ = nullptr;
  socket_ = nullptr;
  old_managed.reset();
  if (value != nullptr) {
    value->AddObserver(this);
    if (intercept_ != nullptr) value->SetIntercept(intercept_);
    socket_ = value->AsSocketHandler();
    io_handler_ = value;
  }
}

void TcpConnection::SetIOHandler(std::unique_ptr<IoHandler> value) {
  IoHandler* handler = value.get();
  if (handler != io_handler_) SetIOHandler(handler);
  if (handler != nullptr) managed_io_handler_ = std::move(value);
}

void TcpConnection::SetManagedIOHandler(bool value) {
  if (value) {
    if (managed_io_handler_ == nullptr && io_handler_ != nullptr)
      managed_io_handler_.reset(io_handler_);
  } else {
    (void)managed_io_handler_.release();
  }
}

void TcpConnection::IOHandlerDestroyed(IoHandler& handler) {
  if (&handler != io_handler_) return;
  (void)managed_io_handler_.release();  // already being destroyed
  io_handler_ = nullptr;
  socket_ = nullptr;
}

void TcpConnection::CreateIOHandler(const IoHandlerClass& base_type) {
  if (Connected()) throw Error(u"Cannot change a connected IOHandler.");
  SetIOHandler(base_type ? base_type() : IoHandler::MakeDefaultIOHandler());
}

void TcpConnection::SetIntercept(ConnectionIntercept* value) {
  intercept_ = value;
  if (io_handler_ != nullptr) io_handler_->SetIntercept(value);
}

ReplyClass TcpConnection::GetReplyClass() const {
  return &MakeReply<RfcReply>;
}

void TcpConnection::EnsureReplies() {
  if (last_cmd_result_ != nullptr) return;
  reply_class_ = GetReplyClass();
  greeting_ = reply_class_(nullptr, nullptr);
  last_cmd_result_ = reply_class_(nullptr, nullptr);
}

Reply& TcpConnection::Greeting() {
  EnsureReplies();
  return *greeting_;
}

Reply& TcpConnection::LastCmdResult() {
  EnsureReplies();
  return *last_cmd_result_;
}

void TcpConnection::CheckIOHandler() const {
  if (io_handler_ == nullptr) throw NotConnectedError(u"Not Connected");
}

void TcpConnection::PrepareCmd(std::u16string& /*cmd*/) {}

std::u16string TcpConnection::SendCmd(std::u16string out, std::u16string_view response,
                                      const TextEncodingPtr& encoding) {
  CheckIOHandler();
  PrepareCmd(out);
  io_handler_->WriteLn(out, encoding);
  return GetResponse(response, encoding);
}

int16_t TcpConnection::SendCmd(std::u16string out, const std::vector<int16_t>& response,
                               const TextEncodingPtr& encoding) {
  CheckIOHandler();
  PrepareCmd(out);
  io_handler_->WriteLn(out, encoding);
  return GetResponse(response, encoding);
}

int16_t TcpConnection::SendCmd(std::u16string out, int16_t response,
                               const TextEncodingPtr& encoding) {
  std::vector<int16_t> allowed;
  if (response >= 0) allowed.push_back(response);
  return SendCmd(std::move(out), allowed, encoding);
}

std::u16string TcpConnection::GetResponse(std::u16string_view allowed_response,
                                          const TextEncodingPtr& encoding) {
  GetInternalResponse(encoding);
  return CheckResponse(LastCmdResult().Code(), allowed_response);
}

int16_t TcpConnection::GetResponse(const std::vector<int16_t>& allowed_responses,
                                   const TextEncodingPtr& encoding) {
  GetInternalResponse(encoding);
  return CheckResponse(int16_t(LastCmdResult().NumericCode()), allowed_responses);
}

int16_t TcpConnection::GetResponse(int16_t allowed_response, const TextEncodingPtr& encoding) {
  std::vector<int16_t> allowed;
  if (allowed_response >= 0) allowed.push_back(allowed_response);
  return GetResponse(allowed, encoding);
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
  if (!allowed_response.empty() && !SameTextIgnoringCase(response, allowed_response)) {
    RaiseExceptionForLastCmdResult();
  }
  return std::u16string(response);
}

int16_t TcpConnection::CheckResponse(int16_t response,
                                     const std::vector<int16_t>& allowed_responses) {
  if (!allowed_responses.empty() && std::find(allowed_responses.begin(), allowed_responses.end(),
                                              response) == allowed_responses.end()) {
    RaiseExceptionForLastCmdResult();
  }
  return response;
}

void TcpConnection::RaiseExceptionForLastCmdResult() {
  LastCmdResult().RaiseReplyError();
  // Only reached when a reply class breaks its promise not to return.
  throw ReplyError(JoinReplyText(LastCmdResult().Text()));
}

bool TcpConnection::Connected() {
  return io_handler_ != nullptr && io_handler_->Connected();
}

void TcpConnection::Disconnect(bool notify_peer) {
  std::exception_ptr sign_off_error;
  try {
    if (notify_peer && Connected()) DisconnectNotifyPeer();
  } catch (...) {
    sign_off_error = std::current_exception();
  }
  if (io_handler_ != nullptr && io_handler_->Opened()) {
    DoStatus(Status::kDisconnecting);
    io_handler_->Close();
    DoOnDisconnected();
    DoStatus(Status::kDisconnected);
  }
  if (sign_off_error) std::rethrow_exception(sign_off_error);
}

void TcpConnection::DisconnectNotifyPeer() {}

void TcpConnection::DoOnDisconnected() {
  if (on_disconnected) on_disconnected();
}

void TcpConnection::DoStatus(Status status, const std::u16string& text) {
  if (on_status) on_status(status, text);
}

void TcpConnection::CheckForGracefulDisconnect(bool raise_exception_if_disconnected) {
  if (io_handler_ != nullptr) {
    io_handler_->CheckForDisconnect(raise_exception_if_disconnected, false);
  } else if (raise_exception_if_disconnected) {
    throw NotConnectedError(u"Not Connected");
  }
}

void TcpConnection::WriteHeader(const StringList& header) {
  CheckIOHandler();
  // Collected first and sent in one write, as a write buffer would.
  std::u16string block;
  for (const std::u16string& line : header) {
    size_t equals = line.find(u'=');
    if (equals == std::u16string::npos) {
      block += line;
    } else {
      block += line.substr(0, equals) + u": " + line.substr(equals + 1);
    }
    block += u"\r\n";
  }
  block += u"\r\n";
  io_handler_->Write(block);
}

void TcpConnection::WriteRFCStrings(const StringList& strings) {
  CheckIOHandler();
  for (const std::u16string& line : strings)
    io_handler_->WriteLnRFC(line);
  io_handler_->WriteLn(u".");
}

}  // namespace quillet::net
