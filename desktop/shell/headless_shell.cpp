#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "core/base/log.hpp"
#include "desktop/shell/desktop_shell.hpp"
#include "desktop/shell/quit_signals.hpp"
#include "desktop/shell/single_instance.hpp"
#include "platform/global_hotkey.hpp"

namespace kst::desktop::shell {
namespace {

// The loop's queue, shared with the signal thread.
struct HeadlessLoopQueue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  std::optional<int> exit_code;
  bool closed = false;

  bool post(std::function<void()> job) {
    std::lock_guard l(m);
    if (closed) return false;
    jobs.push_back(std::move(job));
    cv.notify_one();
    return true;
  }
};

class HeadlessShell final : public DesktopShell, public AppHandle {
 public:
  HeadlessShell(ShellBuilder builder, platform::SingleInstance& guard, platform::ThreadLauncher& threads)
      : builder_(std::move(builder)), guard_(guard), threads_(threads) {}
  ~HeadlessShell() override {
    quit_watch_.reset();
    guard_.stop_listening();
  }

  Status start() {
    // The receiver of the single-instance hand-over: each message becomes a job of the loop.
    if (auto st = handover_listen(guard_, *this, builder_.second_launch); !st)
      log_line("warn: single-instance receiver not started: " + st.error().to_string());
    // The quit job runs only while the loop still takes jobs, that is while the shell exists.
    quit_watch_ = start_quit_signal_thread(threads_, [this, q = q_] {
      quit_asked_.store(true);
      q->post([this] { shell_quit(builder_, *this); });
    });
    return ok_status();
  }

  AppHandle& handle() override { return *this; }
  platform::GlobalHotkey& global_hotkey() override { return *no_hotkey_; }
  // It opens no display, so nothing waits for one.
  bool display_waiting() const override { return false; }
  void when_display(std::function<void()> job) override { job(); }

  int run(const std::function<bool(AppHandle&, const RunEvent&)>& on_run_event) override {
    // A quit that came during start-up goes ahead at once, without the set-up.
    if (builder_.setup_hook && !quit_asked_.load() && !quit_signal_waiting()) builder_.setup_hook(*this);
    for (;;) {
      std::function<void()> job;
      std::optional<int> exit_code;
      {
        std::unique_lock l(q_->m);
        q_->cv.wait(l, [&] { return !q_->jobs.empty() || q_->exit_code; });
        if (!q_->jobs.empty()) {
          job = std::move(q_->jobs.front());
          q_->jobs.pop_front();
        } else {
          exit_code = std::exchange(q_->exit_code, std::nullopt);
        }
      }
      if (job) {
        job();
        continue;
      }
      if (on_run_event(*this, RunEvent{RunEventKind::kExitRequested, exit_code})) continue;
      {
        std::lock_guard l(q_->m);
        q_->closed = true;
        q_->jobs.clear();
      }
      on_run_event(*this, RunEvent{RunEventKind::kExit, std::nullopt});
      return *exit_code;
    }
  }

  bool post(std::function<void()> job) override { return q_->post(std::move(job)); }
  void exit(int code) override {
    std::lock_guard l(q_->m);
    if (q_->closed) return;
    q_->exit_code = code;
    q_->cv.notify_one();
  }
  void remove_tray_icon(std::string_view) override {}
  void show_main_window() override {}
  void record_main_window_state() override {}

 private:
  ShellBuilder builder_;
  // Without a display there are no system-wide shortcuts; registering says so.
  std::unique_ptr<platform::GlobalHotkey> no_hotkey_ = platform::make_unavailable_global_hotkey();
  platform::SingleInstance& guard_;
  platform::ThreadLauncher& threads_;
  std::shared_ptr<HeadlessLoopQueue> q_ = std::make_shared<HeadlessLoopQueue>();
  std::unique_ptr<QuitSignalWatch> quit_watch_;
  std::atomic<bool> quit_asked_{false};  // a quit signal came (set on the signal thread)
};

}  // namespace

Result<std::unique_ptr<DesktopShell>> make_headless_shell(ShellBuilder builder, const AppContext&,
                                                          platform::SingleInstance& guard,
                                                          platform::ThreadLauncher& threads) {
  auto shell = std::make_unique<HeadlessShell>(std::move(builder), guard, threads);
  if (auto st = shell->start(); !st) return st.error();
  return std::unique_ptr<DesktopShell>(std::move(shell));
}

}  // namespace kst::desktop::shell
