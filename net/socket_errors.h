// Socket errors: the numbered errors every socket failure is reported under, their fixed
// texts, and the mapping of POSIX errno and resolver codes onto those numbers. The numbers
// are the ones users and logs know from the Windows socket layer.
#pragma once

#include <string>

#include "net/error.h"

namespace quillet::net {

inline constexpr int kInterrupted = 10004;
inline constexpr int kBadFileDescriptor = 10009;
inline constexpr int kAccessDenied = 10013;
inline constexpr int kBadAddress = 10014;
inline constexpr int kInvalidArgument = 10022;
inline constexpr int kTooManyOpenFiles = 10024;
inline constexpr int kWouldBlock = 10035;
inline constexpr int kInProgress = 10036;
inline constexpr int kAlreadyInProgress = 10037;
inline constexpr int kNotASocket = 10038;
inline constexpr int kDestinationAddressRequired = 10039;
inline constexpr int kMessageTooLong = 10040;
inline constexpr int kWrongProtocolType = 10041;
inline constexpr int kBadProtocolOption = 10042;
inline constexpr int kProtocolNotSupported = 10043;
inline constexpr int kSocketTypeNotSupported = 10044;
inline constexpr int kOperationNotSupported = 10045;
inline constexpr int kProtocolFamilyNotSupported = 10046;
inline constexpr int kAddressFamilyNotSupported = 10047;
inline constexpr int kAddressInUse = 10048;
inline constexpr int kAddressNotAvailable = 10049;
inline constexpr int kNetworkDown = 10050;
inline constexpr int kNetworkUnreachable = 10051;
inline constexpr int kNetworkReset = 10052;
inline constexpr int kConnectionAborted = 10053;
inline constexpr int kConnectionReset = 10054;
inline constexpr int kNoBufferSpace = 10055;
inline constexpr int kAlreadyConnected = 10056;
inline constexpr int kNotConnected = 10057;
inline constexpr int kSocketShutDown = 10058;
inline constexpr int kTooManyReferences = 10059;
inline constexpr int kTimedOut = 10060;
inline constexpr int kConnectionRefused = 10061;
inline constexpr int kTooManySymbolicLinks = 10062;
inline constexpr int kNameTooLong = 10063;
inline constexpr int kHostDown = 10064;
inline constexpr int kHostUnreachable = 10065;
inline constexpr int kDirectoryNotEmpty = 10066;
inline constexpr int kHostNotFound = 11001;

// A failed socket call. The message is "Socket Error # <number>\r\n<text>".
class SocketError : public Error {
 public:
  SocketError(int error_code, std::u16string message)
      : Error(std::move(message)), last_error_(error_code) {}
  // The error with the standard message for its number.
  static SocketError CreateError(int error_code);
  int LastError() const noexcept { return last_error_; }
  ErrorKind Kind() const noexcept override { return ErrorKind::kTransport; }

 private:
  int last_error_;
};

// Error 10038: the handle is not a socket.
class NotASocketError : public SocketError {
 public:
  using SocketError::SocketError;
};

// The fixed text for a socket error number; empty for a number outside the table.
std::u16string SocketErrorText(int error_code);
// "Socket Error # %d\r\n%s" for the number.
std::u16string SocketErrorMessage(int error_code);

// The socket error number for a POSIX errno value. An errno with no counterpart is passed
// on as it is (its message then has an empty text).
int SocketErrorFromErrno(int error_number);
// The socket error number for a getaddrinfo() result (EAI_SYSTEM uses error_number).
int SocketErrorFromResolver(int resolver_code, int error_number);

// Raises NotASocketError for 10038 and SocketError for any other number.
[[noreturn]] void RaiseSocketError(int error_code);

}  // namespace quillet::net
