// Where the account password lives instead of the settings file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "net/error.h"

namespace quillet::app {

QUILLET_DECLARE_EXCEPTION(CredentialStoreError, net::Error);

// Holds one password per settings file, keyed by the file's full path.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored password, or nothing when there is no entry or the store cannot be reached.
  // Never raises: a missing store must not keep the program from starting.
  virtual std::optional<std::u16string> Lookup(const std::string& settings_path) = 0;
  // Stores (replaces) the password. Raises CredentialStoreError when it cannot.
  virtual void Store(const std::string& settings_path, const std::u16string& password) = 0;
  // Whether Store can be tried at all (a store that is there may still refuse).
  virtual bool Reachable() { return true; }
};

// The freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret. Before each
// call it checks, with a short time-out, that a session bus and a Secret Service are there,
// so that a server or CI run without them gets its answer at once instead of hanging.
class SecretServiceStore : public CredentialStore {
 public:
  // probe_timeout_ms bounds the check for the service; call_timeout_ms bounds the call itself,
  // which may wait for the user to unlock the keyring.
  explicit SecretServiceStore(int probe_timeout_ms = 1500, int call_timeout_ms = 60000);
  std::optional<std::u16string> Lookup(const std::string& settings_path) override;
  void Store(const std::string& settings_path, const std::u16string& password) override;
  // A session bus with a Secret Service on it, or one it can start.
  bool Reachable() override;

 private:
  int probe_timeout_ms_;
  int call_timeout_ms_;
};

// The store for this program: the Secret Service.
std::shared_ptr<CredentialStore> DefaultCredentialStore();

// The key under which a settings file's password is kept: its absolute, normalised path.
std::string CredentialKeyFor(const std::string& settings_path);

}  // namespace quillet::app
