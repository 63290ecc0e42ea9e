// The windowed shell: GTK 3 windows, each holding a WebKit web view that shows one of the embedded
// pages from the "kst" scheme, the bridge the pages call through, and the event loop. Every GTK
// and WebKit call happens on the loop's thread; other threads reach it through post().

#include "desktop/shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "core/base/log.hpp"
#include "core/json/parse.hpp"
#include "desktop/app/quit_signals.hpp"
#include "desktop/shell/desktop_shell.hpp"
#include "desktop/shell/main_window.hpp"
#include "desktop/shell/single_instance.hpp"
#include "desktop/shell/web_bridge.hpp"
#include "desktop/shell/web_bridge_builtins.hpp"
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
};

constexpr GtkWindowSpec kGtkWindows[] = {
    {"main", "index.html", "Kestralon", 460, 760, 0, 0, true, false, false, false},
    {"picker", "picker.html", "Kestralon Clips", 380, 440, 0, 0, false, true, true, true},
    {"dedupe", "dedupe.html", "Find duplicates", 760, 640, 480, 420, true, false, false, true},
};

const GtkWindowSpec* gtk_window_spec(std::string_view label) {
  for (const auto& s : kGtkWindows)
    if (s.label == label) return &s;
  return nullptr;
}

// What other threads share with the loop; outlives the shell so late posts are harmless.
struct GtkLoopState {
  std::mutex m;
  bool closed = false;
};

// Queues `job` on the default main context; it never runs inside the call.
void gtk_invoke_boxed(std::function<void()> job) {
  auto* boxed = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Runs `fn` here when this thread may use the main context now (it runs the loop, or no thread
// does); false when another thread owns it.
template <class Fn>
bool gtk_run_here(Fn&& fn) {
  GMainContext* ctx = g_main_context_default();
  if (g_main_context_is_owner(ctx)) {
    fn();
    return true;
  }
  if (!g_main_context_acquire(ctx)) return false;
  fn();
  g_main_context_release(ctx);
  return true;
}

// Runs `job` on the loop unless the loop has closed (then, and when it closes first, it is dropped).
bool gtk_loop_post(const std::shared_ptr<GtkLoopState>& loop, std::function<void()> job) {
  std::lock_guard l(loop->m);
  if (loop->closed) return false;
  gtk_invoke_boxed([loop, job = std::move(job)] {
    {
      std::lock_guard inner(loop->m);
      if (loop->closed) return;
    }
    job();
  });
  return true;
}

// An object the shell's end waits for; its weak reference marks it gone.
struct GtkTracked {
  GObject* object = nullptr;
  bool gone = false;
};
void gtk_tracked_gone(gpointer tracked, GObject*) { static_cast<GtkTracked*>(tracked)->gone = true; }

bool gtk_external_link(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:");
}

class GtkShell;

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

// The data a window's signal handlers get; owned by the GTK window.
struct GtkWindowCtx {
  GtkShell* shell = nullptr;
  std::string label;
  WebKitWebView* view = nullptr;
  WindowDragTracker drag;  // the main window's file drops
};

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

class GtkShell final : public DesktopShell, public app::AppHandle, public BridgeShellHost {
 public:
  GtkShell(ShellBuilder builder, AppContext context, platform::SingleInstance& guard, platform::ThreadLauncher& threads,
           GtkShellOptions options)
      : builder_(std::move(builder)),
        context_(std::move(context)),
        guard_(guard),
        threads_(threads),
        options_(std::move(options)) {}

  ~GtkShell() override {
    quit_watch_.reset();
    guard_.stop_listening();
    // Jobs still queued hold this shell: from here on they are dropped.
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
    for (auto& [label, w] : windows_) track(w.ctx->view);
    if (web_) track(web_);
    // A window's destroy handler erases it from `windows_`: destroying while iterating that map
    // would step through a freed node, so the windows leave it first.
    auto closing = std::exchange(windows_, {});
    for (auto& [label, w] : closing) gtk_widget_destroy(w.window);
    closing.clear();
    if (web_) g_object_unref(web_);
    const auto all_gone = [&tracked] {
      return std::all_of(tracked.begin(), tracked.end(), [](const GtkTracked& t) { return t.gone; });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!all_gone() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    for (auto& t : tracked) {
      if (t.gone) continue;
      log_line("warn: a web view or its context outlived the shell");
      g_object_weak_unref(t.object, &gtk_tracked_gone, &t);
    }
    if (loop_) g_main_loop_unref(loop_);
  }

  Status start() {
    // First: a quit signal that is already waiting is seen before run() decides on the set-up.
    quit_watch_ = app::start_quit_signal_thread(threads_, [this, loop = loop_state_] {
      quit_asked_.store(true);
      (void)gtk_loop_post(loop, [this] { app::tray_quit(*this, builder_.state.get()); });
    });
    loop_ = g_main_loop_new(nullptr, FALSE);
    // A driving session attaches to the context before any window is open.
    if (options_.automation) web_context();
    if (auto st = guard_.listen(
            [this](std::string bytes) {
              post([this, h = handover_message_parse(bytes)] {
                if (builder_.second_launch) builder_.second_launch(*this, h.args, h.working_dir);
              });
            },
            kHandoverMaxBytes);
        !st)
      log_line("warn: single-instance receiver not started: " + st.error().to_string());
    return ok_status();
  }

  app::AppHandle& handle() override { return *this; }

  int run(const std::function<bool(app::AppHandle&, const app::RunEvent&)>& on_run_event) override {
    on_run_event_ = on_run_event;
    // This thread owns the loop's context from the set-up on, as it does while the loop runs: the
    // set-up's questions to the loop (is the main window there?) are answered here at once, and a
    // call from another thread waits for the loop instead of running GTK code beside the set-up.
    // Without it, a thread that held the context for a moment made the set-up wait out its own
    // loop for 5 s, and the window came that much later. Another thread holds it only for one call.
    GMainContext* context = g_main_context_default();
    while (!g_main_context_acquire(context)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A quit that came during start-up goes ahead at once: the set-up would open windows (the
    // slowest step of a start) only for the quit to close them.
    if (builder_.setup_hook && !quit_asked_.load()) builder_.setup_hook(*this);
    g_main_loop_run(loop_);
    g_main_context_release(context);
    return exit_code_;
  }

  bool post(std::function<void()> job) override { return gtk_loop_post(loop_state_, std::move(job)); }

  void exit(int code) override {
    post([this, code] { exit_now(code); });
  }

  void remove_tray_icon(std::string_view id) override {
    if (options_.tray) options_.tray->remove_icon(id);
  }

  void show_main_window() override {
    on_loop([this] { show_main_window_now(); });
  }

  void record_main_window_state() override {
    const bool open = ask_loop<bool>(false, [this] {
      auto it = windows_.find(std::string(app::kMainWindowLabel));
      if (it == windows_.end() || !gtk_widget_get_visible(it->second.window)) return false;
      GdkWindow* gdk = gtk_widget_get_window(it->second.window);
      return !(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED));
    });
    if (builder_.state) set_main_window_open(*builder_.state, open);
  }

  void open_window(std::string_view label) override {
    on_loop([this, label = std::string(label)] {
      if (label == app::kMainWindowLabel)
        show_main_window_now();
      else
        open_window_now(label);
    });
  }

  void hide_window(std::string_view label) override {
    on_loop([this, label = std::string(label)] {
      if (auto it = windows_.find(label); it != windows_.end()) gtk_widget_hide(it->second.window);
    });
  }

  void close_window(std::string_view label) override {
    on_loop([this, label = std::string(label)] {
      if (auto it = windows_.find(label); it != windows_.end()) gtk_window_close(GTK_WINDOW(it->second.window));
    });
  }

  std::optional<bool> window_visible(std::string_view label) override {
    return ask_loop<std::optional<bool>>(std::nullopt, [this, label = std::string(label)]() -> std::optional<bool> {
      auto it = windows_.find(label);
      if (it == windows_.end()) return std::nullopt;
      return gtk_widget_get_visible(it->second.window) != FALSE;
    });
  }

  std::optional<app::WindowNativeHealth> window_native_health(std::string_view label) override {
    return ask_loop<std::optional<app::WindowNativeHealth>>(
        std::nullopt, [this, label = std::string(label)]() -> std::optional<app::WindowNativeHealth> {
          auto st = window_state(label);
          if (!st) return std::nullopt;
          return app::WindowNativeHealth{st->visible, st->minimized, static_cast<int>(st->inner_size.width),
                                         static_cast<int>(st->inner_size.height)};
        });
  }

  void notify(std::string_view title, std::string_view body) override {
    if (options_.notifier) (void)options_.notifier->show(title, body);
  }

  platform::GlobalHotkey* global_hotkey() override { return options_.hotkey; }

  bool emit(std::string_view event, std::string_view payload_json) override {
    return post([this, script = web_bridge_event_script(event, payload_json)] {
      for (auto& [label, w] : windows_)
        webkit_web_view_evaluate_javascript(w.ctx->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    });
  }

  // --- the bridge's built-ins ------------------------------------------------------------------

  std::vector<std::string> window_labels() override {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows_) out.push_back(label);
    return out;
  }

  std::optional<BridgeWindowState> window_state(std::string_view label) override {
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    GtkWindow* window = GTK_WINDOW(it->second.window);
    BridgeWindowState st;
    const int scale = gtk_widget_get_scale_factor(it->second.window);
    st.scale_factor = scale;
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &w, &h);
    st.outer_position = {static_cast<double>(x * scale), static_cast<double>(y * scale)};
    st.outer_size = {static_cast<double>(w * scale), static_cast<double>(h * scale)};
    GtkAllocation inner{};
    gtk_widget_get_allocation(GTK_WIDGET(it->second.ctx->view), &inner);
    st.inner_position = st.outer_position;
    st.inner_size = {static_cast<double>(inner.width * scale), static_cast<double>(inner.height * scale)};
    if (GdkWindow* gdk = gtk_widget_get_window(it->second.window)) {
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
      if (!target || *target == label)
        webkit_web_view_evaluate_javascript(w.ctx->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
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
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }

  // For tests and automation: the view of a window, or null.
  WebKitWebView* view_of(std::string_view label) {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.ctx->view;
  }

 private:
  struct OpenWindow {
    GtkWidget* window = nullptr;
    GtkWindowCtx* ctx = nullptr;  // owned by the window
  };

  void on_loop(std::function<void()> job) {
    if (!gtk_run_here(job)) (void)post(std::move(job));
  }

  // Runs `fn` on the loop and waits for its answer; `fallback` when the loop does not answer.
  template <class T, class Fn>
  T ask_loop(T fallback, Fn fn) {
    std::optional<T> here;
    if (gtk_run_here([&] { here = fn(); })) return std::move(*here);
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    if (!post([promise, fn] { promise->set_value(fn()); })) return fallback;
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return fallback;
    return future.get();
  }

  void exit_now(int code) {
    if (on_run_event_ && on_run_event_(*this, app::RunEvent{app::RunEventKind::kExitRequested, code})) return;
    {
      std::lock_guard l(loop_state_->m);
      loop_state_->closed = true;
    }
    if (on_run_event_) on_run_event_(*this, app::RunEvent{app::RunEventKind::kExit, std::nullopt});
    exit_code_ = code;
    g_main_loop_quit(loop_);
  }

  void show_main_window_now() {
    log_line("opening settings window");
    const std::string label(app::kMainWindowLabel);
    if (auto it = windows_.find(label); it != windows_.end()) {
      gtk_window_deiconify(GTK_WINDOW(it->second.window));
      gtk_widget_show_all(it->second.window);
      gtk_window_present(GTK_WINDOW(it->second.window));
      if (builder_.state) set_main_window_open(*builder_.state, true);
      return;
    }
    GtkWidget* window = open_window_now(label);
    if (!window) return;
    if (builder_.main_window_made) builder_.main_window_made();
    bring_onto_a_monitor(GTK_WINDOW(window));
    if (builder_.state) set_main_window_open(*builder_.state, true);
  }

  void bring_onto_a_monitor(GtkWindow* window) {
    // GTK places and sizes windows in logical pixels; the rule is the same in either unit.
    PixelRect at;
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &w, &h);
    at = PixelRect{x, y, w, h};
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

  GtkWidget* open_window_now(const std::string& label) {
    if (auto it = windows_.find(label); it != windows_.end()) {
      gtk_window_deiconify(GTK_WINDOW(it->second.window));
      gtk_widget_show_all(it->second.window);
      gtk_window_present(GTK_WINDOW(it->second.window));
      return it->second.window;
    }
    const GtkWindowSpec* spec = gtk_window_spec(label);
    if (!spec) return nullptr;
    auto* ctx = new GtkWindowCtx{this, label, nullptr};
    ctx->view = make_view(ctx);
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
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(ctx->view));
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShell::window_delete), ctx);
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkShell::window_destroyed), ctx);
    if (label == app::kMainWindowLabel) {
      g_signal_connect(window, "focus-in-event", G_CALLBACK(&GtkShell::window_focus), ctx);
      g_signal_connect(window, "focus-out-event", G_CALLBACK(&GtkShell::window_focus), ctx);
      // Ahead of WebKit's own handlers, which would otherwise open a dropped file as a page.
      g_signal_connect(ctx->view, "drag-motion", G_CALLBACK(&GtkShell::drag_motion), ctx);
      g_signal_connect(ctx->view, "drag-leave", G_CALLBACK(&GtkShell::drag_leave), ctx);
      g_signal_connect(ctx->view, "drag-drop", G_CALLBACK(&GtkShell::drag_drop), ctx);
      g_signal_connect(ctx->view, "drag-data-received", G_CALLBACK(&GtkShell::drag_data), ctx);
    }
    windows_[label] = OpenWindow{window, ctx};
    const std::string uri = std::string(kPageOrigin) + "/" + std::string(spec->page);
    webkit_web_view_load_uri(ctx->view, uri.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    return window;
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

  // The web context, made when a window needs it. With it go WebKit's network process and caches,
  // so it lives only while a window does (see web_context_release_if_unused).
  WebKitWebContext* web_context() {
    if (web_) return web_;
    WebKitWebsiteDataManager* data = options_.ephemeral_storage ? webkit_website_data_manager_new_ephemeral()
                                                                : webkit_website_data_manager_new(nullptr);
    web_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The pages come from memory and are never browsed back to: without the page and process
    // caches, a window closed to the tray takes its web process with it.
    webkit_web_context_set_cache_model(web_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(web_, std::string(kPageScheme).c_str(), &GtkShell::serve_page, this,
                                           nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_),
                                                          std::string(kPageScheme).c_str());
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(web_, TRUE);
      g_signal_connect(web_, "automation-started", G_CALLBACK(&GtkShell::automation_started), this);
    }
    return web_;
  }

  // Once the last window is gone the context goes too, and WebKit's network process with it: a
  // program in the tray keeps no WebKit process. The pages' stored values are on disk and the next
  // window's context reads them again. A driving session belongs to its context, and an ephemeral
  // store would forget the pages' values, so both keep it. The heap the pages' objects held is
  // handed back to the system as well.
  void web_context_release_if_unused() {
    if (!web_ || !windows_.empty() || options_.automation || options_.ephemeral_storage) return;
    g_object_unref(std::exchange(web_, nullptr));
    ::malloc_trim(0);
  }

  WebKitWebView* make_view(GtkWindowCtx* ctx) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string allow = std::string(kPageOrigin) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    const std::string bridge = web_bridge_script(ctx->label);
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string handler(kBridgeHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    const std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkShell::bridge_message), ctx);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              options_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    // The pages need no GPU drawing: drawn without compositing, the web process loads no GL stack
    // and keeps about a third of its memory. A view under automation keeps the composited drawing,
    // which the driver's screenshots read.
    if (!options_.automation)
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::load_changed), ctx);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::decide_policy), ctx);
    g_signal_connect(view, "create", G_CALLBACK(&GtkShell::create_view), ctx);
    return view;
  }

  // --- signal handlers ------------------------------------------------------------------------

  static gboolean window_delete(GtkWidget*, GdkEvent*, gpointer p) {
    auto* ctx = static_cast<GtkWindowCtx*>(p);
    if (ctx->label == app::kMainWindowLabel)
      main_window_event(ctx->shell->builder_.state.get(), WindowEvent::kCloseRequested);
    else if (ctx->label == "dedupe")
      dedupe_window_event(WindowEvent::kCloseRequested);
    return FALSE;  // the close goes ahead; the program stays in the tray
  }

  static void window_destroyed(GtkWidget*, gpointer p) {
    auto* ctx = static_cast<GtkWindowCtx*>(p);
    GtkShell* shell = ctx->shell;
    if (ctx->label == app::kMainWindowLabel) {
      log_line("ui window: destroyed");
      if (shell->builder_.state) set_main_window_open(*shell->builder_.state, false);
    }
    shell->windows_.erase(ctx->label);
    // After the view's own teardown in this turn of the loop.
    shell->post([shell] { shell->web_context_release_if_unused(); });
  }

  static gboolean window_focus(GtkWidget*, GdkEventFocus* event, gpointer) {
    main_window_event(nullptr, event->in ? WindowEvent::kFocused : WindowEvent::kUnfocused);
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
    ctx->shell->drag_emit(ctx->drag.motion(drag_point(widget, x, y)));
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer p) {
    auto* ctx = static_cast<GtkWindowCtx*>(p);
    if (!ctx->drag.inside()) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // A drop follows its leave at once: decide after it whether the drag really left.
    (void)ctx->shell->post([shell = ctx->shell, label = ctx->label] {
      auto it = shell->windows_.find(label);
      if (it == shell->windows_.end()) return;
      if (auto e = it->second.ctx->drag.leave()) shell->drag_emit(*e);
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
    if (auto e = ctx->drag.drop(std::move(paths), drag_point(widget, x, y))) ctx->shell->drag_emit(*e);
    gtk_drag_finish(context, got ? TRUE : FALSE, FALSE, time);
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
    auto* ctx = static_cast<GtkWindowCtx*>(p);
    const auto& hook = ctx->shell->builder_.page_load_hook;
    if (!hook) return;
    if (event == WEBKIT_LOAD_STARTED) hook(ctx->label, false);
    if (event == WEBKIT_LOAD_FINISHED) hook(ctx->label, true);
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer p) {
    auto* ctx = static_cast<GtkWindowCtx*>(p);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = raw ? raw : "";
    const bool ours = web_bridge_own_page(uri) || uri == "about:blank";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ours) return FALSE;
    // A WebDriver session may load other pages on purpose (its navigate command); a page's own
    // link or script never takes the view away from our pages.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ctx->shell->options_.automation &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
        !webkit_navigation_action_is_user_gesture(action))
      return FALSE;
    webkit_policy_decision_ignore(decision);
    if (gtk_external_link(uri) && ctx->shell->options_.open_url) ctx->shell->options_.open_url(uri);
    return TRUE;
  }

  static GtkWidget* create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void serve_page(WebKitURISchemeRequest* request, gpointer p) {
    auto* shell = static_cast<GtkShell*>(p);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    Result<ServedAsset> served = Error("not one of the program's pages");
    if (uri && web_bridge_own_page(uri)) served = embedded_asset_serve(shell->context_.pages, path ? path : "/");
    if (!served) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().to_string().c_str());
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer b) { delete static_cast<std::string*>(b); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served->security_policy)
      soup_message_headers_append(headers, "Content-Security-Policy", served->security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void bridge_answer(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& reply_text) {
    // One string: the page parses it once (a value built here would be converted for the trip to
    // the page's process, key order lost, and parsed there again).
    JSCValue* text = jsc_value_new_string(js, reply_text.c_str());
    webkit_script_message_reply_return_value(reply, text);
    g_object_unref(text);
  }

  // Routes one call and hands its answer to `done`, once: at once on the loop's thread for the
  // shell's own answers, later on the dispatcher's thread for the program's commands.
  static void bridge_call(GtkWindowCtx* ctx, bool own, BridgeCallText call, std::function<void(BridgeAnswer)> done) {
    GtkShell* shell = ctx->shell;
    if (call.name.empty()) return done(BridgeAnswer{false, "\"a bridge call names a command and its arguments\""});
    switch (web_bridge_route(call.name, ctx->label, own)) {
      case BridgeRoute::kNotAllowed:
        return done(web_bridge_not_allowed(call.name));
      case BridgeRoute::kNotFound:
        return done(web_bridge_not_found(call.name));
      case BridgeRoute::kShell:
        return done(web_bridge_shell_call(*shell, call.name, call.args ? &*call.args : nullptr, ctx->label));
      case BridgeRoute::kProgram:
        break;
    }
    if (!shell->builder_.invoke) return done(web_bridge_not_found(call.name));
    commands::CommandCall command;
    command.name = std::move(call.name);
    command.args = std::move(call.args);
    command.args_text = std::move(call.args_text);
    command.window = ctx->label;
    shell->builder_.invoke(std::move(command), [done = std::move(done)](commands::CommandReply r) {
      done(BridgeAnswer{r.resolved(), std::move(r.json)});
    });
  }

  static gboolean bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                 gpointer p) {
    auto* ctx = static_cast<GtkWindowCtx*>(p);
    JSCContext* js = jsc_value_get_context(message);
    const char* page = webkit_web_view_get_uri(ctx->view);
    const bool own = page && web_bridge_own_page(page);
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    // The reply and its context are held until the last answer is in; the answer goes back on
    // the loop (a reply the loop no longer takes, because the program is ending, is dropped with
    // the page), and a batch goes back once, not once a call.
    auto answer = [loop = ctx->shell->loop_state_, reply, js](const BridgeAnswer& a) {
      (void)gtk_loop_post(loop, [reply, js, text = web_bridge_reply_text(a)] {
        bridge_answer(reply, js, text);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      });
    };
    std::string text;
    if (jsc_value_is_string(message)) {
      gchar* s = jsc_value_to_string(message);
      text = s ? s : "";
      g_free(s);
    }
    BridgeMessage read = web_bridge_read_message(text);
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
    auto* shell = static_cast<GtkShell*>(p);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->context_.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    (void)std::sscanf(shell->context_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::automation_view), shell);
  }

  static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer p) {
    auto* shell = static_cast<GtkShell*>(p);
    shell->show_main_window_now();
    return shell->view_of(app::kMainWindowLabel);
  }

  ShellBuilder builder_;
  AppContext context_;
  platform::SingleInstance& guard_;
  platform::ThreadLauncher& threads_;
  GtkShellOptions options_;
  std::shared_ptr<GtkLoopState> loop_state_ = std::make_shared<GtkLoopState>();
  std::unique_ptr<app::QuitSignalWatch> quit_watch_;
  std::atomic<bool> quit_asked_{false};  // a quit signal came (set on the signal thread)
  GMainLoop* loop_ = nullptr;
  WebKitWebContext* web_ = nullptr;
  bool icon_applied_ = false;                               // loop thread only
  std::map<std::string, OpenWindow, std::less<>> windows_;  // loop thread only
  std::function<bool(app::AppHandle&, const app::RunEvent&)> on_run_event_;
  int exit_code_ = 0;
};

}  // namespace

bool gtk_shell_available() { return gtk_init_check(nullptr, nullptr) != FALSE; }

void gtk_shell_prepare_process() { ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0); }

Result<std::unique_ptr<DesktopShell>> make_gtk_shell(ShellBuilder builder, const AppContext& context,
                                                     platform::SingleInstance& guard, platform::ThreadLauncher& threads,
                                                     GtkShellOptions options) {
  auto shell = std::make_unique<GtkShell>(std::move(builder), context, guard, threads, std::move(options));
  if (auto st = shell->start(); !st) return st.error();
  return std::unique_ptr<DesktopShell>(std::move(shell));
}

namespace {

GtkShell* gtk_shell_of(DesktopShell& shell) { return dynamic_cast<GtkShell*>(&shell); }

}  // namespace

void gtk_shell_evaluate(DesktopShell& shell, std::string_view label, std::string_view script,
                        std::function<void(Result<std::string>)> done) {
  GtkShell* gtk = gtk_shell_of(shell);
  WebKitWebView* view = gtk ? gtk->view_of(label) : nullptr;
  if (!view) return done(Error("no window " + std::string(label)));
  auto* boxed = new std::function<void(Result<std::string>)>(std::move(done));
  const std::string text(script);
  webkit_web_view_evaluate_javascript(
      view, text.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::function<void(Result<std::string>)>> cb(
            static_cast<std::function<void(Result<std::string>)>*>(p));
        GError* err = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &err);
        if (!value) {
          std::string why = err ? err->message : "the script failed";
          if (err) g_error_free(err);
          return (*cb)(Error(why));
        }
        gchar* s = jsc_value_to_string(value);
        std::string out = s ? s : "";
        g_free(s);
        g_object_unref(value);
        (*cb)(std::move(out));
      },
      boxed);
}

void gtk_shell_snapshot(DesktopShell& shell, std::string_view label, std::string png_path,
                        std::function<void(Status)> done) {
  GtkShell* gtk = gtk_shell_of(shell);
  WebKitWebView* view = gtk ? gtk->view_of(label) : nullptr;
  if (!view) return done(Error("no window " + std::string(label)));
  struct Pending {
    std::string path;
    std::function<void(Status)> done;
  };
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer p) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
        GError* err = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &err);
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
      new Pending{std::move(png_path), std::move(done)});
}

}  // namespace kst::desktop::shell
