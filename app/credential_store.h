// Where the account password lives instead of the settings file.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "net/exceptions.h"

namespace quillet {

QUILLET_DECLARE_EXCEPTION(ECredentialStoreError, EIdException);

// Holds one password per settings file, keyed by the file's full path.
class ICredentialStore {
 public:
  virtual ~ICredentialStore() = default;
  // The stored password, or nothing when there is no entry or the store cannot be reached.
  // Never raises: a missing store must not keep the program from starting.
  virtual std::optional<std::u16string> Lookup(const std::string& settingsPath) = 0;
  // Stores (replaces) the password. Raises ECredentialStoreError when it cannot.
  virtual void Store(const std::string& settingsPath, const std::u16string& password) = 0;
};

// The freedesktop Secret Service (GNOME Keyring, KWallet) through libsecret. Before each
// call it checks, with a short time-out, that a session bus and a Secret Service are there,
// so that a server or CI run without them gets its answer at once instead of hanging.
class TSecretServiceStore : public ICredentialStore {
 public:
  // probeTimeoutMs bounds the check for the service; callTimeoutMs bounds the call itself,
  // which may wait for the user to unlock the keyring.
  explicit TSecretServiceStore(int probeTimeoutMs = 1500, int callTimeoutMs = 60000);
  std::optional<std::u16string> Lookup(const std::string& settingsPath) override;
  void Store(const std::string& settingsPath, const std::u16string& password) override;

 private:
  int FProbeTimeoutMs;
  int FCallTimeoutMs;
};

// The store for this program: the Secret Service.
std::shared_ptr<ICredentialStore> DefaultCredentialStore();

// The key under which a settings file's password is kept: its absolute, normalised path.
std::string CredentialKeyFor(const std::string& settingsPath);

}  // namespace quillet
