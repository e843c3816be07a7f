/*
 * Turns errno values and resolver results into one set of socket error codes and raises such codes
 * as exceptions with a readable message. A system value goes through SocketErrorFromErrno or
 * SocketErrorFromResolver first, and the result can then be given to RaiseSocketError, which takes
 * its wording from the text table. That table is keyed by Windows Sockets numbers, so an
 * untranslated errno finds no text there.
 */
#include "net/socket_errors.h"

#include <netdb.h>

#include <cerrno>
#include <unordered_map>

#include "net/string_helpers.h"

namespace quillet::net {

namespace {

// Built once, on the first call, and shared afterwards; C++ lets just one thread run that
// initialisation. The views point at string literals, which outlive the table, so an entry must
// not be made from a temporary string.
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

SocketError SocketError::CreateError(int error_code) {
  return SocketError(error_code, SocketErrorMessage(error_code));
}

// A code missing from the table gives an empty text rather than an exception, so a message can be
// built for any number.
std::u16string SocketErrorText(int error_code) {
  const auto& texts = ErrorTexts();
  auto it = texts.find(error_code);
  return it == texts.end() ? std::u16string() : std::u16string(it->second);
}

// Code 10061 gives "Socket Error # 10061", a line break and "Connection refused." A code without a
// text keeps its number and ends after the line break.
std::u16string SocketErrorMessage(int error_code) {
  return u"Socket Error # " + IntToText(error_code) + u"\r\n" + SocketErrorText(error_code);
}

int SocketErrorFromErrno(int error_number) {
  switch (error_number) {
    case EINTR:
      return kInterrupted;
    case EBADF:
      return kBadFileDescriptor;
    case EACCES:
    case EPERM:
      return kAccessDenied;
    case EFAULT:
      return kBadAddress;
    case EINVAL:
      return kInvalidArgument;
    // The limit of the process and that of the whole system become one code, so a caller cannot
    // tell them apart afterwards.
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    // On Linux EAGAIN has the same value as EWOULDBLOCK and lands here too; a separate case for it
    // would not compile.
    case EWOULDBLOCK:
      return kWouldBlock;
    case EINPROGRESS:
      return kInProgress;
    case EALREADY:
      return kAlreadyInProgress;
    case ENOTSOCK:
      return kNotASocket;
    case EDESTADDRREQ:
      return kDestinationAddressRequired;
    case EMSGSIZE:
      return kMessageTooLong;
    case EPROTOTYPE:
      return kWrongProtocolType;
    case ENOPROTOOPT:
      return kBadProtocolOption;
    case EPROTONOSUPPORT:
      return kProtocolNotSupported;
    case ESOCKTNOSUPPORT:
      return kSocketTypeNotSupported;
    case EOPNOTSUPP:
      return kOperationNotSupported;
    case EPFNOSUPPORT:
      return kProtocolFamilyNotSupported;
    case EAFNOSUPPORT:
      return kAddressFamilyNotSupported;
    case EADDRINUSE:
      return kAddressInUse;
    case EADDRNOTAVAIL:
      return kAddressNotAvailable;
    case ENETDOWN:
      return kNetworkDown;
    case ENETUNREACH:
      return kNetworkUnreachable;
    case ENETRESET:
      return kNetworkReset;
    case ECONNABORTED:
      return kConnectionAborted;
    // A send to a connection the peer has torn down fails with EPIPE where Windows
    // reports the reset itself.
    case ECONNRESET:
    case EPIPE:
      return kConnectionReset;
    case ENOBUFS:
    case ENOMEM:
      return kNoBufferSpace;
    case EISCONN:
      return kAlreadyConnected;
    case ENOTCONN:
      return kNotConnected;
    case ESHUTDOWN:
      return kSocketShutDown;
    case ETOOMANYREFS:
      return kTooManyReferences;
    case ETIMEDOUT:
      return kTimedOut;
    case ECONNREFUSED:
      return kConnectionRefused;
    case ELOOP:
      return kTooManySymbolicLinks;
    case ENAMETOOLONG:
      return kNameTooLong;
    case EHOSTDOWN:
      return kHostDown;
    case EHOSTUNREACH:
      return kHostUnreachable;
    case ENOTEMPTY:
      return kDirectoryNotEmpty;
    default:
      // Values without a case pass through unchanged, so the number still reaches the message. On
      // Linux ENOTDIR stays 20, which has no entry in the text table, and the message shows the
      // number alone.
      return error_number;
  }
}

// error_number is used only for EAI_SYSTEM, where the resolver leaves the cause in errno; a caller
// has to save errno before another call can change it.
int SocketErrorFromResolver(int resolver_code, int error_number) {
  switch (resolver_code) {
    case EAI_SYSTEM:
      return SocketErrorFromErrno(error_number);
    case EAI_MEMORY:
      return kNoBufferSpace;
    case EAI_FAMILY:
      return kAddressFamilyNotSupported;
    case EAI_SOCKTYPE:
      return kSocketTypeNotSupported;
    // Unknown names, names without an IPv4 address and resolver failures (no server
    // reachable, temporary failure) all leave the host unknown to us.
    default:
      return kHostNotFound;
  }
}

// Both paths throw, so control does not come back to the caller. A handle that is not a socket
// gets its own exception type, which lets a handler pick out that case by type instead of
// comparing codes.
void RaiseSocketError(int error_code) {
  if (error_code == kNotASocket) {
    throw NotASocketError(error_code, SocketErrorMessage(error_code));
  }
  throw SocketError::CreateError(error_code);
}

}  // namespace quillet::net
