#include "net/socket_errors.h"

#include <netdb.h>

#include <cerrno>
#include <unordered_map>

#include "net/string_helpers.h"

namespace quillet {

namespace {

const std::unordered_map<int, std::u16string_view>& ErrorTexts() {
  static const std::unordered_map<int, std::u16string_view> texts = {
      {10004, u"Interrupted system call."},
      {10009, u"Bad file number."},
      {10013, u"Access denied."},
      {10014, u"Buffer fault."},
      {10022, u"Invalid argument."},
      {10024, u"Too many open files."},
      {10035, u"Operation would block."},
      {10036, u"Operation now in progress."},
      {10037, u"Operation already in progress."},
      {10038, u"Socket operation on non-socket."},
      {10039, u"Destination address required."},
      {10040, u"Message too long."},
      {10041, u"Protocol wrong type for socket."},
      {10042, u"Bad protocol option."},
      {10043, u"Protocol not supported."},
      {10044, u"Socket type not supported."},
      {10045, u"Operation not supported on socket."},
      {10046, u"Protocol family not supported."},
      {10047, u"Address family not supported by protocol family."},
      {10048, u"Address already in use."},
      {10049, u"Cannot assign requested address."},
      {10050, u"Network is down."},
      {10051, u"Network is unreachable."},
      {10052, u"Net dropped connection or reset."},
      {10053, u"Software caused connection abort."},
      {10054, u"Connection reset by peer."},
      {10055, u"No buffer space available."},
      {10056, u"Socket is already connected."},
      {10057, u"Socket is not connected."},
      {10058, u"Cannot send or receive after socket is closed."},
      {10059, u"Too many references, cannot splice."},
      {10060, u"Connection timed out."},
      {10061, u"Connection refused."},
      {10062, u"Too many levels of symbolic links."},
      {10063, u"File name too long."},
      {10064, u"Host is down."},
      {10065, u"No route to host."},
      {10066, u"Directory not empty"},
      {11001, u"Host not found."},
  };
  return texts;
}

}  // namespace

EIdSocketError EIdSocketError::CreateError(int AErrorCode) {
  return EIdSocketError(AErrorCode, SocketErrorMessage(AErrorCode));
}

std::u16string SocketErrorText(int AErrorCode) {
  const auto& texts = ErrorTexts();
  auto it = texts.find(AErrorCode);
  return it == texts.end() ? std::u16string() : std::u16string(it->second);
}

std::u16string SocketErrorMessage(int AErrorCode) {
  return u"Socket Error # " + IntToText(AErrorCode) + u"\r\n" + SocketErrorText(AErrorCode);
}

int SocketErrorFromErrno(int AErrno) {
  switch (AErrno) {
    case EINTR:
      return Id_WSAEINTR;
    case EBADF:
      return Id_WSAEBADF;
    case EACCES:
    case EPERM:
      return Id_WSAEACCES;
    case EFAULT:
      return Id_WSAEFAULT;
    case EINVAL:
      return Id_WSAEINVAL;
    case EMFILE:
    case ENFILE:
      return Id_WSAEMFILE;
    case EWOULDBLOCK:
      return Id_WSAEWOULDBLOCK;
    case EINPROGRESS:
      return Id_WSAEINPROGRESS;
    case EALREADY:
      return Id_WSAEALREADY;
    case ENOTSOCK:
      return Id_WSAENOTSOCK;
    case EDESTADDRREQ:
      return Id_WSAEDESTADDRREQ;
    case EMSGSIZE:
      return Id_WSAEMSGSIZE;
    case EPROTOTYPE:
      return Id_WSAEPROTOTYPE;
    case ENOPROTOOPT:
      return Id_WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
      return Id_WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT:
      return Id_WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP:
      return Id_WSAEOPNOTSUPP;
    case EPFNOSUPPORT:
      return Id_WSAEPFNOSUPPORT;
    case EAFNOSUPPORT:
      return Id_WSAEAFNOSUPPORT;
    case EADDRINUSE:
      return Id_WSAEADDRINUSE;
    case EADDRNOTAVAIL:
      return Id_WSAEADDRNOTAVAIL;
    case ENETDOWN:
      return Id_WSAENETDOWN;
    case ENETUNREACH:
      return Id_WSAENETUNREACH;
    case ENETRESET:
      return Id_WSAENETRESET;
    case ECONNABORTED:
      return Id_WSAECONNABORTED;
    // A send to a connection the peer has torn down fails with EPIPE where Windows
    // reports the reset itself.
    case ECONNRESET:
    case EPIPE:
      return Id_WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
      return Id_WSAENOBUFS;
    case EISCONN:
      return Id_WSAEISCONN;
    case ENOTCONN:
      return Id_WSAENOTCONN;
    case ESHUTDOWN:
      return Id_WSAESHUTDOWN;
    case ETOOMANYREFS:
      return Id_WSAETOOMANYREFS;
    case ETIMEDOUT:
      return Id_WSAETIMEDOUT;
    case ECONNREFUSED:
      return Id_WSAECONNREFUSED;
    case ELOOP:
      return Id_WSAELOOP;
    case ENAMETOOLONG:
      return Id_WSAENAMETOOLONG;
    case EHOSTDOWN:
      return Id_WSAEHOSTDOWN;
    case EHOSTUNREACH:
      return Id_WSAEHOSTUNREACH;
    case ENOTEMPTY:
      return Id_WSAENOTEMPTY;
    default:
      return AErrno;
  }
}

int SocketErrorFromResolver(int AResolverCode, int AErrno) {
  switch (AResolverCode) {
    case EAI_SYSTEM:
      return SocketErrorFromErrno(AErrno);
    case EAI_MEMORY:
      return Id_WSAENOBUFS;
    case EAI_FAMILY:
      return Id_WSAEAFNOSUPPORT;
    case EAI_SOCKTYPE:
      return Id_WSAESOCKTNOSUPPORT;
    // Unknown names, names without an IPv4 address and resolver failures (no server
    // reachable, temporary failure) all leave the host unknown to us.
    default:
      return Id_WSAHOST_NOT_FOUND;
  }
}

void RaiseSocketError(int AErrorCode) {
  if (AErrorCode == Id_WSAENOTSOCK) {
    throw EIdNotASocket(AErrorCode, SocketErrorMessage(AErrorCode));
  }
  throw EIdSocketError::CreateError(AErrorCode);
}

}  // namespace quillet
