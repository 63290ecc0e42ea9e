// The windowed shell of the program itself: the GTK loop that the tray, the hotkey and the
// dialogs run on, the single-instance hand-over and the quit signals. The windows are the window
// process's (desktop/shell/window_client): this process loads no web view, so in the tray it keeps
// none of one's memory. Every GTK call happens on the loop's thread; other threads reach it
// through post().

#include "desktop/shell/gtk_shell.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/base/log.hpp"
#include "desktop/shell/desktop_shell.hpp"
#include "desktop/shell/display_loss.hpp"
#include "desktop/shell/gtk_loop.hpp"
#include "desktop/shell/main_window.hpp"
#include "desktop/shell/quit_signals.hpp"
#include "desktop/shell/single_instance.hpp"
#include "desktop/shell/window_class.hpp"
#include "desktop/shell/window_client.hpp"
#include "platform/display_probe.hpp"

namespace kst::desktop::shell {
namespace {

class GtkShell final : public DesktopShell, public AppHandle {
 public:
  GtkShell(ShellBuilder builder, platform::SingleInstance& guard, platform::ThreadLauncher& threads,
           GtkShellOptions options)
      : builder_(std::move(builder)), guard_(guard), threads_(threads), options_(std::move(options)) {}

  ~GtkShell() override {
    quit_watch_.reset();
    guard_.stop_listening();
    // Jobs still queued hold this shell: from here on they are dropped.
    {
      std::lock_guard l(loop_state_->m);
      loop_state_->closed = true;
    }
    // The window process is told to end and waited for.
    windows_.reset();
    if (loop_) g_main_loop_unref(loop_);
  }

  Status start() {
    // First: a quit signal that is already waiting is seen before run() decides on the set-up.
    quit_watch_ = start_quit_signal_thread(threads_, [this, loop = loop_state_] {
      quit_asked_.store(true);
      (void)gtk_loop_post(loop, [this] { shell_quit(builder_, *this); });
    });
    loop_ = g_main_loop_new(nullptr, FALSE);
    windows_ = std::make_unique<WindowClient>(WindowClientOptions{options_.window_program,
                                                                  {options_.automation, options_.ephemeral_storage},
                                                                  options_.window_env_unset,
                                                                  options_.window_env_set,
                                                                  options_.window_keep_hidden},
                                              window_events(), loop_state_);
    // A driving session attaches to the window process's web context before any window is open.
    if (options_.automation)
      if (auto st = windows_->start(); !st) return st;
    if (auto st = handover_listen(guard_, *this, builder_.second_launch); !st)
      log_line("warn: single-instance receiver not started: " + st.error().to_string());
    return ok_status();
  }

  AppHandle& handle() override { return *this; }

  int run(const std::function<bool(AppHandle&, const RunEvent&)>& on_run_event) override {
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
    on_loop([this] { open_now(std::string(kMainWindowLabel)); });
  }

  void record_main_window_state() override {
    const bool open = ask_loop<bool>(false, [this] {
      auto w = windows_->window(kMainWindowLabel);
      return w && w->visible && !w->minimized;
    });
    if (builder_.settings) set_main_window_open(*builder_.settings, open);
  }

  void open_window(std::string_view label) override {
    on_loop([this, label = std::string(label)] { open_now(label); });
  }

  void hide_window(std::string_view label) override {
    on_loop([this, label = std::string(label)] { windows_->hide(label); });
  }

  void close_window(std::string_view label) override {
    on_loop([this, label = std::string(label)] { windows_->close(label); });
  }

  std::optional<bool> window_visible(std::string_view label) override {
    return ask_loop<std::optional<bool>>(std::nullopt, [this, label = std::string(label)]() -> std::optional<bool> {
      auto w = windows_->window(label);
      if (!w) return std::nullopt;
      return w->visible;
    });
  }

  std::optional<WindowNativeHealth> window_native_health(std::string_view label) override {
    return ask_loop<std::optional<WindowNativeHealth>>(
        std::nullopt, [this, label = std::string(label)]() -> std::optional<WindowNativeHealth> {
          auto w = windows_->window(label);
          if (!w) return std::nullopt;
          return WindowNativeHealth{w->visible, w->minimized, w->width, w->height};
        });
  }

  void notify(std::string_view title, std::string_view body) override {
    if (options_.notifier) (void)options_.notifier->show(title, body);
  }

  platform::GlobalHotkey& global_hotkey() override { return options_.hotkey ? *options_.hotkey : *no_hotkey_; }

  bool emit(std::string_view event, std::string_view payload_json) override {
    return post(
        [this, event = std::string(event), payload = std::string(payload_json)] { windows_->emit(event, payload); });
  }

  WindowClient& windows() { return *windows_; }

 private:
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
    if (on_run_event_ && on_run_event_(*this, RunEvent{RunEventKind::kExitRequested, code})) return;
    {
      std::lock_guard l(loop_state_->m);
      loop_state_->closed = true;
    }
    if (on_run_event_) on_run_event_(*this, RunEvent{RunEventKind::kExit, std::nullopt});
    exit_code_ = code;
    g_main_loop_quit(loop_);
  }

  void open_now(const std::string& label) {
    windows_->open(label);
    if (label == kMainWindowLabel && builder_.settings) set_main_window_open(*builder_.settings, true);
  }

  WindowClientEvents window_events() {
    WindowClientEvents e;
    e.invoke = builder_.invoke;
    e.page_load = builder_.page_load_hook;
    e.window_changed = [this](const WindowReport& r) {
      if (r.label == kMainWindowLabel && !r.open && builder_.settings) set_main_window_open(*builder_.settings, false);
      if (!r.open && builder_.window_gone) builder_.window_gone(r.label);
    };
    e.main_window_made = builder_.main_window_made;
    e.close_requested = [this](std::string_view label) {
      if (label == kMainWindowLabel)
        main_window_event(builder_.settings.get(), WindowEvent::kCloseRequested);
      else if (label == "dedupe")
        dedupe_window_event(WindowEvent::kCloseRequested);
    };
    e.main_window_focus = [](bool in) {
      main_window_event(nullptr, in ? WindowEvent::kFocused : WindowEvent::kUnfocused);
    };
    e.open_url = options_.open_url;
    return e;
  }

  ShellBuilder builder_;
  platform::SingleInstance& guard_;
  platform::ThreadLauncher& threads_;
  GtkShellOptions options_;
  // What the hotkey is registered with when the program gave the shell no facility.
  std::unique_ptr<platform::GlobalHotkey> no_hotkey_ = platform::make_unavailable_global_hotkey();
  std::shared_ptr<GtkLoopState> loop_state_ = std::make_shared<GtkLoopState>();
  std::unique_ptr<QuitSignalWatch> quit_watch_;
  std::atomic<bool> quit_asked_{false};  // a quit signal came (set on the signal thread)
  GMainLoop* loop_ = nullptr;
  std::unique_ptr<WindowClient> windows_;
  std::function<bool(AppHandle&, const RunEvent&)> on_run_event_;
  int exit_code_ = 0;
};

GtkShell* gtk_shell_of(DesktopShell& shell) { return dynamic_cast<GtkShell*>(&shell); }

}  // namespace

namespace {

// GTK connects to the display server and waits for its answer without a limit. A server that
// does not answer within the probe's limit is no display: the program runs without windows (or
// on the X server beside a silent compositor) instead of hanging before its quit signals are
// answered. `open` opens GTK's display once the server has answered. The X server is chosen
// through GDK's allowed backends, never by setting GDK_BACKEND: other threads (the clipboard's
// connection among them) read the environment by now, and setenv under a getenv is a race.
std::optional<GtkDisplayOpened> gtk_open_answering_display(const std::function<bool()>& open) {
  const char* backend = std::getenv("GDK_BACKEND");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x = std::getenv("DISPLAY");
  const bool x_named = x && *x;
  const auto opened = [](bool ok, std::vector<std::string> window_env = {}) {
    return ok ? std::optional<GtkDisplayOpened>(GtkDisplayOpened{std::move(window_env)}) : std::nullopt;
  };
  const auto open_x = [&] {
    bool ok = false;
    std::string silent = platform::x11_display_silence(x, [&] { ok = open(); });
    if (!silent.empty()) log_line("display: " + silent);
    return ok;
  };
  const bool wayland_first = wayland && *wayland && (!backend || std::string_view(backend).starts_with("wayland"));
  if (wayland_first) {
    std::string silent = platform::wayland_display_silence(wayland);
    if (silent.empty()) return opened(open());
    log_line("display: " + silent);
    if (!x_named) return std::nullopt;
    // GDK takes a backend the environment names only when it is allowed too.
    if (backend && std::string_view(backend).find("x11") == std::string_view::npos) {
      log_line("display: GDK_BACKEND=" + std::string(backend) + " leaves out the X server on " + std::string(x));
      return std::nullopt;
    }
    log_line("display: the windows use the X server on " + std::string(x));
    gdk_set_allowed_backends("x11");
    return opened(open_x(), {"GDK_BACKEND=x11"});
  }
  if (!x_named) return opened(open());  // GTK says there is no display
  return opened(open_x());
}

}  // namespace

std::optional<GtkDisplayOpened> gtk_shell_open_display() {
  auto opened = gtk_open_answering_display([] { return gtk_init_check(nullptr, nullptr) != FALSE; });
  if (!opened) return std::nullopt;
  window_class_set();
  quit_on_display_loss();
  return opened;
}

std::vector<std::string> gtk_shell_prepare_process() {
  if (std::getenv("GDK_GL")) return {};
  ::setenv("GDK_GL", "disable", 1);
  return {"GDK_GL"};
}

Result<std::unique_ptr<DesktopShell>> make_gtk_shell(ShellBuilder builder, const AppContext&,
                                                     platform::SingleInstance& guard, platform::ThreadLauncher& threads,
                                                     GtkShellOptions options) {
  // The pages and the window icon are the window process's own; this process shows neither.
  auto shell = std::make_unique<GtkShell>(std::move(builder), guard, threads, std::move(options));
  if (auto st = shell->start(); !st) return st.error();
  return std::unique_ptr<DesktopShell>(std::move(shell));
}

void gtk_shell_evaluate(DesktopShell& shell, std::string_view label, std::string_view script,
                        std::function<void(Result<std::string>)> done) {
  GtkShell* gtk = gtk_shell_of(shell);
  if (!gtk) return done(Error("no window " + std::string(label)));
  gtk->windows().evaluate(label, script, std::move(done));
}

void gtk_shell_snapshot(DesktopShell& shell, std::string_view label, std::string png_path,
                        std::function<void(Status)> done) {
  GtkShell* gtk = gtk_shell_of(shell);
  if (!gtk) return done(Error("no window " + std::string(label)));
  gtk->windows().snapshot(label, std::move(png_path), std::move(done));
}

std::optional<pid_t> gtk_shell_window_process(DesktopShell& shell) {
  GtkShell* gtk = gtk_shell_of(shell);
  return gtk ? gtk->windows().process() : std::nullopt;
}

}  // namespace kst::desktop::shell
