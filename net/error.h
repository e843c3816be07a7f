// The root of every error raised by the connection, POP3 and message layers.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace quillet::net {

// Carries its message as UTF-16 (the form the activity log shows) and as UTF-8 for what().
class Error : public std::exception {
 public:
  explicit Error(std::u16string message);
  const std::u16string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::u16string message_;
  std::string what_;
};

// Declares an error class with a fixed base; its message is given where it is raised.
#define QUILLET_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {                                          \
   public:                                                            \
    template <class... Args>                                          \
    explicit Name(Args&&... args) : Base(std::forward<Args>(args)...) {} \
  }

}  // namespace quillet::net
