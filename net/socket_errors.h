// Socket errors: the numbered errors every socket failure is reported under, their fixed
// texts, and the mapping of POSIX errno and resolver codes onto those numbers. The numbers
// are the ones users and logs know from the Windows socket layer.
#pragma once

#include <string>

#include "net/exceptions.h"

namespace quillet {

inline constexpr int Id_WSAEINTR = 10004;
inline constexpr int Id_WSAEBADF = 10009;
inline constexpr int Id_WSAEACCES = 10013;
inline constexpr int Id_WSAEFAULT = 10014;
inline constexpr int Id_WSAEINVAL = 10022;
inline constexpr int Id_WSAEMFILE = 10024;
inline constexpr int Id_WSAEWOULDBLOCK = 10035;
inline constexpr int Id_WSAEINPROGRESS = 10036;
inline constexpr int Id_WSAEALREADY = 10037;
inline constexpr int Id_WSAENOTSOCK = 10038;
inline constexpr int Id_WSAEDESTADDRREQ = 10039;
inline constexpr int Id_WSAEMSGSIZE = 10040;
inline constexpr int Id_WSAEPROTOTYPE = 10041;
inline constexpr int Id_WSAENOPROTOOPT = 10042;
inline constexpr int Id_WSAEPROTONOSUPPORT = 10043;
inline constexpr int Id_WSAESOCKTNOSUPPORT = 10044;
inline constexpr int Id_WSAEOPNOTSUPP = 10045;
inline constexpr int Id_WSAEPFNOSUPPORT = 10046;
inline constexpr int Id_WSAEAFNOSUPPORT = 10047;
inline constexpr int Id_WSAEADDRINUSE = 10048;
inline constexpr int Id_WSAEADDRNOTAVAIL = 10049;
inline constexpr int Id_WSAENETDOWN = 10050;
inline constexpr int Id_WSAENETUNREACH = 10051;
inline constexpr int Id_WSAENETRESET = 10052;
inline constexpr int Id_WSAECONNABORTED = 10053;
inline constexpr int Id_WSAECONNRESET = 10054;
inline constexpr int Id_WSAENOBUFS = 10055;
inline constexpr int Id_WSAEISCONN = 10056;
inline constexpr int Id_WSAENOTCONN = 10057;
inline constexpr int Id_WSAESHUTDOWN = 10058;
inline constexpr int Id_WSAETOOMANYREFS = 10059;
inline constexpr int Id_WSAETIMEDOUT = 10060;
inline constexpr int Id_WSAECONNREFUSED = 10061;
inline constexpr int Id_WSAELOOP = 10062;
inline constexpr int Id_WSAENAMETOOLONG = 10063;
inline constexpr int Id_WSAEHOSTDOWN = 10064;
inline constexpr int Id_WSAEHOSTUNREACH = 10065;
inline constexpr int Id_WSAENOTEMPTY = 10066;
inline constexpr int Id_WSAHOST_NOT_FOUND = 11001;

// A failed socket call. The message is "Socket Error # <number>\r\n<text>".
class EIdSocketError : public EIdException {
 public:
  EIdSocketError(int AErrorCode, std::u16string AMessage)
      : EIdException(std::move(AMessage)), FLastError(AErrorCode) {}
  // The error with the standard message for its number.
  static EIdSocketError CreateError(int AErrorCode);
  int LastError() const noexcept { return FLastError; }

 private:
  int FLastError;
};

// Error 10038: the handle is not a socket.
class EIdNotASocket : public EIdSocketError {
 public:
  using EIdSocketError::EIdSocketError;
};

// The fixed text for a socket error number; empty for a number outside the table.
std::u16string SocketErrorText(int AErrorCode);
// "Socket Error # %d\r\n%s" for the number.
std::u16string SocketErrorMessage(int AErrorCode);

// The socket error number for a POSIX errno value. An errno with no counterpart is passed
// on as it is (its message then has an empty text).
int SocketErrorFromErrno(int AErrno);
// The socket error number for a getaddrinfo() result (EAI_SYSTEM uses AErrno).
int SocketErrorFromResolver(int AResolverCode, int AErrno);

// Raises EIdNotASocket for 10038 and EIdSocketError for any other number.
[[noreturn]] void RaiseSocketError(int AErrorCode);

}  // namespace quillet
