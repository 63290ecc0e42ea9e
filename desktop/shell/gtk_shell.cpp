// The windowed shell of the program itself: the GTK loop that the tray, the hotkey and the
// dialogs run on, the single-instance hand-over and the quit signals. The windows are the window
// process's (desktop/shell/window_client): this process loads no web view, so in the tray it keeps
// none of one's memory. Every GTK call happens on the loop's thread; other threads reach it
// through post().

#include "desktop/shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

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

// GTK connects to the display server and waits for its answer without a limit. A server that
// does not answer within the probe's limit is no display: the program runs without windows (or
// on the X server beside a silent compositor) until it answers, instead of hanging before its
// quit signals are answered. The X server is chosen through GDK's allowed backends, never by
// setting GDK_BACKEND: other threads (the clipboard's connection among them) read the environment
// by now, and setenv under a getenv is a race.
struct DisplayNames {
  std::string backend, wayland, x;  // empty: unset
  // Whether a display server is named that GDK may take.
  bool any() const { return wayland_first() || !x.empty(); }
  bool wayland_first() const { return !wayland.empty() && (backend.empty() || backend.starts_with("wayland")); }
};

DisplayNames display_names() {
  const auto text = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  return {text("GDK_BACKEND"), text("WAYLAND_DISPLAY"), text("DISPLAY")};
}

enum class DisplayTarget : std::uint8_t { kNone, kWayland, kX };

// Which named display server answers now: the compositor where GDK takes it first, else the X
// server. `say`: the reasons the others do not go to the log.
DisplayTarget display_answering(const DisplayNames& n, int stop_fd, bool say) {
  const auto answered = [&](const std::string& silent) {
    if (say && !silent.empty()) log_line("display: " + silent);
    return silent.empty();
  };
  if (n.wayland_first()) {
    if (answered(platform::wayland_display_silence(n.wayland, stop_fd))) return DisplayTarget::kWayland;
    if (n.x.empty() || platform::display_wait_stopped(stop_fd)) return DisplayTarget::kNone;
    // GDK takes a backend the environment names only when it is allowed too.
    if (!n.backend.empty() && n.backend.find("x11") == std::string::npos) {
      if (say) log_line("display: GDK_BACKEND=" + n.backend + " leaves out the X server on " + n.x);
      return DisplayTarget::kNone;
    }
  } else if (n.x.empty()) {
    return DisplayTarget::kNone;
  }
  return answered(platform::x11_display_silence(n.x, {}, stop_fd)) ? DisplayTarget::kX : DisplayTarget::kNone;
}

bool gtk_display_open_now() { return gtk_init_check(nullptr, nullptr) != FALSE; }

// Opens the display `target` on this thread, which runs GTK from now on. Each is asked again
// first (quickly, as it has just answered): X holds that connection open while GTK makes its own,
// since an X server resets as its last client leaves, and a compositor gone silent since would
// hold GTK for ever.
std::optional<GtkDisplayOpened> display_open(const DisplayNames& n, DisplayTarget target, int stop_fd) {
  switch (target) {
    case DisplayTarget::kWayland: {
      const std::string silent = platform::wayland_display_silence(n.wayland, stop_fd);
      if (!silent.empty()) {
        log_line("display: " + silent);
        return std::nullopt;
      }
      return gtk_display_open_now() ? std::optional<GtkDisplayOpened>(GtkDisplayOpened{}) : std::nullopt;
    }
    case DisplayTarget::kX: {
      GtkDisplayOpened opened;
      if (n.wayland_first()) {
        log_line("display: the windows use the X server on " + n.x);
        gdk_set_allowed_backends("x11");
        opened.window_env = {"GDK_BACKEND=x11"};
      }
      bool ok = false;
      const std::string silent = platform::x11_display_silence(
          n.x, [&] { ok = gtk_display_open_now(); }, stop_fd);
      if (!silent.empty()) log_line("display: " + silent);
      return ok ? std::optional<GtkDisplayOpened>(std::move(opened)) : std::nullopt;
    }
    case DisplayTarget::kNone:
      break;
  }
  return std::nullopt;
}

class GtkShell final : public DesktopShell, public AppHandle {
 public:
  GtkShell(ShellBuilder builder, platform::SingleInstance& guard, platform::ThreadLauncher& threads,
           GtkShellOptions options)
      : builder_(std::move(builder)),
        guard_(guard),
        threads_(threads),
        options_(std::move(options)),
        display_waiting_(options_.display_late) {}

  ~GtkShell() override {
    quit_watch_.reset();
    display_wait_stop();
    display_wait_.reset();
    if (wait_stop_fd_ >= 0) ::close(wait_stop_fd_);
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
    wait_stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    quit_watch_ = start_quit_signal_thread(threads_, [this, loop = loop_state_] {
      quit_asked_.store(true);
      // A quit ends a wait on the display at once, the loop's own included.
      display_wait_stop();
      (void)gtk_loop_post(loop, [this] { shell_quit(builder_, *this); });
    });
    loop_ = g_main_loop_new(nullptr, FALSE);
    windows_ = std::make_unique<WindowClient>(WindowClientOptions{options_.window_program,
                                                                  {options_.automation, options_.ephemeral_storage},
                                                                  options_.window_env_unset,
                                                                  options_.window_env_set,
                                                                  options_.window_keep_hidden_first,
                                                                  options_.window_keep_hidden},
                                              window_events(), loop_state_);
    // A driving session attaches to the window process's web context before any window is open.
    if (options_.automation && !display_waiting_)
      if (auto st = windows_->start(); !st) return st;
    if (display_waiting_) {
      log_line("display: no display server answered; the tray and the windows come once one does");
      auto wait = threads_.start(platform::ThreadSpec{"display-wait", 0}, [this] { display_wait_main(); });
      if (!wait) return wait.error();
      display_wait_ = std::move(wait).value();
    }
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
    if (builder_.setup_hook && !quit_asked_.load() && !quit_signal_waiting()) builder_.setup_hook(*this);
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
      // A main window still waiting for the display is the window the user has.
      if (display_waiting_) return std::ranges::find(pending_windows_, kMainWindowLabel) != pending_windows_.end();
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

  bool display_waiting() const override { return display_waiting_; }

  void when_display(std::function<void()> job) override {
    if (display_waiting_)
      display_jobs_.push_back(std::move(job));
    else
      job();
  }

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
    // What waited for a display that never came goes with the loop's other jobs.
    display_jobs_.clear();
    pending_windows_.clear();
    exit_code_ = code;
    g_main_loop_quit(loop_);
  }

  void open_now(const std::string& label) {
    if (display_waiting_) {
      if (std::ranges::find(pending_windows_, label) == pending_windows_.end()) pending_windows_.push_back(label);
      return;
    }
    windows_->open(label);
    if (label == kMainWindowLabel && builder_.settings) set_main_window_open(*builder_.settings, true);
  }

  // The display wait's thread: asks the named display servers again after each pause (1 s,
  // doubling to a minute) until one answers and the loop has opened it, or the shell stops.
  void display_wait_main() {
    auto pause = std::chrono::milliseconds(1000);
    for (;;) {
      pollfd p{wait_stop_fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(pause.count())) != 0) return;  // stopped (or the descriptor failed)
      const DisplayTarget target = display_answering(names_, wait_stop_fd_, false);
      if (platform::display_wait_stopped(wait_stop_fd_)) return;
      if (target != DisplayTarget::kNone) {
        std::unique_lock l(wait_m_);
        wait_answer_.reset();
        if (!post([this, target] { display_open_late(target); })) return;
        wait_cv_.wait(l, [&] { return wait_answer_.has_value() || wait_stopped_; });
        if (wait_stopped_ || *wait_answer_) return;
      }
      pause = std::min(pause * 2, std::chrono::milliseconds(std::chrono::minutes(1)));
    }
  }

  void display_wait_stop() {
    {
      std::lock_guard l(wait_m_);
      wait_stopped_ = true;
    }
    wait_cv_.notify_all();
    if (wait_stop_fd_ >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(wait_stop_fd_, &one, sizeof one);
    }
  }

  // On the loop: the display that answered is opened here, where GTK runs from now on; then what
  // waited for it, in the order it was asked.
  void display_open_late(DisplayTarget target) {
    std::optional<GtkDisplayOpened> opened;
    if (display_waiting_) opened = display_open(names_, target, wait_stop_fd_);
    if (opened) {
      quit_on_display_loss();
      log_line("display: the display server answers now; the tray and the windows come");
      windows_->add_env(opened->window_env);
      display_waiting_ = false;
      if (options_.display_opened) options_.display_opened();
      for (auto& job : std::exchange(display_jobs_, {})) job();
      if (options_.automation)
        if (auto st = windows_->start(); !st) log_line("error: the window process: " + st.error().to_string());
      for (const auto& label : std::exchange(pending_windows_, {})) open_now(label);
    }
    {
      std::lock_guard l(wait_m_);
      wait_answer_ = !display_waiting_;
    }
    wait_cv_.notify_all();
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
  // While no display has answered (loop thread only): what waits for one.
  const DisplayNames names_ = display_names();
  bool display_waiting_ = false;
  std::vector<std::function<void()>> display_jobs_;
  std::vector<std::string> pending_windows_;
  // The display wait: its thread, the descriptor that ends its waits, and the loop's answer to
  // each open it asked for (wait_m_).
  std::unique_ptr<platform::ThreadHandle> display_wait_;
  int wait_stop_fd_ = -1;
  std::mutex wait_m_;
  std::condition_variable wait_cv_;
  std::optional<bool> wait_answer_;
  bool wait_stopped_ = false;
};

GtkShell* gtk_shell_of(DesktopShell& shell) { return dynamic_cast<GtkShell*>(&shell); }

}  // namespace

GtkDisplayStart gtk_shell_open_display() {
  // Named before GDK opens the display: its client leader window takes the class then.
  window_class_set();
  // A quit signal ends the wait at once: the program then quits without windows.
  const QuitSignalsTakenHere signals_here;
  const int stop_fd = quit_signal_waiting_fd();
  const DisplayNames names = display_names();
  GtkDisplayStart start;
  if (!names.any()) {
    start.opened = gtk_display_open_now() ? std::optional<GtkDisplayOpened>(GtkDisplayOpened{}) : std::nullopt;
  } else if (const DisplayTarget target = display_answering(names, stop_fd, true); target != DisplayTarget::kNone) {
    start.opened = display_open(names, target, stop_fd);
  } else {
    start.late = !platform::display_wait_stopped(stop_fd);
  }
  if (start.opened) quit_on_display_loss();
  return start;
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
