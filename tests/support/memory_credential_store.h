// An in-memory credential store for the settings and window tests, which can be told to
// fail. Header-only: only the application tests, which link the store's interface, use it.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "app/config/credential_store.h"

namespace quillet::test {

class MemoryCredentialStore : public app::CredentialStore {
 public:
  // The real store never raises on a lookup; fail_lookup plays a broken one anyway, to see
  // that the window still shows what went wrong.
  std::optional<std::u16string> Lookup(const std::string& settings_path) override {
    if (fail_lookup) throw app::CredentialStoreError(u"store broke");
    auto it = entries.find(settings_path);
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  void Store(const std::string& settings_path, const std::u16string& password) override {
    ++store_calls;
    if (refuse) throw app::CredentialStoreError(u"keyring locked");
    entries[settings_path] = password;
  }

  bool Reachable() override { return reachable; }

  std::map<std::string, std::u16string> entries;  // password by settings file
  bool refuse = false;                            // Store raises "keyring locked"
  bool fail_lookup = false;                       // Lookup raises "store broke"
  bool reachable = true;                          // false: no keyring at all
  int store_calls = 0;
};

}  // namespace quillet::test
