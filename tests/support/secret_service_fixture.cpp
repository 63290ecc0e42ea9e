/*
 * Brings up a bus and then a keyring daemon in a temporary folder, both run with the environment
 * list that start_bus builds. Tools reach the keyring through that list, while store() changes
 * this process's own variables and secures GLib's shared connection before making the store.
 * Teardown runs the other way, so the store lets go of its connection while the bus still runs.
 */
#include "tests/support/secret_service_fixture.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "tests/support/session_bus.hpp"

namespace kst::test {
namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = 10s;

}  // namespace

// Both steps write the reason through `why`, so it must not be null. On failure the unique_ptr
// runs the destructor, which stops whatever had already started.
std::unique_ptr<SecretServiceFixture> SecretServiceFixture::start(const std::string& password, std::string* why) {
  std::unique_ptr<SecretServiceFixture> f(new SecretServiceFixture());
  if (!f->start_bus(why) || !f->start_keyring(password, why)) return nullptr;
  return f;
}

bool SecretServiceFixture::start_bus(std::string* why) {
  const auto& t = dir_.path();
  for (const char* d : {"home", "run", "data", "config", "cache"}) std::filesystem::create_directories(t / d);
  ::chmod((t / "run").c_str(), 0700);
  env_ = environment_with({{"HOME", (t / "home").string()},
                           {"XDG_RUNTIME_DIR", (t / "run").string()},
                           {"XDG_DATA_HOME", (t / "data").string()},
                           {"XDG_CONFIG_HOME", (t / "config").string()},
                           {"XDG_CACHE_HOME", (t / "cache").string()},
                           {"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
  auto bus = start_session_bus(t, env_, why);
  if (!bus) return false;
  bus_ = std::move(bus->daemon);
  bus_address_ = std::move(bus->address);
  env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
  return true;
}

bool SecretServiceFixture::start_keyring(const std::string& password, std::string* why) {
  const auto& t = dir_.path();
  keyring_ = ChildProcess::start({{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                                  env_,
                                  t / "keyring.out",
                                  t / "keyring.log",
                                  password});
  if (!keyring_) {
    *why = "gnome-keyring-daemon cannot be started";
    return false;
  }
  // A started process may not own its bus name yet. gdbus gives up by itself after 10 s, and the
  // 12 s limit on the program leaves room for that answer to arrive first.
  auto r =
      run_program({"gdbus", "wait", "--session", "--timeout", "10", "org.freedesktop.secrets"}, env_, kDeadline + 2s);
  if (r.exit_code != 0) {
    *why = "gnome-keyring-daemon did not appear on the bus: " + read_file(t / "keyring.log");
    return false;
  }
  return true;
}

bool SecretServiceFixture::restart_keyring(const std::string& password, std::string* why) {
  if (keyring_) keyring_->stop();
  // The bus forgets the old owner asynchronously: wait until the name is free before starting.
  wait_until(
      [&] {
        return run_program({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                            "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                            "org.freedesktop.secrets"},
                           env_, kDeadline)
                   .out.find("false") != std::string::npos;
      },
      kDeadline);
  return start_keyring(password, why);
}

void SecretServiceFixture::use_in_this_process() {
  if (process_bus_) return;
  process_bus_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_address_);
  process_display_.emplace("DISPLAY", std::nullopt);
}

platform::CredentialStore& SecretServiceFixture::store() {
  if (!store_) {
    // The order matters: GLib takes the session address from the environment when it connects, and
    // the shared connection must be the right one before the store asks for it.
    use_in_this_process();
    process_bus_hold_ = hold_session_bus(bus_address_);
    store_ = platform::make_secret_service_credential_store();
  }
  return *store_;
}

void session_bus_connection_let_go() {
  // FALSE keeps each iteration from blocking, so the loop ends as soon as no callback is ready.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

namespace {

// The bus's own id (its GUID), as it answers on `c`; empty when it does not.
std::string bus_id(GDBusConnection* c) {
  GVariant* v =
      g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                                  nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!v) return "";
  const gchar* id = nullptr;
  // "&s" lends a pointer into `v`, so the text is copied before the unref can free it.
  g_variant_get(v, "(&s)", &id);
  std::string out = id ? id : "";
  g_variant_unref(v);
  return out;
}

// Takes over the caller's reference without adding one; the last copy of the pointer drops it.
std::shared_ptr<void> connection_held(GDBusConnection* c) {
  return c ? std::shared_ptr<void>(c, [](void* p) { g_object_unref(p); }) : nullptr;
}

}  // namespace

// A bus is recognised by its id: a separate connection to the address asks for it first, then the
// process's shared connection is accepted only if it gives the same answer.
std::shared_ptr<void> hold_session_bus(const std::string& bus) {
  auto direct = connection_held(g_dbus_connection_new_for_address_sync(
      bus.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  if (!direct) return nullptr;
  auto* direct_connection = static_cast<GDBusConnection*>(direct.get());
  const std::string want = bus_id(direct_connection);
  (void)g_dbus_connection_close_sync(direct_connection, nullptr, nullptr);
  if (want.empty()) return nullptr;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    session_bus_connection_let_go();
    auto* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    auto held = connection_held(shared);
    if (shared && !g_dbus_connection_is_closed(shared) && bus_id(shared) == want) {
      g_dbus_connection_set_exit_on_close(shared, FALSE);  // the test's bus may stop first
      return held;
    }
    // This reference has to go before the next try: while it is held, GLib keeps the old shared
    // connection alive and can hand it out again.
    held.reset();
    std::this_thread::sleep_for(10ms);
  }
  return nullptr;
}

// Members are destroyed after this body, so the environment variables come back only once the
// daemons have been stopped.
SecretServiceFixture::~SecretServiceFixture() {
  store_.reset();
  process_bus_hold_.reset();
  session_bus_connection_let_go();
  if (keyring_) keyring_->stop();
  if (bus_) bus_->stop();
}

}  // namespace kst::test
