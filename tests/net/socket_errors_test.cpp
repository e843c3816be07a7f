/*
 * Checks that system failures end up as one set of socket error numbers with fixed texts. Codes
 * from errno and from the name resolver are first mapped onto those numbers, and RaiseSocketError
 * then turns a number into an exception that carries it along with its message. The number 10038
 * has an exception class of its own, which callers can catch separately.
 */
#include "net/socket_errors.h"

#include <netdb.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace quillet::net {
namespace {

TEST(SocketErrorsTest, RaisedErrorCarriesNumberAndFixedText) {
  struct Case {
    int number;
    std::u16string message;
  };
  for (const Case& c : {
           Case{10054, u"Socket Error # 10054\r\nConnection reset by peer."},
           Case{10061, u"Socket Error # 10061\r\nConnection refused."},
           Case{10066, u"Socket Error # 10066\r\nDirectory not empty"},
           Case{11001, u"Socket Error # 11001\r\nHost not found."},
           Case{10001, u"Socket Error # 10001\r\n"},  // not in the table: empty text
       }) {
    // Handlers are tried in order, so the narrower class stands first; behind the SocketError
    // handler, a wrongly raised NotASocketError could pass for the general one.
    try {
      RaiseSocketError(c.number);
      ADD_FAILURE() << "no error for " << c.number;
    } catch (const NotASocketError&) {
      ADD_FAILURE() << "only 10038 is NotASocketError";
    } catch (const SocketError& e) {
      EXPECT_EQ(e.LastError(), c.number);
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(SocketErrorsTest, NotASocketIsItsOwnClass) {
  try {
    RaiseSocketError(kNotASocket);
    FAIL() << "no error raised";
  } catch (const NotASocketError& e) {
    EXPECT_EQ(e.LastError(), 10038);
    EXPECT_EQ(e.Message(), u"Socket Error # 10038\r\nSocket operation on non-socket.");
  }
}

TEST(SocketErrorsTest, PosixAndResolverCodesMapOntoTheNumbers) {
  // The mapping is not one to one: ECONNRESET and EPIPE both become 10054, so a broken pipe is
  // reported as a reset.
  struct Case {
    int posix;
    int number;
  } cases[] = {{ECONNRESET, 10054},   {EPIPE, 10054},     {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},
               {ECONNABORTED, 10053}, {ESHUTDOWN, 10058}, {EWOULDBLOCK, 10035},  {ENOTSOCK, 10038},
               {EHOSTUNREACH, 10065}, {EBADF, 10009}};
  for (const Case& c : cases)
    EXPECT_EQ(SocketErrorFromErrno(c.posix), c.number) << c.posix;

  // Unknown names and temporary resolver failures share 11001. Only EAI_SYSTEM looks at the second
  // argument, an errno value, and maps it like any other: ECONNREFUSED becomes 10061.
  EXPECT_EQ(SocketErrorFromResolver(EAI_NONAME, 0), 11001);
  EXPECT_EQ(SocketErrorFromResolver(EAI_AGAIN, 0), 11001);
  EXPECT_EQ(SocketErrorFromResolver(EAI_SYSTEM, ECONNREFUSED), 10061);
}

}  // namespace
}  // namespace quillet::net
