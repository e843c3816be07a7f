// Where the OAuth 2.0 refresh token lives: where the password lives. The Secret Service
// when there is one; on a machine without one, [OAUTH2] REFRESH_TOKEN in the settings file,
// which is then made readable by its owner only.
#pragma once

#include <memory>
#include <string>

#include "app/config/credential_store.h"
#include "net/secret_text.h"

namespace quillet::app {

enum class TokenPlace { kKeyring, kSettingsFile };

class RefreshTokenStore {
 public:
  RefreshTokenStore(std::string settings_path, std::shared_ptr<CredentialStore> store);

  // The stored token; empty when there is none.
  net::SecretText Load() const;
  // Replaces the stored token in one step (the keyring's entry, or the settings file by
  // rename), so a rotated token never leaves the old one half-written. Raises IniFileError
  // when neither place can take it.
  TokenPlace Save(const net::SecretText& token);

  const std::string& SettingsPath() const { return settings_path_; }

 private:
  std::string KeyringKey() const;

  std::string settings_path_;
  std::shared_ptr<CredentialStore> store_;
};

}  // namespace quillet::app
