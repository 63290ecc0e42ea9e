#include "desktop/shell/window_process.hpp"

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "core/base/log.hpp"
#include "core/json/write.hpp"
#include "desktop/shell/gtk_loop.hpp"
#include "desktop/shell/web_process_env.hpp"
#include "desktop/shell/window_class.hpp"
#include "desktop/shell/window_host.hpp"
#include "desktop/shell/window_link.hpp"

namespace kst::desktop::shell {
namespace {

constexpr std::string_view kLinkFdFlag = "--link-fd=";
constexpr std::string_view kAutomationFlag = "--automation";
constexpr std::string_view kEphemeralFlag = "--ephemeral-storage";

const char* flag_text(bool b) { return b ? "1" : "0"; }

// The window process's log lines go to the program's log, through the link, in order with the
// rest of what it says. Lines from other threads are carried to the loop first.
class LinkLogSink final : public LogSink {
 public:
  LinkLogSink(std::shared_ptr<GtkLoopState> loop, WindowLink& link) : loop_(std::move(loop)), link_(link) {}
  void write(const LogRecord& record) override {
    std::string line(record.text);
    if (!record.component.empty()) line = std::string(record.component) + ": " + line;
    const auto send = [this, line] { link_.send(LinkMessage{LinkKind::kLog, 0, {line}}); };
    if (!gtk_run_here(send)) (void)gtk_loop_post(loop_, send);
  }

 private:
  std::shared_ptr<GtkLoopState> loop_;
  WindowLink& link_;
};

// The process ends with the program: its own quit signals end it at once (no state of its own
// is lost), and so does the program's end.
void window_process_signals() {
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // Started through /proc/self/exe, the process would be named "exe".
  (void)::prctl(PR_SET_NAME, "kestralon-win");
}

// What the web view library and its web process read from the environment, set before either is
// loaded and before any thread starts. Its memory-pressure poller read a /proc file a byte at a
// time every few seconds; the web process keeps its own. A value the user set stays.
void window_process_environment() {
  ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
  web_process_env_apply();
}

// The carets of the pages' text fields do not blink. A blinking caret redraws its window twice a
// second for as long as the window shows, through the web process, this process and the display
// server: the picker, whose search field has the focus at every show, would cost most of a
// percent of a core for as long as it sits open. GTK's own fields stop blinking after
// "gtk-cursor-blink-timeout" (10 s without a key); the web view has no such timeout, so its
// caret stays drawn, as a GTK field's does after that time. The web view reads the blink time
// from this process's GTK settings (set before any view is made); its "blink off" is not taken
// as a caret that stays but redraws the caret at every frame, so the blink is made one of days.
void window_process_caret() { g_object_set(gtk_settings_get_default(), "gtk-cursor-blink-time", G_MAXINT, nullptr); }

// One message from the program.
void window_process_take(const LinkMessage& m, WindowHost* host, WindowLink& link,
                         std::map<std::uint64_t, std::function<void(BridgeAnswer)>>& asked, GMainLoop* loop) {
  if (m.kind == LinkKind::kQuit) return g_main_loop_quit(loop);
  if (m.kind == LinkKind::kReply) {
    auto it = asked.find(m.id);
    if (it == asked.end()) return;
    auto done = std::move(it->second);
    asked.erase(it);
    return done(BridgeAnswer{link_field(m, 0) == "1", link_field(m, 1)});
  }
  if (!host) return;
  const std::string& label = link_field(m, 0);
  const std::uint64_t id = m.id;
  switch (m.kind) {
    case LinkKind::kOpen:
      return host->open(label);
    case LinkKind::kHide:
      return host->hide(label);
    case LinkKind::kClose:
      return host->close(label);
    case LinkKind::kEmit:
      return host->emit(label, link_field(m, 1));
    case LinkKind::kEvaluate:
      return host->evaluate(label, link_field(m, 1), [&link, id](Result<std::string> r) {
        const bool ok = r.ok();
        link.send(
            LinkMessage{LinkKind::kEvaluated, id, {flag_text(ok), ok ? std::move(r).value() : r.error().to_string()}});
      });
    case LinkKind::kSnapshot:
      return host->snapshot(label, link_field(m, 1), [&link, id](Status st) {
        link.send(LinkMessage{LinkKind::kSnapshotted, id, {flag_text(st.ok()), st.ok() ? "" : st.error().to_string()}});
      });
    default:
      return;  // the program's own kinds, never sent this way
  }
}

}  // namespace

std::optional<WindowProcessArgs> window_process_args(const std::vector<std::string>& args) {
  if (args.empty() || args.front() != kWindowHostFlag) return std::nullopt;
  WindowProcessArgs out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.starts_with(kLinkFdFlag)) {
      const std::string n = a.substr(kLinkFdFlag.size());
      char* end = nullptr;
      const long fd = std::strtol(n.c_str(), &end, 10);
      if (n.empty() || *end != '\0' || fd < 0 || fd > 1 << 20) return std::nullopt;
      out.link_fd = static_cast<int>(fd);
    } else if (a == kAutomationFlag) {
      out.windows.automation = true;
    } else if (a == kEphemeralFlag) {
      out.windows.ephemeral_storage = true;
    } else {
      return std::nullopt;
    }
  }
  if (out.link_fd < 0) return std::nullopt;
  return out;
}

std::vector<std::string> window_process_command(const std::string& program, const WindowProcessArgs& args) {
  std::vector<std::string> out = {program, std::string(kWindowHostFlag),
                                  std::string(kLinkFdFlag) + std::to_string(args.link_fd)};
  if (args.windows.automation) out.emplace_back(kAutomationFlag);
  if (args.windows.ephemeral_storage) out.emplace_back(kEphemeralFlag);
  return out;
}

int window_process_main(const WindowProcessArgs& args, AppContext context) {
  window_process_signals();
  window_process_environment();
  // Before the display opens: GDK names its client leader window then.
  window_class_set();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("window process: no display\n", stderr);
    return 1;
  }
  window_process_caret();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto loop_state = std::make_shared<GtkLoopState>();
  std::unique_ptr<WindowHost> host;
  std::map<std::uint64_t, std::function<void(BridgeAnswer)>> asked;  // the pages' calls the program answers
  std::uint64_t next_id = 1;
  WindowLink link(
      args.link_fd, [&](LinkMessage m) { window_process_take(m, host.get(), link, asked, loop); },
      [&] { g_main_loop_quit(loop); });
  auto previous_sink = set_log_sink(std::make_shared<LinkLogSink>(loop_state, link));

  WindowHostEvents events;
  events.invoke = [&](commands::CommandCall call, std::function<void(BridgeAnswer)> done) {
    const std::uint64_t id = next_id++;
    asked.emplace(id, std::move(done));
    const bool has_args = call.args_text.has_value();
    link.send(LinkMessage{LinkKind::kInvoke,
                          id,
                          {call.window, call.name, has_args ? *call.args_text : std::string(), flag_text(has_args)}});
  };
  events.page_load = [&](std::string_view label, bool finished) {
    link.send(LinkMessage{LinkKind::kPageLoad, 0, {std::string(label), flag_text(finished)}});
  };
  events.window_changed = [&](const WindowReport& r) {
    link.send(LinkMessage{LinkKind::kWindow,
                          0,
                          {r.label, flag_text(r.open), flag_text(r.visible), flag_text(r.minimized),
                           std::to_string(r.width), std::to_string(r.height)}});
  };
  events.main_window_made = [&] { link.send(LinkMessage{LinkKind::kMainWindowMade, 0, {}}); };
  events.close_requested = [&](std::string_view label) {
    link.send(LinkMessage{LinkKind::kCloseRequested, 0, {std::string(label)}});
  };
  events.main_window_focus = [&](bool in) { link.send(LinkMessage{LinkKind::kFocus, 0, {"main", flag_text(in)}}); };
  events.open_url = [&](std::string uri) { link.send(LinkMessage{LinkKind::kOpenUrl, 0, {std::move(uri)}}); };

  auto made = make_window_host(std::move(context), args.windows, std::move(events));
  int code = 0;
  if (made) {
    host = std::move(made).value();
    g_main_loop_run(loop);
  } else {
    log_line("error: the windows cannot be shown: " + made.error().to_string());
    code = 1;
  }
  {
    std::lock_guard l(loop_state->m);
    loop_state->closed = true;
  }
  // Its windows' pending scripts end with errors, which still go out before the link closes.
  host.reset();
  set_log_sink(std::move(previous_sink));
  g_main_loop_unref(loop);
  return code;
}

}  // namespace kst::desktop::shell
