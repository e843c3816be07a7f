#include "app/oauth/refresh_token_store.h"

#include <sys/stat.h>

#include "app/config/ini_file.h"
#include "net/text_encoding.h"

namespace quillet::app {

namespace {

constexpr char16_t kSection[] = u"OAUTH2";
constexpr char16_t kKey[] = u"REFRESH_TOKEN";

}  // namespace

RefreshTokenStore::RefreshTokenStore(std::string settings_path,
                                     std::shared_ptr<CredentialStore> store)
    : settings_path_(std::move(settings_path)), store_(std::move(store)) {}

std::string RefreshTokenStore::KeyringKey() const {
  // One entry per settings file, beside its password's.
  return CredentialKeyFor(settings_path_) + "#oauth2-refresh-token";
}

net::SecretText RefreshTokenStore::Load() const {
  if (store_) {
    if (std::optional<std::u16string> stored = store_->Lookup(KeyringKey())) {
      net::SecretText token(*stored);
      net::Wipe(stored->data(), stored->capacity() * sizeof(char16_t));
      if (!token.Empty()) return token;
    }
  }
  return IniFile(settings_path_).ReadSecret(kSection, kKey);
}

TokenPlace RefreshTokenStore::Save(const net::SecretText& token) {
  const std::u16string text(token.View());
  if (store_) {
    try {
      store_->Store(KeyringKey(), text);
      // The keyring holds it now: no copy stays behind in the file.
      IniFile(settings_path_).DeleteKey(kSection, kKey);
      return TokenPlace::kKeyring;
    } catch (const CredentialStoreError&) {
      // No Secret Service: the settings file, private to its owner.
    }
  }
  ::chmod(settings_path_.c_str(), 0600);  // a missing file is created with 0600
  IniFile(settings_path_).WriteString(kSection, kKey, text);
  return TokenPlace::kSettingsFile;
}

}  // namespace quillet::app
