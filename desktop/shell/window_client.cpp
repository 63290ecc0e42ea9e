/*
 * Runs one child process at a time and talks to it in LinkMessages over a socket pair. Calls such
 * as open() and evaluate() send a message; what comes back reaches take(), which updates windows_,
 * completes waiting callbacks or calls the owner's events. A process told to quit moves from
 * current_ to leaving_, where it is still read until it is reaped. Its end shows up twice, as a
 * closed link and as a child exit, in either order, and child_gone() acts on the first only.
 * Changes to windows_ are followed by keep_while_hidden(), which runs the timer that ends a
 * process with nothing but hidden windows.
 */
#include "desktop/shell/window_client.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/base/log.hpp"
#include "core/json/parse.hpp"
#include "desktop/shell/window_link.hpp"
#include "desktop/shell/window_process.hpp"

extern char** environ;

namespace kst::desktop::shell {
namespace {

// The descriptor the window process finds its end of the link on.
constexpr int kChildLinkFd = 3;

bool client_flag(const LinkMessage& m, std::size_t i) { return link_field(m, i) == "1"; }

// The whole field must be a number from 0 to 16777215, otherwise the result is 0: "640" gives 640,
// while "640px", "-1" and "16777216" give 0.
int client_int(const LinkMessage& m, std::size_t i) {
  const std::string& s = link_field(m, i);
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  return end && *end == '\0' && v >= 0 && v < (1 << 24) ? static_cast<int>(v) : 0;
}

}  // namespace

// One started process, owned through current_ or leaving_. The link and watch callbacks hold weak
// pointers to it, so a callback that comes after the last owner let go does nothing.
struct WindowClient::Child {
  pid_t pid = -1;
  std::unique_ptr<WindowLink> link;
  guint watch = 0;
  bool gone = false;    // its link closed
  bool exited = false;  // reaped
  // Ids start at 1; messages that expect no answer carry 0.
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void(const LinkMessage&)>> waiting;  // evaluations, snapshots
};

namespace {

// Carries the exit callback through GLib's untyped pointer. The watch's destroy notify deletes it,
// both after the callback has run and when the source is removed early.
struct ChildWatch {
  std::function<void(int status)> exited;
};

}  // namespace

// Starts no process. The first keep is capped by the longest one: a first keep of 60 s with a
// limit of 30 s starts at 30 s.
WindowClient::WindowClient(WindowClientOptions options, WindowClientEvents events, std::shared_ptr<GtkLoopState> loop)
    : options_(std::move(options)),
      events_(std::move(events)),
      loop_(std::move(loop)),
      keep_now_(std::min(options_.keep_hidden_first, options_.keep_hidden)) {}

WindowClient::~WindowClient() {
  // From here on only its log lines are taken: the shell is going.
  events_ = WindowClientEvents{};
  // The timer holds a raw pointer to this object, so it must not outlive it.
  if (keep_timer_) g_source_remove(std::exchange(keep_timer_, 0));
  if (current_) {
    if (current_->link) current_->link->send(LinkMessage{LinkKind::kQuit, 0, {}});
    leaving_.push_back(std::move(current_));
  }
  // The loop has to turn here because the child watch, which sets `exited` and erases the entry
  // from leaving_, runs from it. An empty list ends the wait at once.
  gtk_loop_turn_until(
      [this] { return std::all_of(leaving_.begin(), leaving_.end(), [](const auto& c) { return c->exited; }); }, 5000);
  for (auto& c : leaving_) {
    if (c->exited) continue;
    log_line("warn: the window process did not end; stopping it");
    // The watch goes first, so that the waitpid below is the only one to reap this pid.
    if (c->watch) g_source_remove(std::exchange(c->watch, 0));
    ::kill(c->pid, SIGKILL);
    while (::waitpid(c->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  leaving_.clear();
}

// Succeeds without a second process when one is already running. The error is general because
// child() has logged the reason.
Status WindowClient::start() {
  if (child()) return ok_status();
  return Error("the window process cannot be started");
}

// Returns the running process or starts one. On failure it returns null and leaves current_ empty,
// so the next call tries again.
std::shared_ptr<WindowClient::Child> WindowClient::child() {
  if (current_) return current_;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    log_line(std::string("error: the window process cannot be started: ") + std::strerror(errno));
    return nullptr;
  }
  const std::vector<std::string> args =
      window_process_command(options_.program.string(), {kChildLinkFd, options_.windows});
  // These pointers reach into `args`, which must stay unchanged until the spawn; the environment
  // list below borrows from environ and env_set in the same way.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // A descriptor duplicated onto itself would keep its close-on-exec flag.
  int child_end = sv[1];
  // When sv[1] is already 3, this makes a copy at 4 or above, so that the dup2 onto 3 is a real
  // one.
  if (child_end == kChildLinkFd) child_end = ::fcntl(sv[1], F_DUPFD_CLOEXEC, kChildLinkFd + 1);
  posix_spawn_file_actions_adddup2(&files, child_end, kChildLinkFd);
  // Nothing else of the program's (its stores, its sockets) goes into the process that shows pages.
  posix_spawn_file_actions_addclosefrom_np(&files, kChildLinkFd + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals are inherited through exec. The empty mask and the default actions
  // keep this process's own signal setup from carrying over to the child.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags the mask and the defaults set above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> envp;
  // Matches the whole name up to the equals sign: "LANG" matches "LANG=C" but not "LANGUAGE=en".
  const auto names = [](std::string_view entry, std::string_view n) {
    return entry.size() > n.size() && entry.starts_with(n) && entry[n.size()] == '=';
  };
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    // An inherited entry is also dropped when env_set gives the same name, so "A=0" does not stand
    // beside a new "A=1".
    const bool unset = std::any_of(options_.env_unset.begin(), options_.env_unset.end(),
                                   [&](const std::string& n) { return names(entry, n); }) ||
                       std::any_of(options_.env_set.begin(), options_.env_set.end(), [&](const std::string& v) {
                         return names(entry, std::string_view(v).substr(0, v.find('=')));
                       });
    if (!unset) envp.push_back(*e);
  }
  // Added after the filtering, so a name listed in both env_unset and env_set ends up set.
  for (const auto& v : options_.env_set) envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, which is why the message below uses `rc` and not
  // errno.
  const int rc = ::posix_spawn(&pid, argv[0], &files, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  // The child's end must be closed on this side, or the link would never read as closed when the
  // child ends.
  if (child_end != sv[1]) ::close(child_end);
  ::close(sv[1]);
  if (rc != 0) {
    ::close(sv[0]);
    log_line("error: the window process cannot be started: " + options_.program.string() + ": " + std::strerror(rc));
    return nullptr;
  }
  auto c = std::make_shared<Child>();
  c->pid = pid;
  // The Child owns the link, so a shared pointer inside the link's callbacks would keep both alive
  // for good.
  std::weak_ptr<Child> weak = c;
  c->link = std::make_unique<WindowLink>(
      sv[0],
      [this, weak](LinkMessage m) {
        if (auto from = weak.lock()) take(from, std::move(m));
      },
      [this, weak] {
        if (auto from = weak.lock()) child_gone(from);
      });
  auto* watch = new ChildWatch{[this, weak](int status) {
    auto from = weak.lock();
    if (!from) return;
    // GLib drops a child watch once it has fired; clearing the id keeps the destructor from
    // removing it again.
    from->watch = 0;
    from->exited = true;
    // This is the raw wait status: an exit code of 1 is logged as 256, an end by SIGKILL as 9.
    if (!g_spawn_check_wait_status(status, nullptr))
      log_line("warn: the window process ended with status " + std::to_string(status));
    child_gone(from);
    // Needed when the link closed first, as child_gone() then returns early. `from` keeps the
    // Child alive until this callback ends.
    std::erase(leaving_, from);
  }};
  c->watch = g_child_watch_add_full(
      G_PRIORITY_DEFAULT, pid,
      [](GPid child, gint status, gpointer p) {
        static_cast<ChildWatch*>(p)->exited(status);
        g_spawn_close_pid(child);
      },
      watch, [](gpointer p) { delete static_cast<ChildWatch*>(p); });
  current_ = c;
  keep_now_ = std::min(options_.keep_hidden_first, options_.keep_hidden);  // a new process earns its keep anew
  return c;
}

// Fails the waiting callbacks in the form take() would pass on: "0" and a reason.
void WindowClient::child_gone(const std::shared_ptr<Child>& c) {
  if (c->gone) return;
  c->gone = true;
  auto waiting = std::exchange(c->waiting, {});
  for (auto& [id, done] : waiting) done(LinkMessage{LinkKind::kEvaluated, id, {"0", "the window process ended"}});
  // A process already in leaving_ has no say over windows_, which may by now describe a newer
  // process.
  if (c != current_) return;
  // Its windows went with it.
  auto windows = std::exchange(windows_, {});
  // With windows_ empty this only stops the keep timer.
  keep_while_hidden();
  leaving_.push_back(std::move(current_));
  // By now current_ is null and windows_ is empty, so a handler that calls open() gets a new
  // process.
  for (auto& [label, r] : windows) {
    WindowReport gone;
    gone.label = label;
    if (events_.window_changed) events_.window_changed(gone);
  }
  // If not yet reaped, it stays in leaving_ for its watch, or the destructor, to finish.
  if (!c->exited) return;
  std::erase(leaving_, c);
}

// Does not wait for the end: an open() right after this starts a new process while the old one
// shuts down.
void WindowClient::let_go_if_unused() {
  if (options_.windows.automation || options_.windows.ephemeral_storage) return;
  if (!current_ || !windows_.empty()) return;
  if (keep_timer_) g_source_remove(std::exchange(keep_timer_, 0));
  if (current_->link) current_->link->send(LinkMessage{LinkKind::kQuit, 0, {}});
  leaving_.push_back(std::move(current_));
}

void WindowClient::keep_while_hidden() {
  const bool shown = std::any_of(windows_.begin(), windows_.end(), [](const auto& w) { return w.second.visible; });
  if (shown || windows_.empty() || options_.windows.automation || options_.windows.ephemeral_storage) {
    if (keep_timer_) g_source_remove(std::exchange(keep_timer_, 0));
    return;
  }
  if (keep_timer_) return;  // the first hide's time counts
  // A negative keep counts as 0 and an oversized one is cut to guint's range; the default first
  // keep gives 60000 ms.
  const auto ms = std::max<std::int64_t>(0, keep_now_.count());
  keep_timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::min<std::int64_t>(ms, G_MAXUINT)),
      [](gpointer p) {
        static_cast<WindowClient*>(p)->let_go_hidden();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void WindowClient::let_go_hidden() {
  // The timer ends itself by returning G_SOURCE_REMOVE; with the id still set, let_go_if_unused()
  // would remove it as well.
  keep_timer_ = 0;
  log_line("the window process goes: no window has shown for a while");
  // Its hidden windows go with it; the program hears of each as gone, as when the process ends.
  auto windows = std::exchange(windows_, {});
  // Works only because windows_ was emptied first: it does nothing while a window is listed.
  let_go_if_unused();
  for (auto& [label, r] : windows) {
    WindowReport gone;
    gone.label = label;
    if (events_.window_changed) events_.window_changed(gone);
  }
}

// Logs, answers and page commands are taken from any process, even a leaving one. Window events
// count only from current_, so a late report cannot change the windows of its successor.
void WindowClient::take(const std::shared_ptr<Child>& from, LinkMessage m) {
  const bool current = from == current_;
  switch (m.kind) {
    case LinkKind::kLog:
      return log_line(link_field(m, 0));
    case LinkKind::kEvaluated:
    case LinkKind::kSnapshotted: {
      auto it = from->waiting.find(m.id);
      if (it == from->waiting.end()) return;
      auto done = std::move(it->second);
      // Erased before the call, so the callback may start another evaluation and child_gone()
      // finds nothing left to fail.
      from->waiting.erase(it);
      return done(m);
    }
    case LinkKind::kInvoke: {
      std::weak_ptr<Child> weak = from;
      const std::uint64_t id = m.id;
      // The process may be gone when the command finishes; the answer is then dropped.
      auto answer = [weak, id](const BridgeAnswer& a) {
        auto c = weak.lock();
        if (c && c->link) c->link->send(LinkMessage{LinkKind::kReply, id, {a.ok ? "1" : "0", a.json}});
      };
      commands::CommandCall call;
      call.window = link_field(m, 0);
      call.name = link_field(m, 1);
      // Field 3 tells whether the call has arguments at all. Text that does not parse leaves
      // `args` unset but is still passed on in `args_text`.
      if (client_flag(m, 3)) {
        call.args_text = link_field(m, 2);
        if (auto parsed = json::parse(*call.args_text)) call.args = std::move(parsed).value();
      }
      if (!events_.invoke) return answer(web_bridge_not_found(call.name));
      // The reply can come on another thread, while the link belongs to the loop's. The lambda
      // shares the loop state, so posting works without touching this object.
      return events_.invoke(std::move(call), [loop = loop_, answer](commands::CommandReply r) {
        const auto send = [answer, a = BridgeAnswer{r.resolved(), std::move(r.json)}] { answer(a); };
        if (!gtk_run_here(send)) (void)gtk_loop_post(loop, send);
      });
    }
    default:
      break;
  }
  if (!current) return;  // a process on its way out has no windows to speak of
  switch (m.kind) {
    case LinkKind::kPageLoad:
      if (events_.page_load) events_.page_load(link_field(m, 0), client_flag(m, 1));
      return;
    case LinkKind::kWindow: {
      WindowReport r{link_field(m, 0),  client_flag(m, 1), client_flag(m, 2),
                     client_flag(m, 3), client_int(m, 4),  client_int(m, 5)};
      if (r.open)
        windows_[r.label] = r;
      else
        windows_.erase(r.label);
      if (events_.window_changed) events_.window_changed(r);
      // If the main window closes while the picker is still hidden, the process is not unused yet,
      // and the next call starts the keep timer instead.
      if (!r.open) let_go_if_unused();
      keep_while_hidden();
      return;
    }
    case LinkKind::kMainWindowMade:
      if (events_.main_window_made) events_.main_window_made();
      return;
    case LinkKind::kCloseRequested:
      if (events_.close_requested) events_.close_requested(link_field(m, 0));
      return;
    case LinkKind::kFocus:
      if (events_.main_window_focus) events_.main_window_focus(client_flag(m, 1));
      return;
    case LinkKind::kOpenUrl:
      // The link is checked on this side as well; one that does not pass is dropped.
      if (events_.open_url && web_bridge_external_link(link_field(m, 0))) events_.open_url(link_field(m, 0));
      return;
    default:
      return;  // kinds the program sends, never receives
  }
}

void WindowClient::open(std::string_view label) {
  // Read before child(), which may start a process: only a show from a kept one lengthens the
  // keep. With the defaults it goes 1, 2, 4, 8, then 10 minutes.
  const bool kept = current_ != nullptr;
  auto c = child();
  if (!c) return;
  // Shown from now on as far as the program's questions go; the window process's report follows.
  WindowReport& r = windows_[std::string(label)];
  // A hidden window shown again from the kept process: the keep did its work, the next is longer.
  if (kept && r.open && !r.visible) keep_now_ = std::min(keep_now_ * 2, options_.keep_hidden);
  r.label = std::string(label);
  r.open = true;
  r.visible = true;
  r.minimized = false;
  keep_while_hidden();
  c->link->send(LinkMessage{LinkKind::kOpen, 0, {std::string(label)}});
}

void WindowClient::hide(std::string_view label) {
  auto it = windows_.find(label);
  if (!current_ || it == windows_.end()) return;
  // Marked without waiting for the process's report, so the keep timer can start right away.
  it->second.visible = false;
  current_->link->send(LinkMessage{LinkKind::kHide, 0, {std::string(label)}});
  keep_while_hidden();
}

// Only asks. The entry stays in windows_ until the process reports the window as no longer open.
void WindowClient::close(std::string_view label) {
  if (!current_ || !windows_.contains(label)) return;
  current_->link->send(LinkMessage{LinkKind::kClose, 0, {std::string(label)}});
}

void WindowClient::emit(std::string_view event, std::string_view payload_json) {
  // Without a process the event is dropped, not queued for the next one.
  if (!current_) return;
  current_->link->send(LinkMessage{LinkKind::kEmit, 0, {std::string(event), std::string(payload_json)}});
}

// `done` runs at once with an error for an unknown window, otherwise later from take(), or from
// child_gone() if the process ends first.
void WindowClient::evaluate(std::string_view label, std::string_view script,
                            std::function<void(Result<std::string>)> done) {
  if (!current_ || !windows_.contains(label)) return done(Error("no window " + std::string(label)));
  const std::uint64_t id = current_->next_id++;
  current_->waiting.emplace(id, [done = std::move(done)](const LinkMessage& m) {
    // Field 0 says whether it worked; field 1 is the result or the error text.
    if (client_flag(m, 0)) return done(link_field(m, 1));
    done(Error(link_field(m, 1)));
  });
  current_->link->send(LinkMessage{LinkKind::kEvaluate, id, {std::string(label), std::string(script)}});
}

// Shares the id counter and the waiting map with evaluate(). The window process writes the image
// file itself, so success carries no data back.
void WindowClient::snapshot(std::string_view label, std::string png_path, std::function<void(Status)> done) {
  if (!current_ || !windows_.contains(label)) return done(Error("no window " + std::string(label)));
  const std::uint64_t id = current_->next_id++;
  current_->waiting.emplace(id, [done = std::move(done)](const LinkMessage& m) {
    if (client_flag(m, 0)) return done(ok_status());
    done(Error(link_field(m, 1)));
  });
  current_->link->send(LinkMessage{LinkKind::kSnapshot, id, {std::string(label), std::move(png_path)}});
}

// A copy of the last known state, which open() and hide() change ahead of the process's own
// report.
std::optional<WindowReport> WindowClient::window(std::string_view label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<pid_t> WindowClient::process() const {
  if (!current_) return std::nullopt;
  return current_->pid;
}

}  // namespace kst::desktop::shell
