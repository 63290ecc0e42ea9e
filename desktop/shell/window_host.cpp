// The window process's windows. Every GTK and WebKit call happens on the loop's thread; the
// answers of the program's commands may come from other threads and are posted back to it.

#include "desktop/shell/window_host.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "core/base/log.hpp"
#include "desktop/shell/app_handle.hpp"
#include "desktop/shell/gtk_loop.hpp"
#include "desktop/shell/main_window.hpp"
#include "desktop/shell/web_bridge_builtins.hpp"
#include "desktop/shell/webkit_api.hpp"
#include "desktop/shell/window_drag.hpp"

namespace kst::desktop::shell {
namespace {

struct GtkWindowSpec {
  std::string_view label;
  std::string_view page;
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool decorated;
  bool keep_above;
  bool skip_taskbar;
  bool centred;
  // Closed by the window manager, the window only hides: the picker, shown again many times a
  // day, keeps its page and web process for the next show (the program lets the process go
  // once nothing has shown for a while).
  bool hide_on_close;
};

constexpr GtkWindowSpec kGtkWindows[] = {
    {"main", "index.html", "Kestralon", 460, 760, 0, 0, true, false, false, false, false},
    {"picker", "picker.html", "Kestralon Clips", 380, 440, 0, 0, false, true, true, true, true},
    {"dedupe", "dedupe.html", "Find duplicates", 760, 640, 480, 420, true, false, false, true, false},
};

const GtkWindowSpec* gtk_window_spec(std::string_view label) {
  for (const auto& s : kGtkWindows)
    if (s.label == label) return &s;
  return nullptr;
}

// An object the host's end waits for; its weak reference marks it gone.
struct GtkTracked {
  GObject* object = nullptr;
  bool gone = false;
};
void gtk_tracked_gone(gpointer tracked, GObject*) { static_cast<GtkTracked*>(tracked)->gone = true; }

BridgeMonitor gtk_monitor_record(GdkMonitor* m) {
  GdkRectangle r{};
  gdk_monitor_get_geometry(m, &r);
  const int scale = gdk_monitor_get_scale_factor(m);
  BridgeMonitor out;
  if (const char* model = gdk_monitor_get_model(m)) out.name = std::string(model);
  out.position = {static_cast<double>(r.x * scale), static_cast<double>(r.y * scale)};
  out.size = {static_cast<double>(r.width * scale), static_cast<double>(r.height * scale)};
  out.scale_factor = scale;
  return out;
}

class GtkWindowHost;

// The data a window's signal handlers get; owned by the GTK window.
struct GtkWindowCtx {
  GtkWindowHost* host = nullptr;
  std::string label;
  WebKitWebView* view = nullptr;
  WindowDragTracker drag;  // the main window's file drops
  WindowReport reported;   // what the program was last told
  gulong first_draw = 0;   // until the view is in (see attach_view)
  guint uncover = 0;       // while a window shown again waits for its page's drawing (see cover)
  bool closing = false;    // the program asked for the close: it goes ahead even where a close hides
};

// How long a window shown again stays without its view's picture when its page says nothing.
constexpr guint kCoverMs = 1000;

// The files of a desktop drop: local paths of its file URIs, in the order given.
std::vector<std::string> gtk_drop_paths(GtkSelectionData* data) {
  std::vector<std::string> out;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return out;
  for (gchar** u = uris; *u; ++u) {
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      gchar* display = g_filename_display_name(path);
      out.emplace_back(display);
      g_free(display);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return out;
}

// A drag from another program that carries files; drags inside the page stay WebKit's.
bool gtk_external_file_drag(GtkWidget* widget, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context)) return false;
  GtkTargetList* files = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(files, 0);
  const bool has = gtk_drag_dest_find_target(widget, context, files) != GDK_NONE;
  gtk_target_list_unref(files);
  return has;
}

class GtkWindowHost final : public WindowHost, public BridgeShellHost {
 public:
  GtkWindowHost(std::shared_ptr<const WebKitApi> api, AppContext context, WindowHostOptions options,
                WindowHostEvents events)
      : wk_(std::move(api)), context_(std::move(context)), options_(options), events_(std::move(events)) {
    // A driving session attaches to the context before any window is open.
    if (options_.automation) web_context();
  }

  ~GtkWindowHost() override {
    {
      std::lock_guard l(loop_state_->m);
      loop_state_->closed = true;
    }
    // WebKit takes its views and its context down over later turns of the loop (their web
    // processes end and their connections close there). Leaving before that lets the process's exit
    // run while WebKit's threads still work on them, so the loop turns until both are gone.
    std::vector<GtkTracked> tracked;
    tracked.reserve(windows_.size() + 1);  // the weak references point into it
    const auto track = [&tracked](gpointer object) {
      tracked.push_back({G_OBJECT(object), false});
      g_object_weak_ref(G_OBJECT(object), &gtk_tracked_gone, &tracked.back());
    };
    for (auto& [label, w] : windows_)
      if (w.ctx->view) track(w.ctx->view);
    if (web_) track(web_);
    // A window's destroy handler erases it from `windows_`: destroying while iterating that map
    // would step through a freed node, so the windows leave it first.
    ending_ = true;
    auto closing = std::exchange(windows_, {});
    for (auto& [label, w] : closing) gtk_widget_destroy(w.window);
    closing.clear();
    if (web_) g_object_unref(web_);
    gtk_loop_turn_until(
        [&tracked] { return std::all_of(tracked.begin(), tracked.end(), [](const GtkTracked& t) { return t.gone; }); },
        5000);
    for (auto& t : tracked) {
      if (t.gone) continue;
      log_line("warn: a web view or its context outlived the shell");
      g_object_weak_unref(t.object, &gtk_tracked_gone, &t);
    }
  }

  void open(std::string_view label) override {
    if (label == kMainWindowLabel)
      show_main_window();
    else
      (void)open_window(std::string(label));
  }

  void hide(std::string_view label) override {
    if (auto it = windows_.find(label); it != windows_.end()) gtk_widget_hide(it->second.window);
  }

  void close(std::string_view label) override {
    if (auto it = windows_.find(label); it != windows_.end()) {
      it->second.ctx->closing = true;
      gtk_window_close(GTK_WINDOW(it->second.window));
    }
  }

  void emit(std::string_view event, std::string_view payload_json) override { emit(event, payload_json, std::nullopt); }

  void evaluate(std::string_view label, std::string_view script,
                std::function<void(Result<std::string>)> done) override {
    WebKitWebView* view = view_of(label);
    if (!view) return done(Error("no window " + std::string(label)));
    struct Pending {
      std::shared_ptr<const WebKitApi> wk;
      std::function<void(Result<std::string>)> done;
    };
    const std::string text(script);
    wk_->webkit_web_view_evaluate_javascript(
        view, text.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
          GError* err = nullptr;
          JSCValue* value = pending->wk->webkit_web_view_evaluate_javascript_finish(
              reinterpret_cast<WebKitWebView*>(source), result, &err);
          if (!value) {
            std::string why = err ? err->message : "the script failed";
            if (err) g_error_free(err);
            return pending->done(Error(why));
          }
          gchar* s = pending->wk->jsc_value_to_string(value);
          std::string out = s ? s : "";
          g_free(s);
          g_object_unref(value);
          pending->done(std::move(out));
        },
        new Pending{wk_, std::move(done)});
  }

  void snapshot(std::string_view label, std::string png_path, std::function<void(Status)> done) override {
    WebKitWebView* view = view_of(label);
    if (!view) return done(Error("no window " + std::string(label)));
    struct Pending {
      std::shared_ptr<const WebKitApi> wk;
      std::string path;
      std::function<void(Status)> done;
    };
    wk_->webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
          GError* err = nullptr;
          cairo_surface_t* surface =
              pending->wk->webkit_web_view_get_snapshot_finish(reinterpret_cast<WebKitWebView*>(source), result, &err);
          if (!surface) {
            std::string why = err ? err->message : "no snapshot";
            if (err) g_error_free(err);
            return pending->done(Error(why));
          }
          const cairo_status_t st = cairo_surface_write_to_png(surface, pending->path.c_str());
          cairo_surface_destroy(surface);
          if (st != CAIRO_STATUS_SUCCESS) return pending->done(Error("the snapshot could not be written"));
          pending->done(ok_status());
        },
        new Pending{wk_, std::move(png_path), std::move(done)});
  }

  // --- the bridge's built-ins ------------------------------------------------------------------

  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_) out.push_back(label);
    return out;
  }

  std::vector<std::string> webview_labels() override {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_)
      if (w.ctx->view) out.push_back(label);
    return out;
  }

  std::optional<BridgeWindowState> window_state(std::string_view label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    GtkWindow* window = GTK_WINDOW(it->second.window);
    BridgeWindowState st;
    const int scale = gtk_widget_get_scale_factor(it->second.window);
    st.scale_factor = scale;
    const auto at = [scale](int x, int y) {
      return BridgePosition{static_cast<double>(x * scale), static_cast<double>(y * scale)};
    };
    const auto sized = [scale](int w, int h) {
      return BridgeSize{static_cast<double>(w * scale), static_cast<double>(h * scale)};
    };
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &w, &h);
    st.inner_position = st.outer_position = at(x, y);
    st.inner_size = st.outer_size = sized(w, h);
    if (WebKitWebView* view = it->second.ctx->view) {
      GtkAllocation inner{};
      gtk_widget_get_allocation(GTK_WIDGET(view), &inner);
      st.webview_size = sized(inner.width, inner.height);
    }
    if (GdkWindow* gdk = gtk_widget_get_window(it->second.window)) {
      // Where the window is on the screen: its client area, and the frame around it.
      gdk_window_get_origin(gdk, &x, &y);
      st.inner_position = at(x, y);
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      st.outer_position = at(frame.x, frame.y);
      st.outer_size = sized(frame.width, frame.height);
      const GdkWindowState flags = gdk_window_get_state(gdk);
      st.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
      st.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
      st.maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
      st.always_on_top = (flags & GDK_WINDOW_STATE_ABOVE) != 0;
      if (GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk))
        st.monitor = gtk_monitor_record(m);
    }
    st.focused = gtk_window_is_active(window) != FALSE;
    st.decorated = gtk_window_get_decorated(window) != FALSE;
    st.resizable = gtk_window_get_resizable(window) != FALSE;
    st.closable = gtk_window_get_deletable(window) != FALSE;
    st.enabled = gtk_widget_is_sensitive(it->second.window) != FALSE;
    st.visible = gtk_widget_get_visible(it->second.window) != FALSE;
    const char* title = gtk_window_get_title(window);
    st.title = title ? title : "";
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    st.theme = dark ? "dark" : "light";
    return st;
  }

  std::vector<BridgeMonitor> monitors() override {
    std::vector<BridgeMonitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary) out.push_back(gtk_monitor_record(primary));
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      if (m && m != primary) out.push_back(gtk_monitor_record(m));
    }
    return out;
  }

  BridgePosition cursor_position() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return {static_cast<double>(x), static_cast<double>(y)};
  }

  void toggle_maximize(std::string_view label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    GtkWindow* window = GTK_WINDOW(it->second.window);
    if (gtk_window_is_maximized(window))
      gtk_window_unmaximize(window);
    else
      gtk_window_maximize(window);
  }

  void emit(std::string_view event, std::string_view payload_json, std::optional<std::string_view> target) override {
    const std::string script = web_bridge_event_script(event, payload_json);
    for (auto& [label, w] : windows_)
      if (w.ctx->view && (!target || *target == label))
        wk_->webkit_web_view_evaluate_javascript(w.ctx->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
  }

  std::optional<std::string> base_directory(std::string_view name) override {
    const auto special = [](GUserDirectory d) -> std::optional<std::string> {
      const char* p = g_get_user_special_dir(d);
      return p ? std::optional<std::string>(p) : std::nullopt;
    };
    const std::string app = "kestralon";
    if (name == "home") return std::string(g_get_home_dir());
    if (name == "config") return std::string(g_get_user_config_dir());
    if (name == "data" || name == "localData") return std::string(g_get_user_data_dir());
    if (name == "cache") return std::string(g_get_user_cache_dir());
    if (name == "temp") return std::string(g_get_tmp_dir());
    if (name == "runtime") return std::string(g_get_user_runtime_dir());
    if (name == "appConfig") return std::string(g_get_user_config_dir()) + "/" + app;
    if (name == "appData" || name == "appLocalData") return std::string(g_get_user_data_dir()) + "/" + app;
    if (name == "appCache") return std::string(g_get_user_cache_dir()) + "/" + app;
    if (name == "appLog") return std::string(g_get_user_data_dir()) + "/" + app + "/logs";
    if (name == "desktop") return special(G_USER_DIRECTORY_DESKTOP);
    if (name == "document") return special(G_USER_DIRECTORY_DOCUMENTS);
    if (name == "download") return special(G_USER_DIRECTORY_DOWNLOAD);
    if (name == "picture") return special(G_USER_DIRECTORY_PICTURES);
    if (name == "audio") return special(G_USER_DIRECTORY_MUSIC);
    if (name == "video") return special(G_USER_DIRECTORY_VIDEOS);
    return std::nullopt;
  }

  std::string shell_version() override {
    return std::to_string(wk_->webkit_get_major_version()) + "." + std::to_string(wk_->webkit_get_minor_version()) +
           "." + std::to_string(wk_->webkit_get_micro_version());
  }

 private:
  struct OpenWindow {
    GtkWidget* window = nullptr;
    GtkWindowCtx* ctx = nullptr;  // owned by the window
  };

  // Null also while the window's view is not in yet.
  WebKitWebView* view_of(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.ctx->view;
  }

  bool post(std::function<void()> job) { return gtk_loop_post(loop_state_, std::move(job)); }

  void show_main_window() {
    log_line("opening settings window");
    const std::string label(kMainWindowLabel);
    if (windows_.contains(label)) {
      (void)open_window(label);
      return;
    }
    GtkWidget* window = open_window(label);
    if (!window) return;
    if (events_.main_window_made) events_.main_window_made();
    bring_onto_a_monitor(GTK_WINDOW(window));
  }

  void bring_onto_a_monitor(GtkWindow* window) {
    // GTK places and sizes windows in logical pixels; the rule is the same in either unit.
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &w, &h);
    const PixelRect at{x, y, w, h};
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    std::vector<PixelRect> monitors;
    auto add = [&](GdkMonitor* m) {
      if (!m) return;
      GdkRectangle r;
      gdk_monitor_get_geometry(m, &r);
      const PixelRect rect{r.x, r.y, r.width, r.height};
      if (std::find(monitors.begin(), monitors.end(), rect) == monitors.end()) monitors.push_back(rect);
    };
    add(gdk_display_get_primary_monitor(display));
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) add(gdk_display_get_monitor(display, i));
    auto to = main_window_recentre(at, monitors);
    if (!to) return;
    log_line("saved window position is off-screen; centering on the primary display");
    if (to->width != at.width || to->height != at.height)
      gtk_window_resize(window, static_cast<int>(to->width), static_cast<int>(to->height));
    gtk_window_move(window, static_cast<int>(to->x), static_cast<int>(to->y));
  }

  GtkWidget* open_window(const std::string& label) {
    if (auto it = windows_.find(label); it != windows_.end()) {
      if (!gtk_widget_get_visible(it->second.window)) cover(it->second.ctx);
      gtk_window_deiconify(GTK_WINDOW(it->second.window));
      gtk_widget_show_all(it->second.window);
      gtk_window_present(GTK_WINDOW(it->second.window));
      return it->second.window;
    }
    const GtkWindowSpec* spec = gtk_window_spec(label);
    if (!spec) return nullptr;
    auto* ctx = new GtkWindowCtx{this, label, nullptr, {}, {}, 0, 0, false};
    apply_default_icon();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_set_data_full(G_OBJECT(window), "kst-window", ctx,
                           [](gpointer p) { delete static_cast<GtkWindowCtx*>(p); });
    gtk_window_set_title(GTK_WINDOW(window), std::string(spec->title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), spec->width, spec->height);
    if (spec->min_width > 0) {
      GdkGeometry g{};
      g.min_width = spec->min_width;
      g.min_height = spec->min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(GTK_WINDOW(window), spec->decorated ? TRUE : FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), spec->keep_above ? TRUE : FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), spec->skip_taskbar ? TRUE : FALSE);
    if (spec->centred) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkWindowHost::window_delete), ctx);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkWindowHost::window_destroyed), ctx);
    g_signal_connect(window, "notify::visible", G_CALLBACK(&GtkWindowHost::window_shown), ctx);
    g_signal_connect(window, "window-state-event", G_CALLBACK(&GtkWindowHost::window_state_changed), ctx);
    if (label == kMainWindowLabel) {
      g_signal_connect(window, "focus-in-event", G_CALLBACK(&GtkWindowHost::window_focus), ctx);
      g_signal_connect(window, "focus-out-event", G_CALLBACK(&GtkWindowHost::window_focus), ctx);
    }
    windows_[label] = OpenWindow{window, ctx};
    // A driving session takes the view at once; otherwise the window shows first and its view goes
    // in after its first frame (a window process that has just started has yet to load the web
    // view's library, its slowest step, and the window need not wait for it).
    if (options_.automation) {
      if (!attach_view(ctx)) return nullptr;
    } else {
      ctx->first_draw = g_signal_connect(window, "draw", G_CALLBACK(&GtkWindowHost::window_first_draw), ctx);
    }
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    return window;
  }

  // A hidden window's view still holds the picture its page had when it was hidden (for the
  // picker, the list of that show, with clips that may since have been deleted or passed by a
  // copy), and GTK draws it at once when the window shows again, before the page has heard of the
  // show. So a window shown again first draws without its view, which comes back once the page
  // has drawn anew (`kst.drawn()`) or, from a page that does not say, after a second.
  static void cover(GtkWindowCtx* ctx) {
    if (!ctx->view) return;
    gtk_widget_set_opacity(GTK_WIDGET(ctx->view), 0);
    if (ctx->uncover) g_source_remove(ctx->uncover);
    ctx->uncover = g_timeout_add(
        kCoverMs,
        [](gpointer p) -> gboolean {
          auto* c = static_cast<GtkWindowCtx*>(p);
          c->uncover = 0;
          uncover(c);
          return G_SOURCE_REMOVE;
        },
        ctx);
  }

  static void uncover(GtkWindowCtx* ctx) {
    if (ctx->uncover) g_source_remove(std::exchange(ctx->uncover, 0));
    if (ctx->view) gtk_widget_set_opacity(GTK_WIDGET(ctx->view), 1);
  }

  // Puts the window's web view in and loads its page; false (the window closed, the reason
  // logged) when the library cannot be loaded.
  bool attach_view(GtkWindowCtx* ctx) {
    auto it = windows_.find(ctx->label);
    if (it == windows_.end() || ctx->view) return ctx->view != nullptr;
    GtkWidget* window = it->second.window;
    if (!wk_) {
      auto api = webkit_api_load();
      if (!api) {
        log_line("error: the windows cannot be shown: " + api.error().to_string());
        gtk_widget_destroy(window);
        return false;
      }
      wk_ = std::move(api).value();
    }
    ctx->view = make_view(ctx);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(ctx->view));
    g_signal_connect(ctx->view, "size-allocate", G_CALLBACK(&GtkWindowHost::view_sized), ctx);
    if (ctx->label == kMainWindowLabel) {
      // Ahead of WebKit's own handlers, which would otherwise open a dropped file as a page.
      g_signal_connect(ctx->view, "drag-motion", G_CALLBACK(&GtkWindowHost::drag_motion), ctx);
      g_signal_connect(ctx->view, "drag-leave", G_CALLBACK(&GtkWindowHost::drag_leave), ctx);
      g_signal_connect(ctx->view, "drag-drop", G_CALLBACK(&GtkWindowHost::drag_drop), ctx);
      g_signal_connect(ctx->view, "drag-data-received", G_CALLBACK(&GtkWindowHost::drag_data), ctx);
    }
    const GtkWindowSpec* spec = gtk_window_spec(ctx->label);
    const std::string uri = std::string(kPageOrigin) + "/" + std::string(spec->page);
    wk_->webkit_web_view_load_uri(ctx->view, uri.c_str());
    gtk_widget_show(GTK_WIDGET(ctx->view));
    return true;
  }

  static gboolean window_first_draw(GtkWidget* window, cairo_t*, gpointer p) {
    auto* ctx = static_cast<GtkWindowCtx*>(p);
    g_signal_handler_disconnect(window, std::exchange(ctx->first_draw, 0));
    // After this frame is out.
    (void)ctx->host->post([host = ctx->host, label = ctx->label] {
      auto it = host->windows_.find(label);
      if (it != host->windows_.end()) (void)host->attach_view(it->second.ctx);
    });
    return FALSE;
  }

  // Tells the program what changed of a window, once per change.
  void report(GtkWindowCtx* ctx, bool open) {
    WindowReport r;
    r.label = ctx->label;
    r.open = open;
    auto it = windows_.find(ctx->label);
    if (open && it != windows_.end()) {
      GtkWidget* window = it->second.window;
      r.visible = gtk_widget_get_visible(window) != FALSE;
      if (GdkWindow* gdk = gtk_widget_get_window(window))
        r.minimized = (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
      GtkAllocation inner{};
      if (ctx->view) gtk_widget_get_allocation(GTK_WIDGET(ctx->view), &inner);
      const int scale = gtk_widget_get_scale_factor(window);
      r.width = inner.width * scale;
      r.height = inner.height * scale;
    }
    if (r == ctx->reported) return;
    ctx->reported = r;
    if (events_.window_changed) events_.window_changed(r);
  }

  // The context's icon for every window, given once before the first one: GTK keeps its own copy.
  void apply_default_icon() {
    if (icon_applied_) return;
    icon_applied_ = true;
    const platform::TrayImage& icon = context_.window_icon;
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4)
      return;
    GdkPixbuf* wrapped = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                  icon.height, icon.width * 4, nullptr, nullptr);
    GdkPixbuf* owned = gdk_pixbuf_copy(wrapped);
    g_object_unref(wrapped);
    gtk_window_set_default_icon(owned);
    g_object_unref(owned);
  }

  // The web context, made with the first window; it lives as long as the process (which ends
  // with its last window).
  WebKitWebContext* web_context() {
    if (web_) return web_;
    WebKitWebsiteDataManager* data = options_.ephemeral_storage ? wk_->webkit_website_data_manager_new_ephemeral()
                                                                : wk_->webkit_website_data_manager_new(nullptr);
    web_ = wk_->webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The pages come from memory and are never browsed back to: no page or process caches.
    wk_->webkit_web_context_set_cache_model(web_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    wk_->webkit_web_context_register_uri_scheme(web_, std::string(kPageScheme).c_str(), &GtkWindowHost::serve_page,
                                                this, nullptr);
    wk_->webkit_security_manager_register_uri_scheme_as_secure(wk_->webkit_web_context_get_security_manager(web_),
                                                               std::string(kPageScheme).c_str());
    if (options_.automation) {
      wk_->webkit_web_context_set_automation_allowed(web_, TRUE);
      g_signal_connect(web_, "automation-started", G_CALLBACK(&GtkWindowHost::automation_started), this);
    }
    return web_;
  }

  WebKitWebView* make_view(GtkWindowCtx* ctx) {
    WebKitUserContentManager* content = wk_->webkit_user_content_manager_new();
    const std::string allow = std::string(kPageOrigin) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    // The context's global scripts, in its order, each with this window's label.
    for (const std::string& global : context_.global_scripts) {
      const std::string text = web_bridge_window_script(global, ctx->label);
      WebKitUserScript* script =
          wk_->webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
      wk_->webkit_user_content_manager_add_script(content, script);
      wk_->webkit_user_script_unref(script);
    }
    const std::string handler(kBridgeHandler);
    wk_->webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    const std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkWindowHost::bridge_message), ctx);
    auto* view = reinterpret_cast<WebKitWebView*>(
        g_object_new(wk_->webkit_web_view_get_type(), "web-context", web_context(), "user-content-manager", content,
                     "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    // The pages need no GPU drawing: drawn without compositing, the web process loads no GL stack
    // and keeps about a third of its memory. A view under automation keeps the composited drawing,
    // which the driver's screenshots read.
    if (!options_.automation)
      wk_->webkit_settings_set_hardware_acceleration_policy(wk_->webkit_web_view_get_settings(view),
                                                            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkWindowHost::load_changed), ctx);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkWindowHost::decide_policy), ctx);
    g_signal_connect(view, "create", G_CALLBACK(&GtkWindowHost::create_view), ctx);
    return view;
  }

  // --- signal handlers ------------------------------------------------------------------------

  static gboolean window_delete(GtkWidget* window, GdkEvent*, gpointer p) {
    auto* ctx = static_cast<GtkWindowCtx*>(p);
    const GtkWindowSpec* spec = gtk_window_spec(ctx->label);
    if (spec && spec->hide_on_close && !std::exchange(ctx->closing, false)) {
      gtk_widget_hide(window);
      return TRUE;
    }
    if (ctx->host->events_.close_requested) ctx->host->events_.close_requested(ctx->label);
    return FALSE;  // the close goes ahead; the program stays in the tray
  }

  static void window_destroyed(GtkWidget*, gpointer p) {
    auto* ctx = static_cast<GtkWindowCtx*>(p);
    GtkWindowHost* host = ctx->host;
    if (ctx->uncover) g_source_remove(std::exchange(ctx->uncover, 0));
    if (ctx->label == kMainWindowLabel) log_line("ui window: destroyed");
    host->windows_.erase(ctx->label);
    if (!host->ending_) host->report(ctx, false);
  }

  static void window_shown(GObject*, GParamSpec*, gpointer p) {
    auto* ctx = static_cast<GtkWindowCtx*>(p);
    if (ctx->host->windows_.contains(ctx->label)) ctx->host->report(ctx, true);
  }

  static gboolean window_state_changed(GtkWidget*, GdkEventWindowState*, gpointer p) {
    window_shown(nullptr, nullptr, p);
    return FALSE;
  }

  static void view_sized(GtkWidget*, GdkRectangle*, gpointer p) { window_shown(nullptr, nullptr, p); }

  static gboolean window_focus(GtkWidget*, GdkEventFocus* event, gpointer p) {
    auto* ctx = static_cast<GtkWindowCtx*>(p);
    if (ctx->host->events_.main_window_focus) ctx->host->events_.main_window_focus(event->in != 0);
    return FALSE;
  }

  static BridgePosition drag_point(GtkWidget* widget, gint x, gint y) {
    const int scale = gtk_widget_get_scale_factor(widget);
    return {static_cast<double>(x * scale), static_cast<double>(y * scale)};
  }

  void drag_emit(const DragEvent& e) { emit(e.name, e.payload_json, std::nullopt); }

  static gboolean drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer p) {
    auto* ctx = static_cast<GtkWindowCtx*>(p);
    if (!ctx->drag.inside() && !gtk_external_file_drag(widget, context)) return FALSE;
    ctx->host->drag_emit(ctx->drag.motion(drag_point(widget, x, y)));
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer p) {
    auto* ctx = static_cast<GtkWindowCtx*>(p);
    if (!ctx->drag.inside()) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // A drop follows its leave at once: decide after it whether the drag really left.
    (void)ctx->host->post([host = ctx->host, label = ctx->label] {
      auto it = host->windows_.find(label);
      if (it == host->windows_.end()) return;
      if (auto e = it->second.ctx->drag.leave()) host->drag_emit(*e);
    });
  }

  static gboolean drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer p) {
    auto* ctx = static_cast<GtkWindowCtx*>(p);
    if (!ctx->drag.drop_begin()) return FALSE;
    GdkAtom target = gdk_atom_intern_static_string("text/uri-list");
    gtk_drag_get_data(widget, context, target, time);
    return TRUE;
  }

  static void drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
                        guint time, gpointer p) {
    auto* ctx = static_cast<GtkWindowCtx*>(p);
    if (!ctx->drag.dropping()) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto paths = gtk_drop_paths(data);
    const bool got = !paths.empty();
    if (auto e = ctx->drag.drop(std::move(paths), drag_point(widget, x, y))) ctx->host->drag_emit(*e);
    gtk_drag_finish(context, got ? TRUE : FALSE, FALSE, time);
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
    auto* ctx = static_cast<GtkWindowCtx*>(p);
    const auto& hook = ctx->host->events_.page_load;
    if (!hook) return;
    if (event == WEBKIT_LOAD_STARTED) hook(ctx->label, false);
    if (event == WEBKIT_LOAD_FINISHED) hook(ctx->label, true);
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer p) {
    auto* ctx = static_cast<GtkWindowCtx*>(p);
    const WebKitApi& wk = *ctx->host->wk_;
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action = wk.webkit_navigation_policy_decision_get_navigation_action(
        reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
    const char* raw = wk.webkit_uri_request_get_uri(wk.webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    const bool ours = web_bridge_own_page(uri) || uri == "about:blank";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ours) return FALSE;
    // A WebDriver session may load other pages on purpose (its navigate command); a page's own
    // link or script never takes the view away from our pages.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ctx->host->options_.automation &&
        wk.webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
        !wk.webkit_navigation_action_is_user_gesture(action))
      return FALSE;
    wk.webkit_policy_decision_ignore(decision);
    if (web_bridge_external_link(uri) && ctx->host->events_.open_url) ctx->host->events_.open_url(uri);
    return TRUE;
  }

  static GtkWidget* create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void serve_page(WebKitURISchemeRequest* request, gpointer p) {
    auto* host = static_cast<GtkWindowHost*>(p);
    const WebKitApi& wk = *host->wk_;
    const char* uri = wk.webkit_uri_scheme_request_get_uri(request);
    const char* path = wk.webkit_uri_scheme_request_get_path(request);
    Result<ServedAsset> served = Error("not one of the program's pages");
    if (uri && web_bridge_own_page(uri)) served = embedded_asset_serve(host->context_.pages, path ? path : "/");
    if (!served) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().to_string().c_str());
      wk.webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer b) { delete static_cast<std::string*>(b); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        wk.webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    wk.webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
    SoupMessageHeaders* headers = wk.soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served->security_policy)
      wk.soup_message_headers_append(headers, "Content-Security-Policy", served->security_policy->c_str());
    wk.webkit_uri_scheme_response_set_http_headers(response, headers);
    wk.webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // Routes one call and hands its answer to `done`, once: at once on the loop's thread for the
  // shell's own answers, later (from any thread) for the program's commands.
  static void bridge_call(GtkWindowCtx* ctx, bool own, BridgeCallText call, std::function<void(BridgeAnswer)> done) {
    GtkWindowHost* host = ctx->host;
    if (call.name.empty()) return done(BridgeAnswer{false, "\"a bridge call names a command and its arguments\""});
    switch (web_bridge_route(host->context_.authority, call.name, ctx->label, own)) {
      case BridgeRoute::kNotAllowed:
        return done(web_bridge_not_allowed(call.name));
      case BridgeRoute::kForeignPage:
        return done(web_bridge_foreign_page(call.name));
      case BridgeRoute::kNotFound:
        return done(web_bridge_not_found(call.name));
      case BridgeRoute::kShell:
        return done(
            web_bridge_shell_call(*host, host->app_facts_, call.name, call.args ? &*call.args : nullptr, ctx->label));
      case BridgeRoute::kProgram:
        break;
    }
    if (!host->events_.invoke) return done(web_bridge_not_found(call.name));
    commands::CommandCall command;
    command.name = std::move(call.name);
    command.args = std::move(call.args);
    command.args_text = std::move(call.args_text);
    command.window = ctx->label;
    host->events_.invoke(std::move(command), std::move(done));
  }

  static gboolean bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                 gpointer p) {
    auto* ctx = static_cast<GtkWindowCtx*>(p);
    std::shared_ptr<const WebKitApi> wk = ctx->host->wk_;
    JSCContext* js = wk->jsc_value_get_context(message);
    const char* page = wk->webkit_web_view_get_uri(ctx->view);
    const bool own = page && web_bridge_own_page(page);
    wk->webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    // The reply and its context are held until the last answer is in; the answer goes back on
    // the loop (a reply the loop no longer takes, because the process is ending, is dropped with
    // the page), and a batch goes back once, not once a call. One string: the page parses it once.
    auto answer = [loop = ctx->host->loop_state_, wk, reply, js](const BridgeAnswer& a) {
      (void)gtk_loop_post(loop, [wk, reply, js, text = web_bridge_reply_text(a)] {
        JSCValue* value = wk->jsc_value_new_string(js, text.c_str());
        wk->webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        wk->webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    };
    std::string text;
    if (wk->jsc_value_is_string(message)) {
      gchar* s = wk->jsc_value_to_string(message);
      text = s ? s : "";
      g_free(s);
    }
    BridgeMessage read = web_bridge_read_message(text);
    if (read.drawn) {
      uncover(ctx);
      answer(BridgeAnswer{true, "null"});
      return TRUE;
    }
    if (!read.batch) {
      bridge_call(ctx, own, std::move(read.calls.front()), answer);
      return TRUE;
    }
    // Calls made together by the page, answered together: one message each way, not one a call.
    if (read.calls.empty()) {
      answer(BridgeAnswer{false, "\"a bridge batch names its calls\""});
      return TRUE;
    }
    auto batch = std::make_shared<BridgeBatch>(read.calls.size(), std::move(answer));
    for (std::size_t i = 0; i < read.calls.size(); ++i)
      bridge_call(ctx, own, std::move(read.calls[i]), [batch, i](BridgeAnswer a) { batch->answer(i, std::move(a)); });
    return TRUE;
  }

  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
    auto* host = static_cast<GtkWindowHost*>(p);
    const WebKitApi& wk = *host->wk_;
    WebKitApplicationInfo* info = wk.webkit_application_info_new();
    wk.webkit_application_info_set_name(info, host->context_.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    (void)std::sscanf(host->context_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    wk.webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                           static_cast<guint64>(micro));
    wk.webkit_automation_session_set_application_info(session, info);
    wk.webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkWindowHost::automation_view), host);
  }

  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer p) {
    auto* host = static_cast<GtkWindowHost*>(p);
    host->show_main_window();
    return host->view_of(kMainWindowLabel);
  }

  std::shared_ptr<const WebKitApi> wk_;
  AppContext context_;
  BridgeAppFacts app_facts_{context_.package.name, package_version_text(context_.package), context_.identifier};
  WindowHostOptions options_;
  WindowHostEvents events_;
  std::shared_ptr<GtkLoopState> loop_state_ = std::make_shared<GtkLoopState>();
  WebKitWebContext* web_ = nullptr;
  bool icon_applied_ = false;
  bool ending_ = false;  // the host is going: its windows' ends are not reported
  std::map<std::string, OpenWindow, std::less<>> windows_;
};

}  // namespace

Result<std::unique_ptr<WindowHost>> make_window_host(AppContext context, WindowHostOptions options,
                                                     WindowHostEvents events) {
  // A driving session needs the library from the start; otherwise the first window's view loads it.
  std::shared_ptr<const WebKitApi> wk;
  if (options.automation) {
    auto api = webkit_api_load();
    if (!api) return std::move(api).error();
    wk = std::move(api).value();
  }
  return std::unique_ptr<WindowHost>(
      std::make_unique<GtkWindowHost>(std::move(wk), std::move(context), options, std::move(events)));
}

}  // namespace kst::desktop::shell
