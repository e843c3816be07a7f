// Runs inside run_with_keyring.sh: a private session bus with an unlocked GNOME keyring.
#include "app/config/credential_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <unistd.h>

namespace quillet::app {
namespace {

std::string UniquePath(const std::string& name) {
  return "/tmp/quillet-credential-test-" + std::to_string(::getpid()) + "/" + name;
}

TEST(SecretServiceStoreTest, KeepsOnePasswordPerSettingsFile) {
  ASSERT_NE(std::getenv("QUILLET_TEST_KEYRING_PASSWORD"), nullptr)
      << "run this program through tests/app/run_with_keyring.sh";
  SecretServiceStore store;
  const std::string first = UniquePath("first.INI");
  const std::string second = UniquePath("second.INI");

  EXPECT_EQ(store.Lookup(first), std::nullopt);
  store.Store(first, u"pässword 1");
  store.Store(second, u"other");
  EXPECT_EQ(store.Lookup(first), u"pässword 1");
  EXPECT_EQ(store.Lookup(second), u"other");

  store.Store(first, u"replaced");
  EXPECT_EQ(store.Lookup(first), u"replaced");
  // The same file reached through another spelling of its path is the same entry.
  EXPECT_EQ(store.Lookup(UniquePath("sub/../first.INI")), u"replaced");

  store.Store(first, u"");
  EXPECT_EQ(store.Lookup(first), u"");  // an empty password is a password, not "none"
}

// Restores an environment variable when the test ends.
class ScopedUnsetEnv {
 public:
  explicit ScopedUnsetEnv(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) old_ = value;
    ::unsetenv(name);
  }
  ~ScopedUnsetEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SecretServiceStoreTest, WithoutASessionBusLookupIsQuietAndStoreFails) {
  ScopedUnsetEnv bus("DBUS_SESSION_BUS_ADDRESS");
  ScopedUnsetEnv runtime("XDG_RUNTIME_DIR");
  ScopedUnsetEnv display("DISPLAY");
  SecretServiceStore store;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(store.Lookup(UniquePath("first.INI")), std::nullopt);
  EXPECT_THROW(store.Store(UniquePath("first.INI"), u"pw"), CredentialStoreError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace quillet::app
