#include "net/socket_bio.h"

#include <sys/socket.h>

#include <cerrno>

namespace quillet::net {

namespace {

struct SocketState {
  int handle;
  bool drained = false;  // the last read came back short
};

SocketState& StateOf(BIO* bio) {
  return *static_cast<SocketState*>(BIO_get_data(bio));
}

int HandleOf(BIO* bio) {
  return StateOf(bio).handle;
}

// A call that would block or was interrupted is to be retried: the session then asks for
// the socket, and the handler waits for it.
bool ShouldRetry(ssize_t result) {
  return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

int Write(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(HandleOf(bio), data, size_t(length), MSG_NOSIGNAL);
  if (ShouldRetry(n)) BIO_set_retry_write(bio);
  return int(n);
}

int Read(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::recv(HandleOf(bio), data, size_t(length), 0);
  StateOf(bio).drained = n < length;
  if (ShouldRetry(n)) BIO_set_retry_read(bio);
  // The library tells a peer that closed in the middle of a record by this flag.
  if (n == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  return int(n);
}

int Puts(BIO* bio, const char* text) {
  int length = 0;
  while (text[length] != '\0')
    ++length;
  return Write(bio, text, length);
}

long Control(BIO* bio, int command, long /*number*/, void* pointer) {
  switch (command) {
    case BIO_C_GET_FD:
      if (pointer != nullptr) *static_cast<int*>(pointer) = HandleOf(bio);
      return HandleOf(bio);
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
      return 1;
    default:
      return 0;
  }
}

int Create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int Destroy(BIO* bio) {
  delete static_cast<SocketState*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

const BIO_METHOD* Method() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "quillet socket");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, Write);
    BIO_meth_set_read(m, Read);
    BIO_meth_set_puts(m, Puts);
    BIO_meth_set_ctrl(m, Control);
    BIO_meth_set_create(m, Create);
    BIO_meth_set_destroy(m, Destroy);
    return m;
  }();
  return method;
}

}  // namespace

BIO* NewSocketBio(int handle) {
  const BIO_METHOD* method = Method();
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio != nullptr) BIO_set_data(bio, new SocketState{handle});
  return bio;
}

bool SocketBioDrained(BIO* bio) {
  return bio != nullptr && BIO_get_data(bio) != nullptr && StateOf(bio).drained;
}

}  // namespace quillet::net
