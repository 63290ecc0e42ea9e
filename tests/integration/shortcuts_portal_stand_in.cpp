// A stand-in desktop portal with the GlobalShortcuts interface, on the session bus of its
// environment: CreateSession and BindShortcuts answer with a request object and its Response as
// a desktop portal does, each binding is printed ("bound <id> <trigger>"), and every SIGUSR1 is
// a press of the first bound shortcut (the Activated signal; "pressed <id>"). "ready" is printed once it owns the
// portal's name. With --bind-nothing it answers success with an empty list, as Plasma's portal does
// until the user confirms the shortcut ("refused <id>"); a SIGUSR2 then is that confirmation: the
// shortcuts are bound and ShortcutsChanged tells so ("confirmed <id>").

#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Two contexts share one Portal here: GDBus delivers method calls to on_call, and Unix signals
// arrive as main-loop callbacks set up in main. on_call records the session and the shortcut ids,
// and the signal handlers turn that state into portal signals. Everything runs from the one main
// loop, so the state needs no lock. A client has to create a session and bind before a signal has
// any effect.
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kXml =
    "<node><interface name='org.freedesktop.portal.GlobalShortcuts'>"
    "<method name='CreateSession'><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='BindShortcuts'><arg type='o' direction='in'/><arg type='a(sa{sv})' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<signal name='Activated'><arg type='o'/><arg type='s'/><arg type='t'/><arg type='a{sv}'/></signal>"
    "<signal name='ShortcutsChanged'><arg type='o'/><arg type='a(sa{sv})'/></signal>"
    "<property name='version' type='u' access='read'/>"
    "</interface></node>";

// Lives on main's stack and is handed to GLib as a raw pointer, so it must outlive the main loop.
// An empty session or first_id means not yet made or not yet bound, which is what the signal
// handlers test.
struct Portal {
  GDBusConnection* bus = nullptr;
  bool bind_nothing = false;
  std::string session;
  std::string first_id;
  std::vector<std::string> refused;  // what --bind-nothing left unbound, until confirmed
};

// Turns a unique bus name into the path element portals use for a caller: ":1.42" loses its colon
// and becomes "1_42", since a D-Bus object path allows neither colons nor dots.
std::string sender_part(const gchar* sender) {
  std::string out;
  for (const char* c = sender + (sender[0] == ':' ? 1 : 0); *c; ++c) out += *c == '.' ? '_' : *c;
  return out;
}

// The "&s" lookup borrows the text from options, and the return copies it, so the caller may unref
// options afterwards. A missing key, or a value that is not a string, gives the fallback.
std::string option_text(GVariant* options, const char* key, const std::string& fallback) {
  const gchar* v = nullptr;
  return g_variant_lookup(options, key, "&s", &v) ? v : fallback;
}

// The request's Response once its method has answered, as the portal's dialogs make it come later.
void respond_later(GDBusConnection* bus, std::string request, GVariant* results) {
  struct Later {
    GDBusConnection* bus;
    std::string path;
    GVariant* results;
  };
  // Sinking the floating results keeps them alive until the idle callback runs. The callback then
  // drops that reference, while the signal's tuple holds its own.
  auto* later = new Later{bus, std::move(request), g_variant_ref_sink(results)};
  // An idle source runs only after on_call has gone back to the main loop, so the method's reply,
  // with the request path, is sent ahead of the Response on that path.
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* l = static_cast<Later*>(p);
        g_dbus_connection_emit_signal(l->bus, nullptr, l->path.c_str(), "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(u@a{sv})", 0u, l->results), nullptr);
        g_variant_unref(l->results);
        delete l;
        return G_SOURCE_REMOVE;
      },
      later);
}

// GDBus checks calls against kXml before they come here, so the method is one of the two declared
// there and the parameters have the types that the g_variant_get formats expect.
void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* call, gpointer data) {
  auto* portal = static_cast<Portal*>(data);
  const std::string who = sender_part(sender);
  if (g_strcmp0(method, "CreateSession") == 0) {
    GVariant* options = nullptr;
    g_variant_get(params, "(@a{sv})", &options);
    const std::string request =
        std::string(kPath) + "/request/" + who + "/" + option_text(options, "handle_token", "r");
    // A later CreateSession replaces this path, and Activated and ShortcutsChanged then name the
    // newer session.
    portal->session = std::string(kPath) + "/session/" + who + "/" + option_text(options, "session_handle_token", "s");
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", request.c_str()));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(portal->session.c_str()));
    respond_later(bus, request, g_variant_builder_end(&results));
    return;
  }
  // BindShortcuts
  const gchar* session = nullptr;
  GVariant* shortcuts = nullptr;
  const gchar* parent = nullptr;
  GVariant* options = nullptr;
  g_variant_get(params, "(&o@a(sa{sv})&s@a{sv})", &session, &shortcuts, &parent, &options);
  GVariantIter it;
  g_variant_iter_init(&it, shortcuts);
  const gchar* id = nullptr;
  GVariant* props = nullptr;
  // The id is borrowed from shortcuts and copied when stored. Each props is a new reference, so it
  // is released at the end of every turn.
  while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
    if (portal->bind_nothing) {
      portal->refused.push_back(id);
      std::printf("refused %s\n", id);
    } else {
      // Only the first id ever bound is kept. Later ids, in this call or another, are printed but
      // are not what SIGUSR1 presses.
      if (portal->first_id.empty()) portal->first_id = id;
      std::printf("bound %s %s\n", id, option_text(props, "preferred_trigger", "").c_str());
    }
    g_variant_unref(props);
  }
  // Stdout is block-buffered when it goes to a pipe. Flushing before the reply lets a reader see
  // these lines by the time the client has its answer.
  std::fflush(stdout);
  const std::string request = std::string(kPath) + "/request/" + who + "/" + option_text(options, "handle_token", "b");
  g_dbus_method_invocation_return_value(call, g_variant_new("(o)", request.c_str()));
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  // An array without children cannot infer its element type, so the empty list is given one.
  // Otherwise the caller's own list is echoed back as bound.
  g_variant_builder_add(&results, "{sv}", "shortcuts",
                        portal->bind_nothing ? g_variant_new_array(G_VARIANT_TYPE("(sa{sv})"), nullptr, 0) : shortcuts);
  respond_later(bus, request, g_variant_builder_end(&results));
  g_variant_unref(options);
}

// The interface declares a single property, version, so the name asked for need not be looked at.
GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
  return g_variant_new_uint32(1);
}

}  // namespace

int main(int argc, char** argv) {
  Portal portal;
  portal.bind_nothing = argc > 1 && std::string(argv[1]) == "--bind-nothing";
  GError* error = nullptr;
  portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!portal.bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable = {&on_call, &on_property, nullptr, {}};
  // The object is registered before the name is requested, so a client that sees the name, or a
  // test that reads "ready", finds the methods in place.
  g_dbus_connection_register_object(portal.bus, kPath, node->interfaces[0], &vtable, &portal, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      portal.bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::puts("ready");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { std::exit(1); }, nullptr, nullptr);
  // GLib runs this callback from the main loop and not inside the signal handler, so it may print,
  // allocate and emit D-Bus signals.
  g_unix_signal_add(
      SIGUSR1,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Portal*>(data);
        // A press before there is a session and a bound shortcut does nothing, and the source
        // stays installed for the next one.
        if (p->session.empty() || p->first_id.empty()) return G_SOURCE_CONTINUE;
        std::printf("pressed %s\n", p->first_id.c_str());
        std::fflush(stdout);
        g_dbus_connection_emit_signal(p->bus, nullptr, kPath, kInterface, "Activated",
                                      g_variant_new("(ost@a{sv})", p->session.c_str(), p->first_id.c_str(), guint64{0},
                                                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                      nullptr);
        return G_SOURCE_CONTINUE;
      },
      &portal);
  g_unix_signal_add(
      SIGUSR2,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Portal*>(data);
        if (p->session.empty() || p->refused.empty()) return G_SOURCE_CONTINUE;
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        for (const auto& id : p->refused) {
          GVariantBuilder props;
          g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&props, "{sv}", "trigger_description", g_variant_new_string("Ctrl+Shift+V"));
          // Adding the entry consumes the props builder, which is why a new one is initialised for
          // each id.
          g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &props);
          std::printf("confirmed %s\n", id.c_str());
        }
        std::fflush(stdout);
        // From here SIGUSR1 presses the first confirmed shortcut. The id has to be taken before
        // the list is cleared, and the cleared list makes a repeated SIGUSR2 do nothing.
        p->first_id = p->refused.front();
        p->refused.clear();
        g_dbus_connection_emit_signal(p->bus, nullptr, kPath, kInterface, "ShortcutsChanged",
                                      g_variant_new("(oa(sa{sv}))", p->session.c_str(), &list), nullptr);
        return G_SOURCE_CONTINUE;
      },
      &portal);
  g_unix_signal_add(
      SIGTERM,
      [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  return 0;
}
