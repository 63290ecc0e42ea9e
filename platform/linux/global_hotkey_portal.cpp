// The global hotkey through the desktop portal's GlobalShortcuts interface on the session bus:
// where programs cannot grab keys (Wayland), the desktop binds the keys for us and tells of each
// press with the Activated signal. The portal answers CreateSession and BindShortcuts with a
// request object whose Response signal brings the outcome, possibly after the desktop asked the
// user; so a registration returns once the portal took the request, and the binding's outcome
// is logged when it comes.

#include <gio/gio.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/log.hpp"
#include "platform/global_hotkey.hpp"
#include "platform/platform_error.hpp"

namespace kst::platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
// A portal that does not answer a call within this (started on demand by the bus) is taken as absent.
constexpr int kPortalCallTimeoutMs = 5000;

struct GErrorFree {
  GError* e = nullptr;
  ~GErrorFree() {
    if (e) g_error_free(e);
  }
  std::string text() const { return e ? e->message : "no answer"; }
};

class PortalHotkey final : public GlobalHotkey {
 public:
  explicit PortalHotkey(GDBusConnection* bus) : bus_(bus) {
    const std::string sender = g_dbus_connection_get_unique_name(bus_);
    for (char c : sender.substr(sender.starts_with(':') ? 1 : 0)) sender_path_ += c == '.' ? '_' : c;
    activated_ =
        g_dbus_connection_signal_subscribe(bus_, kPortalName, kShortcutsInterface, "Activated", kPortalPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &PortalHotkey::on_activated, this, nullptr);
    changed_ =
        g_dbus_connection_signal_subscribe(bus_, kPortalName, kShortcutsInterface, "ShortcutsChanged", kPortalPath,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &PortalHotkey::on_changed, this, nullptr);
  }

  ~PortalHotkey() override {
    close_session();
    if (response_) g_dbus_connection_signal_unsubscribe(bus_, response_);
    g_dbus_connection_signal_unsubscribe(bus_, activated_);
    g_dbus_connection_signal_unsubscribe(bus_, changed_);
    g_object_unref(bus_);
  }

  Status register_accelerator(std::string_view accel, std::function<void()> on_press) override {
    auto trigger = accelerator_to_portal_trigger(accel);
    if (!trigger) return trigger.error();
    const std::string id(accel);
    if (shortcuts_.contains(id)) return platform_error(PlatformFault::kRefused, "the shortcut is already registered");
    shortcuts_[id] = {*trigger, std::move(on_press)};
    // A session binds its shortcuts once: a new set takes a new session.
    close_session();
    return create_session();
  }

  std::optional<std::string> unbound_reason() const override {
    std::lock_guard l(reason_m_);
    return unbound_;
  }

  Status unregister_accelerator(std::string_view accel) override {
    if (shortcuts_.erase(std::string(accel)) == 0)
      return platform_error(PlatformFault::kInvalid, "the shortcut is not registered");
    close_session();
    return shortcuts_.empty() ? Status{} : create_session();
  }

 private:
  struct Shortcut {
    std::string trigger;
    std::function<void()> on_press;
  };

  // Calls `method` on the portal's shortcuts interface; the request object's path it answers.
  Result<std::string> call_request(const char* method, GVariant* args) {
    GErrorFree err;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kPortalName, kPortalPath, kShortcutsInterface, method, args,
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kPortalCallTimeoutMs,
                                                  nullptr, &err.e);
    if (!reply)
      return platform_error(PlatformFault::kRefused, std::string("the desktop portal refused the shortcut (") + method +
                                                         ": " + err.text() + ")");
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string out = path;
    g_variant_unref(reply);
    return out;
  }

  // The request object a call with `token` answers on; listened to before the call is made, so a
  // quick answer is not missed.
  void listen_for_response(const std::string& token, GDBusSignalCallback callback) {
    if (response_) g_dbus_connection_signal_unsubscribe(bus_, response_);
    const std::string path = std::string(kPortalPath) + "/request/" + sender_path_ + "/" + token;
    response_ =
        g_dbus_connection_signal_subscribe(bus_, kPortalName, "org.freedesktop.portal.Request", "Response",
                                           path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr);
  }

  std::string next_token() { return "kst" + std::to_string(++tokens_); }

  Status create_session() {
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(next_token().c_str()));
    listen_for_response(token, &PortalHotkey::on_session_created);
    auto request = call_request("CreateSession", g_variant_new("(a{sv})", &options));
    if (!request) return request.error();
    return {};
  }

  void bind_shortcuts() {
    const std::string token = next_token();
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& [id, s] : shortcuts_) {
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string("Show or hide the clip picker"));
      g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(s.trigger.c_str()));
      g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &props);
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    listen_for_response(token, &PortalHotkey::on_bound);
    auto request =
        call_request("BindShortcuts", g_variant_new("(oa(sa{sv})sa{sv})", session_.c_str(), &list, "", &options));
    if (!request) log_line("hotkey: " + request.error().message());
  }

  void close_session() {
    if (session_.empty()) return;
    g_dbus_connection_call(bus_, kPortalName, session_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, kPortalCallTimeoutMs, nullptr, nullptr, nullptr);
    session_.clear();
  }

  // The Response signal's code (0: done; 1: the user cancelled; 2: anything else) and results.
  static std::uint32_t response_of(GVariant* params, GVariant** results) {
    std::uint32_t code = 2;
    g_variant_get(params, "(u@a{sv})", &code, results);
    return code;
  }

  static void on_session_created(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* params, gpointer self_ptr) {
    auto* self = static_cast<PortalHotkey*>(self_ptr);
    GVariant* results = nullptr;
    const std::uint32_t code = response_of(params, &results);
    const gchar* session = nullptr;
    // Portals have answered the handle both as a string and as an object path.
    if (code == 0 && !g_variant_lookup(results, "session_handle", "&s", &session))
      g_variant_lookup(results, "session_handle", "&o", &session);
    if (code == 0 && session) {
      self->session_ = session;
      self->bind_shortcuts();
    } else {
      std::string reason =
          "the desktop did not open a shortcuts session for the clip picker (response " + std::to_string(code) + ")";
      log_line("hotkey: " + reason + "; " + std::string(kHotkeyBindByHand));
      std::lock_guard l(self->reason_m_);
      self->unbound_ = std::move(reason);
    }
    g_variant_unref(results);
  }

  // What the desktop bound is the answer's own list: a portal can answer success with none (Plasma
  // does for a program it has no id for), and only a listed shortcut is ever pressed.
  static void on_bound(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                       gpointer self_ptr) {
    auto* self = static_cast<PortalHotkey*>(self_ptr);
    GVariant* results = nullptr;
    const std::uint32_t code = response_of(params, &results);
    GVariant* list = code == 0 ? g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")) : nullptr;
    self->tell_bound(list, code);
    if (list) g_variant_unref(list);
    g_variant_unref(results);
  }

  // A desktop that asks the user to confirm (Plasma opens its shortcut settings for that) binds
  // later, and says so in ShortcutsChanged; so does a change the user makes there afterwards.
  static void on_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                         gpointer self_ptr) {
    auto* self = static_cast<PortalHotkey*>(self_ptr);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const gchar* session = nullptr;
    GVariant* list = nullptr;
    g_variant_get(params, "(&o@a(sa{sv}))", &session, &list);
    if (!self->session_.empty() && self->session_ == session) self->tell_bound(list, 0);
    g_variant_unref(list);
  }

  // The log line and the reason Settings shows for `list`, the shortcuts the desktop has bound
  // (none: nothing was), after an answer `code`.
  void tell_bound(GVariant* list, std::uint32_t code) {
    std::string bound;
    if (list) {
      GVariantIter it;
      g_variant_iter_init(&it, list);
      const gchar* id = nullptr;
      GVariant* props = nullptr;
      while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
        if (shortcuts_.contains(id)) {
          std::string item = id;
          const gchar* trigger = nullptr;
          if (g_variant_lookup(props, "trigger_description", "&s", &trigger) && trigger && *trigger)
            item += std::string(" (") + trigger + ")";
          bound += (bound.empty() ? "" : ", ") + item;
        }
        g_variant_unref(props);
      }
    }
    std::optional<std::string> reason;
    if (!bound.empty()) {
      log_line("hotkey: bound through the desktop portal: " + bound);
    } else {
      reason = code == 0 ? "the desktop bound no shortcut for the clip picker"
                         : "the desktop did not bind the shortcut for the clip picker (response " +
                               std::to_string(code) + ")";
      log_line("hotkey: " + *reason + "; " + std::string(kHotkeyBindByHand));
    }
    std::lock_guard l(reason_m_);
    unbound_ = std::move(reason);
  }

  static void on_activated(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                           gpointer self_ptr) {
    auto* self = static_cast<PortalHotkey*>(self_ptr);
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    guint64 timestamp = 0;
    GVariant* options = nullptr;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    g_variant_get(params, "(&o&st@a{sv})", &session, &id, &timestamp, &options);
    g_variant_unref(options);
    if (self->session_.empty() || self->session_ != session) return;
    auto it = self->shortcuts_.find(id);
    if (it != self->shortcuts_.end() && it->second.on_press) it->second.on_press();
  }

  GDBusConnection* bus_;
  std::string sender_path_;
  guint activated_ = 0;
  guint changed_ = 0;
  guint response_ = 0;
  std::uint64_t tokens_ = 0;
  std::string session_;  // empty until the portal opened one
  std::map<std::string, Shortcut> shortcuts_;
  mutable std::mutex reason_m_;
  std::optional<std::string> unbound_;  // reason_m_
};

// Tells a portal that keeps a registry of host programs which desktop entry this one is; a
// portal without it (older ones) answers that it has no such interface, which changes nothing.
void portal_register_host(GDBusConnection* bus, const std::string& app_id) {
  if (app_id.empty()) return;
  GErrorFree err;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.host.portal.Registry",
                                                "Register", g_variant_new("(sa{sv})", app_id.c_str(), &options),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, kPortalCallTimeoutMs, nullptr, &err.e);
  if (reply) {
    g_variant_unref(reply);
  } else if (!g_error_matches(err.e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) &&
             !g_error_matches(err.e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE)) {
    log_line("hotkey: the desktop portal did not register this program as " + app_id + ": " + err.text());
  }
}

}  // namespace

std::unique_ptr<GlobalHotkey> make_portal_global_hotkey(std::string app_id) {
  GErrorFree err;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.e);
  if (!bus) return nullptr;
  // The interface's version property: absent when no portal runs or it has no global shortcuts.
  GErrorFree asked;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
                                  G_DBUS_CALL_FLAGS_NONE, kPortalCallTimeoutMs, nullptr, &asked.e);
  if (!reply) {
    g_object_unref(bus);
    return nullptr;
  }
  g_variant_unref(reply);
  portal_register_host(bus, app_id);
  return std::make_unique<PortalHotkey>(bus);
}

}  // namespace kst::platform
