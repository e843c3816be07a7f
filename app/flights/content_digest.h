// SHA-256 of a flight's bytes, which tells two copies of one flight apart from two flights.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quillet::app {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);
  // The digest of everything given, in lower-case hex; the object is spent then.
  std::string HexDigest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace quillet::app
