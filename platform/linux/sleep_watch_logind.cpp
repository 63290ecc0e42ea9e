// logind tells of each suspend on the system bus: PrepareForSleep(true) before it and
// PrepareForSleep(false) once the computer is back. The watch listens on a connection of its own,
// dispatched by a main context on a thread of its own, so neither the GTK loop nor another user of
// the shared bus connection stands between the signal and the program.

#include <gio/gio.h>
#include <time.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "core/base/log.hpp"
#include "platform/sleep_inhibitor.hpp"

namespace kst::platform {
namespace {

std::chrono::nanoseconds sleep_watch_clock(clockid_t id) {
  timespec ts{};
  ::clock_gettime(id, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::string sleep_watch_gerror_text(GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

class LogindSleepWatch final : public SleepWatch {
 public:
  LogindSleepWatch() = default;
  LogindSleepWatch(const LogindSleepWatch&) = delete;
  LogindSleepWatch& operator=(const LogindSleepWatch&) = delete;

  ~LogindSleepWatch() override {
    if (thread_) {
      // Queued on the watch's context: a quit before its loop runs is not lost.
      g_main_context_invoke(
          context_,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
      thread_->join();
    }
    if (loop_) g_main_loop_unref(loop_);
    if (context_) g_main_context_unref(context_);
    if (bus_) g_object_unref(bus_);
  }

  std::chrono::nanoseconds suspended() const override {
    // The boot-time clock runs on through a suspend, the monotonic one stops; the two reads are
    // nanoseconds apart, far below any suspend.
    const auto monotonic = sleep_watch_clock(CLOCK_MONOTONIC);
    const auto boot = sleep_watch_clock(CLOCK_BOOTTIME);
    return std::max(boot - monotonic, std::chrono::nanoseconds::zero());
  }

  std::uint64_t resumes() const override { return resumes_.load(); }

  void set_resume_wake(std::shared_ptr<ChangeWake> wake) override {
    std::lock_guard l(m_);
    wake_ = std::move(wake);
  }

  Status start(ThreadLauncher& threads) {
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
    if (!address) return Error("system bus: " + sleep_watch_gerror_text(err));
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(address);
    if (!bus_) return Error("system bus: " + sleep_watch_gerror_text(err));
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    auto thread = threads.start({"sleep-watch", 0}, [this] { run(); });
    if (!thread.ok()) return std::move(thread).error();
    thread_ = std::move(*thread);
    return {};
  }

 private:
  void run() {
    g_main_context_push_thread_default(context_);
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus_, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &LogindSleepWatch::on_prepare_for_sleep, this, nullptr);
    g_main_loop_run(loop_);
    g_dbus_connection_signal_unsubscribe(bus_, subscription);
    g_main_context_pop_thread_default(context_);
  }

  static void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer self) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean going_to_sleep = TRUE;
    g_variant_get(parameters, "(b)", &going_to_sleep);
    if (going_to_sleep) return;
    auto& watch = *static_cast<LogindSleepWatch*>(self);
    watch.resumes_.fetch_add(1);
    std::shared_ptr<ChangeWake> wake;
    {
      std::lock_guard l(watch.m_);
      wake = watch.wake_;
    }
    if (wake) wake->ring();
  }

  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::unique_ptr<ThreadHandle> thread_;
  std::atomic<std::uint64_t> resumes_{0};
  std::mutex m_;
  std::shared_ptr<ChangeWake> wake_;  // m_
};

}  // namespace

std::shared_ptr<SleepWatch> make_logind_sleep_watch(ThreadLauncher& threads) {
  auto watch = std::make_shared<LogindSleepWatch>();
  if (Status started = watch->start(threads); !started.ok())
    log_at(LogLevel::kDebug, "sleep",
           "sleep: logind's resume signal is not heard (" + started.error().message() +
               "); a resume is told by the clocks alone");
  return watch;
}

}  // namespace kst::platform
