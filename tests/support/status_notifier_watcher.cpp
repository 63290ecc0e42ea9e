/*
 * Runs a small D-Bus service on its own thread and lets the test read and click the items that
 * register with it. The thread builds a private main context, connects, exports the object and
 * takes the bus name, while start waits on a promise for the outcome. Registrations then arrive on
 * that thread and go into a list shared under a mutex; read and click_menu make blocking calls
 * from the caller's thread over the same connection. The destructor stops the loop and joins the
 * thread, which closes the connection itself.
 */
#include "tests/support/status_notifier_watcher.hpp"

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <thread>

namespace kst::test {

// GDBus checks incoming calls against this description, so on_call and on_get see just the members
// declared here, with arguments of the declared types. start exports interfaces[0], the sole
// interface in it.
constexpr const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// The mutex guards items alone. The thread sets the three pointers before start returns and they
// stay usable until the destructor stops the loop, so the test's thread reads them without the
// lock.
struct StatusNotifierWatcher::State {
  mutable std::mutex m;
  std::vector<std::string> items;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  std::thread thread;
};

namespace {

using State = StatusNotifierWatcher::State;

void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* call, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    // From sender :1.7, "/org/app" is stored as ":1.7/org/app", while "org.app" becomes
    // "org.app/StatusNotifierItem"; read splits the name at its first slash again.
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // An item names itself by its object path (on the caller's connection) or by a bus name.
    const std::string item =
        service[0] == '/' ? std::string(sender) + service : std::string(service) + "/StatusNotifierItem";
    {
      // The item is listed before the signal goes out, so whoever reacts to the signal finds it in
      // items().
      std::lock_guard l(state->m);
      state->items.push_back(item);
    }
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
  }
  // A null value is an empty reply; RegisterStatusNotifierHost needs no more than this, and
  // without it the caller would wait for its timeout.
  g_dbus_method_invocation_return_value(call, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                 gpointer data) {
  auto* state = static_cast<State*>(data);
  const std::string n = name;
  if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (n == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  std::lock_guard l(state->m);
  for (const auto& i : state->items) g_variant_builder_add(&b, "s", i.c_str());
  return g_variant_builder_end(&b);
}

const GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {}};

// A property that is missing or not a string gives an empty string. The result is a copy, so it
// outlives props.
std::string text_of(GVariant* props, const char* key) {
  const gchar* v = nullptr;
  return g_variant_lookup(props, key, "&s", &v) && v ? v : "";
}

// The id of the entry labelled `label` in a dbusmenu layout node "(ia{sv}av)", or -1.
int menu_find(GVariant* node, const std::string& label) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  int found = -1;
  const gchar* text = nullptr;
  if (g_variant_lookup(props, "label", "&s", &text) && text && label == text) found = id;
  GVariantIter it;
  g_variant_iter_init(&it, children);
  GVariant* child = nullptr;
  // Depth first, in menu order, stopping at the first match. g_variant_iter_next hands over a
  // reference to each child, hence the unref.
  while (found < 0 && g_variant_iter_next(&it, "v", &child)) {
    found = menu_find(child, label);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return found;
}

}  // namespace

std::unique_ptr<StatusNotifierWatcher> StatusNotifierWatcher::start(const std::string& bus_address, std::string* why) {
  auto state = std::make_shared<State>();
  std::promise<std::string> ready;
  auto started = ready.get_future();
  // The lambda holds a raw State pointer, which stays valid because the thread is joined, on the
  // failure path or in the destructor, before the State can go.
  state->thread = std::thread([s = state.get(), bus_address, ready = std::move(ready)]() mutable {
    s->context = g_main_context_new();
    // GDBus delivers calls to an exported object in the context that was thread-default at its
    // registration, so this push has to come first for the loop below to serve them.
    g_main_context_push_thread_default(s->context);
    s->loop = g_main_loop_new(s->context, FALSE);
    GError* err = nullptr;
    s->bus = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    std::string failed;
    if (s->bus) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      // Exported before the name is requested, so a client that sees the name appear finds the
      // object already there.
      g_dbus_connection_register_object(s->bus, "/StatusNotifierWatcher", node->interfaces[0], &kVtable, s, nullptr,
                                        &err);
      g_dbus_node_info_unref(node);
      // Flag 4 tells the bus not to queue the request, and reply 1 means the name is now owned. If
      // another connection holds it the reply is 3, and start fails with "the watcher's name is
      // taken (3)".
      GVariant* reply = err ? nullptr
                            : g_dbus_connection_call_sync(
                                  s->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
      if (reply) {
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        g_variant_unref(reply);
        if (code != 1) failed = "the watcher's name is taken (" + std::to_string(code) + ")";
      }
    }
    if (err) {
      failed = err->message;
      g_error_free(err);
    }
    // An empty string means success. start goes on from here, so what the test's thread uses of
    // State must be set by now.
    ready.set_value(failed);
    if (failed.empty()) g_main_loop_run(s->loop);
    if (s->bus) {
      g_dbus_connection_close_sync(s->bus, nullptr, nullptr);
      g_object_unref(s->bus);
    }
    g_main_loop_unref(s->loop);
    g_main_context_pop_thread_default(s->context);
    g_main_context_unref(s->context);
  });
  const std::string failed = started.get();
  if (!failed.empty()) {
    state->thread.join();
    *why = failed;
    return nullptr;
  }
  return std::unique_ptr<StatusNotifierWatcher>(new StatusNotifierWatcher(std::move(state)));
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
  // The quit is posted to the loop's context rather than called here: the thread may not have
  // entered g_main_loop_run yet, and a quit before that would be lost. A posted one stays pending
  // until the loop runs.
  g_main_context_invoke(
      state_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop);
  state_->thread.join();
}

std::vector<std::string> StatusNotifierWatcher::items() const {
  std::lock_guard l(state_->m);
  return state_->items;
}

std::optional<StatusNotifierItemView> StatusNotifierWatcher::read(const std::string& item, std::string* why) const {
  const auto slash = item.find('/');
  if (slash == std::string::npos) {
    *why = "not an item: " + item;
    return std::nullopt;
  }
  const std::string name = item.substr(0, slash), path = item.substr(slash);
  GError* err = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(state_->bus, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
                                  g_variant_new("(s)", "org.kde.StatusNotifierItem"), G_VARIANT_TYPE("(a{sv})"),
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!reply) {
    *why = err ? err->message : "no answer";
    if (err) g_error_free(err);
    return std::nullopt;
  }
  GVariant* props = g_variant_get_child_value(reply, 0);
  StatusNotifierItemView v;
  v.id = text_of(props, "Id");
  v.title = text_of(props, "Title");
  v.status = text_of(props, "Status");
  v.icon_name = text_of(props, "IconName");
  v.icon_theme_path = text_of(props, "IconThemePath");
  const gchar* menu = nullptr;
  if (g_variant_lookup(props, "Menu", "&o", &menu) && menu) v.menu = menu;
  if (GVariant* tip = g_variant_lookup_value(props, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const gchar *icon = nullptr, *title = nullptr, *text = nullptr;
    // The null skips the tooltip's own images. The three strings point into tip, so they are
    // copied before it is released.
    g_variant_get(tip, "(&sa(iiay)&s&s)", &icon, nullptr, &title, &text);
    v.has_tooltip = true;
    v.tooltip_icon = icon;
    v.tooltip_title = title;
    v.tooltip_text = text;
    g_variant_unref(tip);
  }
  if (GVariant* pixmaps = g_variant_lookup_value(props, "IconPixmap", G_VARIANT_TYPE("a(iiay)"))) {
    GVariantIter it;
    g_variant_iter_init(&it, pixmaps);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    while (g_variant_iter_next(&it, "(ii@ay)", &w, &h, &bytes)) {
      gsize n = 0;
      const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
      v.icon_pixmaps.push_back({w, h, std::vector<std::uint8_t>(data, data + n)});
      g_variant_unref(bytes);
    }
    g_variant_unref(pixmaps);
  }
  g_variant_unref(props);
  g_variant_unref(reply);
  return v;
}

bool StatusNotifierWatcher::click_menu(const std::string& item, const std::string& label, std::string* why) const {
  auto view = read(item, why);
  if (!view) return false;
  if (view->menu.empty()) {
    *why = "the item has no menu";
    return false;
  }
  const std::string name = item.substr(0, item.find('/'));
  GError* err = nullptr;
  const char* none[] = {nullptr};
  // Asks for the layout from the root entry 0, with depth -1 for the whole tree and an empty list
  // of names for all properties, the label among them.
  GVariant* layout =
      g_dbus_connection_call_sync(state_->bus, name.c_str(), view->menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii^as)", 0, -1, none), G_VARIANT_TYPE("(u(ia{sv}av))"),
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!layout) {
    *why = err ? err->message : "no layout";
    if (err) g_error_free(err);
    return false;
  }
  GVariant* root = g_variant_get_child_value(layout, 1);
  const int id = menu_find(root, label);
  g_variant_unref(root);
  g_variant_unref(layout);
  if (id < 0) {
    *why = "no menu entry \"" + label + "\"";
    return false;
  }
  GVariant* done =
      g_dbus_connection_call_sync(state_->bus, name.c_str(), view->menu.c_str(), "com.canonical.dbusmenu", "Event",
                                  g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!done) {
    *why = err ? err->message : "no answer";
    if (err) g_error_free(err);
    return false;
  }
  // Success means the application answered the event, not that what the entry starts has finished.
  g_variant_unref(done);
  return true;
}

}  // namespace kst::test
