// Credential store over the freedesktop Secret Service (libsecret). Entries are items with the
// attributes service and account, labelled "<name>.<service>", holding UTF-8 text, kept in the
// default collection. A lookup that finds nothing is trusted only after the service has answered
// and the default collection is known to exist and be unlocked: a missing or locked keyring makes
// libsecret return "nothing" too, and that must reach the caller as a failure.

#include <libsecret/secret.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/base/secret.hpp"
#include "platform/credential_store.hpp"

namespace kst::platform {
namespace {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct HashUnref {
  void operator()(GHashTable* t) const {
    if (t) g_hash_table_unref(t);
  }
};

struct ValueUnref {
  void operator()(SecretValue* v) const {
    if (v) secret_value_unref(v);
  }
};

// Takes ownership of a GError and turns it into our error.
Error take_error(GError* err, PlatformFault fault, std::string_view what) {
  std::string msg(what);
  if (err) {
    msg += ": ";
    msg += err->message;
    g_error_free(err);
  }
  return platform_error(fault, std::move(msg));
}

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema x{};
    x.name = "kestralon.credential";
    // Items made by other tools with the same attributes are the same entries.
    x.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    x.attributes[0].name = "service";
    x.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    x.attributes[1].name = "account";
    x.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return x;
  }();
  return &s;
}

// The default collection must exist and be unlocked; otherwise a miss proves nothing, and a
// write would prompt or fail.
Status require_open_default_collection(SecretService* service) {
  GError* err = nullptr;
  GPtr<SecretCollection> coll(
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err));
  if (err) return take_error(err, PlatformFault::kUnavailable, "cannot find the default keyring");
  if (!coll) return platform_error(PlatformFault::kUnavailable, "the Secret Service has no default keyring");
  if (secret_collection_get_locked(coll.get()))
    return platform_error(PlatformFault::kLocked, "the default keyring is locked");
  return ok_status();
}

// GLib ends the process when a blocking call cannot make the descriptor it waits on, and so does
// libgcrypt when its first use cannot read its settings: out of descriptors, a keyring call would
// not fail, it would abort. A first call needs about six (the bus, its worker, the call's wake-up,
// the key exchange); a call is made only while this many could be opened, with room to spare
// for the program's other threads.
constexpr int kKeyringCallDescriptors = 16;

// Whether `n` more descriptors can be opened now: each is made and closed again.
bool descriptors_free(int n) {
  int made[kKeyringCallDescriptors];
  int count = 0;
  while (count < n && (made[count] = ::eventfd(0, EFD_CLOEXEC)) >= 0) ++count;
  for (int i = 0; i < count; ++i) ::close(made[i]);
  return count == n;
}

Status require_descriptors() {
  if (descriptors_free(kKeyringCallDescriptors)) return ok_status();
  return platform_error(PlatformFault::kUnavailable,
                        "cannot reach the keyring: the program is out of file descriptors");
}

// The connection to the service, shared by a store's entries and made on first use. libsecret
// always talks over the process's shared session bus connection; turning off its exit-on-close
// means a bus that goes away fails the calls instead of ending the process. After any failure
// the service object is dropped and the call is tried once more on a fresh one, so a restarted
// daemon or bus is picked up.
// Calls are serialised: they are rare, and libsecret's synchronous calls are not meant to share
// one service object between threads.
class ServiceLink {
 public:
  template <class F>
  auto run(F&& op) -> decltype(op(static_cast<SecretService*>(nullptr))) {
    std::lock_guard lock(m_);
    if (auto room = require_descriptors(); !room) return std::move(room).error();
    const bool reused = static_cast<bool>(service_);
    if (auto opened = ensure_service(); !opened) return std::move(opened).error();
    auto result = op(service_.get());
    if (result.ok()) return result;
    service_.reset();
    // A kept connection may have gone stale (the daemon restarted): try once on a fresh one. The
    // operations are idempotent, so a repeat is harmless.
    if (!reused || !require_descriptors()) return result;
    if (auto opened = ensure_service(); !opened) return result;
    auto again = op(service_.get());
    if (!again.ok()) service_.reset();
    return again;
  }

  // The link made ahead of the first call, which then waits on the lock for the rest of it.
  void connect() {
    std::lock_guard lock(m_);
    if (require_descriptors()) (void)ensure_service();
  }

 private:
  Status ensure_service() {
    if (service_) {
      GDBusConnection* c = g_dbus_proxy_get_connection(G_DBUS_PROXY(service_.get()));
      if (!c || g_dbus_connection_is_closed(c)) service_.reset();
    }
    if (service_) return ok_status();
    GError* err = nullptr;
    GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err));
    if (!bus) return take_error(err, PlatformFault::kUnavailable, "no session bus");
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    service_.reset(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &err));
    if (!service_) return take_error(err, PlatformFault::kUnavailable, "the Secret Service did not answer");
    return ok_status();
  }

  std::mutex m_;
  GPtr<SecretService> service_;
};

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::shared_ptr<ServiceLink> link, std::string service, std::string name)
      : link_(std::move(link)), service_(std::move(service)), name_(std::move(name)) {}

  Result<std::optional<std::string>> get() override {
    return link_->run([&](SecretService* svc) -> Result<std::optional<std::string>> {
      GError* err = nullptr;
      auto attrs = attributes();
      std::unique_ptr<SecretValue, ValueUnref> value(
          secret_service_lookup_sync(svc, schema(), attrs.get(), nullptr, &err));
      if (err) return take_error(err, PlatformFault::kRefused, "lookup failed");
      if (!value) {
        KST_TRY_STATUS(require_open_default_collection(svc));
        return std::optional<std::string>();
      }
      gsize n = 0;
      const gchar* data = secret_value_get(value.get(), &n);
      std::string text(data, n);
      if (!credential_text_acceptable(text)) {
        secure_wipe(text);
        return platform_error(PlatformFault::kInvalid, "the stored value is not UTF-8 text");
      }
      return std::optional<std::string>(std::move(text));
    });
  }

  Status set(std::string_view text) override {
    if (!credential_text_acceptable(text))
      return platform_error(PlatformFault::kInvalid, "the value is not UTF-8 text");
    return link_->run([&](SecretService* svc) -> Status {
      KST_TRY_STATUS(require_open_default_collection(svc));
      GError* err = nullptr;
      auto attrs = attributes();
      std::unique_ptr<SecretValue, ValueUnref> value(
          secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
      const std::string label = name_ + "." + service_;
      if (!secret_service_store_sync(svc, schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                     nullptr, &err))
        return take_error(err, PlatformFault::kRefused, "store failed");
      return ok_status();
    });
  }

  Status remove() override {
    return link_->run([&](SecretService* svc) -> Status {
      KST_TRY_STATUS(require_open_default_collection(svc));
      GError* err = nullptr;
      auto attrs = attributes();
      // FALSE without an error means there was nothing to remove.
      if (!secret_service_clear_sync(svc, schema(), attrs.get(), nullptr, &err) && err)
        return take_error(err, PlatformFault::kRefused, "delete failed");
      return ok_status();
    });
  }

 private:
  std::unique_ptr<GHashTable, HashUnref> attributes() const {
    return std::unique_ptr<GHashTable, HashUnref>(
        secret_attributes_build(schema(), "service", service_.c_str(), "account", name_.c_str(), nullptr));
  }

  std::shared_ptr<ServiceLink> link_;
  std::string service_;
  std::string name_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::unique_ptr<CredentialEntry>> open_entry(std::string_view service, std::string_view name) override {
    KST_TRY_STATUS(credential_check_names(service, name));
    return std::unique_ptr<CredentialEntry>(
        std::make_unique<SecretServiceEntry>(link_, std::string(service), std::string(name)));
  }

  void connect_ahead() override { link_->connect(); }

 private:
  std::shared_ptr<ServiceLink> link_ = std::make_shared<ServiceLink>();
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_credential_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace kst::platform
