/*
 * Plays logind on a private bus: it opens its own connection, claims logind's name and broadcasts
 * the sleep signal from there. Signals go out on that same connection, which is released with the
 * object.
 */
#include "tests/support/fake_logind.hpp"

#include <gio/gio.h>

namespace kst::test {

FakeLogind::FakeLogind(const std::string& address) {
  bus_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus_) return;
  GVariant* reply =
      g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 0u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  // On failure owned_ stays false, which is how a test learns that the name was not taken.
  if (!reply) return;
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  owned_ = answer == 1;  // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
  g_variant_unref(reply);
}

FakeLogind::~FakeLogind() {
  if (bus_) g_object_unref(bus_);
}

bool FakeLogind::prepare_for_sleep(bool going) {
  // Emitting only queues the signal, so the flush is what gets it written out before this returns.
  return bus_ &&
         g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                       "PrepareForSleep", g_variant_new("(b)", going), nullptr) &&
         g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

}  // namespace kst::test
