// Replaces the process's name lookup for the life of a test scope: names map to the listed
// addresses, and every name asked for is recorded. An unlisted name is not found (11001).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "net/host_addresses.h"
#include "net/socket_errors.h"

namespace quillet::test {

class ScopedNameResolver {
 public:
  using Table = std::map<std::u16string, std::vector<net::HostAddress>>;

  explicit ScopedNameResolver(Table table) : table_(std::move(table)) {
    net::SetNameResolver([this](const std::u16string& name, uint16_t /*port*/) {
      asked_.push_back(name);
      auto found = table_.find(name);
      if (found == table_.end()) net::RaiseSocketError(net::kHostNotFound);
      return found->second;
    });
  }
  ~ScopedNameResolver() { net::SetNameResolver(nullptr); }
  ScopedNameResolver(const ScopedNameResolver&) = delete;
  ScopedNameResolver& operator=(const ScopedNameResolver&) = delete;

  // The names looked up so far, in order.
  const std::vector<std::u16string>& Asked() const { return asked_; }

 private:
  Table table_;
  std::vector<std::u16string> asked_;
};

}  // namespace quillet::test
