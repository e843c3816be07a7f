/*
 * Keeps passwords in the desktop keyring through libsecret's blocking calls, each bounded by a
 * watcher thread that cancels it when its time is up. Lookup and Store first probe the session bus
 * for the service, then derive the entry's key from the settings file's path and make the call
 * under the second, separate limit. A failed probe or call gives an empty result from Lookup but
 * an exception from Store. The store object holds only its two time-outs, so each call probes
 * afresh.
 */
#include "app/config/credential_store.h"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "net/text_encoding.h"

namespace quillet::app {

namespace {

constexpr const char* kSecretsBusName = "org.freedesktop.secrets";

// Built once, on first use. Lookup and store must pass the same attribute name as given here; the
// zeroed rest of the array ends the attribute list.
const SecretSchema* PasswordSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.quillet.Password";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"settings-file", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Cancels a GCancellable when a call runs longer than allowed; libsecret's blocking calls
// have no time-out of their own.
class CancelAfter {
 public:
  CancelAfter(GCancellable* cancellable, int timeout_ms)
      : watcher_([this, cancellable, timeout_ms] {
          std::unique_lock lock(mutex_);
          // The predicate covers a call that finishes before this thread starts to wait, as well
          // as spurious wake-ups. The result is false only when the time ran out with finished_
          // still unset.
          if (!done_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [this] { return finished_; }))
            g_cancellable_cancel(cancellable);
        }) {}
  ~CancelAfter() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    // After the join the watcher can no longer touch the cancellable, so callers may release it
    // once this object's scope has closed.
    watcher_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  // Declared last because members are built in this order: the thread starts at once and uses the
  // three above.
  std::thread watcher_;
};

// GIO would try to autolaunch a bus through X11 when no address is known; without one there
// is nothing to ask.
bool SessionBusConfigured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// Without wanted_name the reply is read as one boolean, otherwise as a list of names to search. An
// error or time-out counts as false.
bool CallBusBool(GDBusConnection* bus, const char* method, GVariant* args, int timeout_ms,
                 const char* wanted_name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  bool result = false;
  if (wanted_name == nullptr) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    result = owned;
  } else {
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply, "(as)", &names);
    // The "&s" names point into reply, so they are not freed one by one and reply must outlive the
    // loop.
    while (!result && g_variant_iter_loop(names, "&s", &name))
      result = g_strcmp0(name, wanted_name) == 0;
    g_variant_iter_free(names);
  }
  g_variant_unref(reply);
  return result;
}

// Whether a Secret Service runs on the session bus or can be started by it.
bool SecretServiceReachable(int timeout_ms) {
  if (!SessionBusConfigured()) return false;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  {
    CancelAfter limit(cancellable, timeout_ms);
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, nullptr);
  }
  g_object_unref(cancellable);
  if (!bus) return false;
  // GIO's shared session connection ends the process when the bus goes away; a poller that
  // outlives a restarted session bus should just find the keyring gone.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // A service that is not running yet may still be started on demand, hence the second question.
  // The connection and both questions each get the full timeout_ms, so with 1500 the probe can
  // take about 4500 ms.
  bool reachable = CallBusBool(bus, "NameHasOwner", g_variant_new("(s)", kSecretsBusName),
                               timeout_ms, nullptr) ||
                   CallBusBool(bus, "ListActivatableNames", nullptr, timeout_ms, kSecretsBusName);
  g_object_unref(bus);
  return reachable;
}

std::u16string ErrorText(const char* what, GError* error) {
  std::u16string text = net::FromUtf8(what);
  if (error && error->message) text += u": " + net::FromUtf8(error->message);
  return text;
}

}  // namespace

// "/home/a/../b/q.INI" gives "/home/b/q.INI". Symbolic links are not resolved, so a file reached
// through a link has a separate entry. Changing this result would orphan the passwords already
// stored.
std::string CredentialKeyFor(const std::string& settings_path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(settings_path, ec);
  if (ec) full = settings_path;
  return full.lexically_normal().string();
}

SecretServiceStore::SecretServiceStore(int probe_timeout_ms, int call_timeout_ms)
    : probe_timeout_ms_(probe_timeout_ms), call_timeout_ms_(call_timeout_ms) {}

std::optional<std::u16string> SecretServiceStore::Lookup(const std::string& settings_path) {
  if (!SecretServiceReachable(probe_timeout_ms_)) return std::nullopt;
  const std::string key = CredentialKeyFor(settings_path);
  GCancellable* cancellable = g_cancellable_new();
  GError* error = nullptr;
  gchar* secret = nullptr;
  {
    CancelAfter limit(cancellable, call_timeout_ms_);
    secret = secret_password_lookup_sync(PasswordSchema(), cancellable, &error, "settings-file",
                                         key.c_str(), nullptr);
  }
  g_object_unref(cancellable);
  // A missing entry leaves error unset and a failed call sets it; both end in a null secret and
  // the same empty result.
  g_clear_error(&error);
  if (!secret) return std::nullopt;
  std::u16string password = net::FromUtf8(secret);
  secret_password_free(secret);  // wipes the copy before freeing it
  return password;
}

void SecretServiceStore::Store(const std::string& settings_path, const std::u16string& password) {
  if (!SecretServiceReachable(probe_timeout_ms_))
    throw CredentialStoreError(
        u"The password was not saved: no Secret Service (keyring) is available");
  const std::string key = CredentialKeyFor(settings_path);
  const std::string label = "Quillet mailbox password (" + key + ")";
  std::string secret = net::ToUtf8(password);
  GCancellable* cancellable = g_cancellable_new();
  GError* error = nullptr;
  gboolean stored = FALSE;
  {
    CancelAfter limit(cancellable, call_timeout_ms_);
    stored = secret_password_store_sync(PasswordSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                        secret.c_str(), cancellable, &error, "settings-file",
                                        key.c_str(), nullptr);
  }
  std::fill(secret.begin(), secret.end(), '\0');
  g_object_unref(cancellable);
  if (!stored) {
    // The message belongs to error, so the text is built before error is cleared.
    std::u16string text = ErrorText("The password was not saved in the keyring", error);
    g_clear_error(&error);
    throw CredentialStoreError(text);
  }
}

bool SecretServiceStore::Reachable() {
  return SecretServiceReachable(probe_timeout_ms_);
}

std::shared_ptr<CredentialStore> DefaultCredentialStore() {
  return std::make_shared<SecretServiceStore>();
}

}  // namespace quillet::app
