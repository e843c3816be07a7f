// The root of every error raised by the connection, POP3 and message layers.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace quillet::net {

// What an error says about the session it came from, so that callers can switch on it
// instead of testing for classes.
enum class ErrorKind {
  // The connection is gone or was never made, or where it stands in the reply stream is
  // no longer known: sockets, TLS, time-outs, a connection closed by either side.
  kTransport,
  // The server answered a command with an error reply.
  kReply,
  // Anything else: message data that could not be read, decoded, converted or saved, and a
  // call the code made wrongly. The connection stays where it was.
  kContent,
};

// Carries its message as UTF-16 (the form the activity log shows) and as UTF-8 for what().
class Error : public std::exception {
 public:
  explicit Error(std::u16string message);
  const std::u16string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return what_.c_str(); }
  // Adds a line that says where the error happened (the server's name and port, say), after
  // a full stop that ends the text before it; the error's own text stays first, so that
  // what matched it before still matches.
  void AddContext(std::u16string_view context);
  // Fixed per class: a class has its base's kind unless its declaration names another.
  virtual ErrorKind Kind() const noexcept { return ErrorKind::kContent; }

 private:
  std::u16string message_;
  std::string what_;
};

// Declares an error class with a fixed base; its message is given where it is raised. An
// optional third argument, an ErrorKind, replaces the kind the class would have from Base.
#define QUILLET_DECLARE_EXCEPTION(Name, Base, ...)                                               \
  class Name : public Base {                                                                     \
   public:                                                                                       \
    template <class... Args>                                                                     \
    explicit Name(Args&&... args) : Base(std::forward<Args>(args)...) {}                         \
    __VA_OPT__(::quillet::net::ErrorKind Kind() const noexcept override { return __VA_ARGS__; }) \
  }

}  // namespace quillet::net
