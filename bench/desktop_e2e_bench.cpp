// The whole program as a user runs it, on a private X server with a private keyring and a set-up
// device whose main window was open at its last exit: time to "sync loop started", idle CPU of the
// whole instance (the main process and the WebKit processes it starts) with the main window open
// and then closed to the tray, resident memory with the window open, closed, and after
// `KST_E2E_TEXTS` (default 1,000) captured texts, and the capture latency of each text (copied by
// xclip until its row is in history.db).
//
// The texts follow each other at once, and each copy is two clipboard changes (the previous xclip
// quits, leaving no owner, then the new one takes over), so once the paste round trip is shorter
// than two of the sync loop's woken-pass gaps the loop's pace holds the capture back and the figure
// reads that pace: `KST_E2E_TEXT_GAP_MS` waits this long between texts, for the latency of a copy
// the pace does not hold.
//
// The neutral reference runs on the same display in the same run: an xclip that holds a selection
// (idle CPU and memory of a plain X11 client that does nothing) and the paste round trip of a
// second xclip (the latency of any X11 client reading the clipboard); the open window's idle stands
// beside an idle GTK/WebKit window (WebKit's MiniBrowser on a static page). The "*_ratio" counters are
// the program's figure over the reference's; a window reopened from the tray by a second launch
// is timed beside the first window's load from the program's start. The picker is timed from the
// hotkey to its current list drawn, every frame read on the way, shown again from its kept window
// process, left shown for an idle span, then let go; CopyQ, where installed, stands beside it.
//
//   kst_bench --benchmark_filter=desktop_e2e
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "core/sqlite/connection.hpp"
#include "desktop/settings/app_config.hpp"
#include "desktop/settings/settings_store.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/command.hpp"
#include "tests/support/picker_frame.hpp"
#include "tests/support/prepared_device.hpp"
#include "tests/support/process_stats.hpp"
#include "tests/support/secret_service_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/x_windows.hpp"
#include "tests/support/xvfb_fixture.hpp"

// Last: Xlib defines `Status` as a macro, which the project's headers above use as a type.
#include <X11/Xlib.h>
#undef Status

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using E2eClock = std::chrono::steady_clock;
using kst::test::ChildProcess;

// ---- the process tree in /proc ----

struct ProcSample {
  std::uint64_t cpu_ns = 0;  // time on a processor, every thread summed
  std::uint64_t rss_kb = 0;
  std::uint64_t pss_kb = 0;      // shared pages counted by the share each process has of them
  std::uint64_t private_kb = 0;  // pages no other process maps, clean and dirty
  int processes = 0;
};

// Processor time of each thread of `pid` by thread name (threads of one name added up), in
// nanoseconds from the scheduler's own count: the user and system times in clock ticks are
// sampled at each timer tick, too coarse for a thread that wakes for a few microseconds. The
// process's first thread is "name (main)": threads that a library starts take the process's name
// (WebKit's allocator scavenger does), and the main thread's share is the page's or the loop's own.
std::map<std::string, std::uint64_t> e2e_thread_ns(pid_t pid) {
  std::map<std::string, std::uint64_t> out;
  const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
  std::error_code ec;
  for (const auto& t : fs::directory_iterator(tasks, ec)) {
    std::ifstream sched(t.path() / "schedstat"), comm(t.path() / "comm");
    std::uint64_t ns = 0;
    std::string name;
    if (!(sched >> ns) || !std::getline(comm, name)) continue;
    if (t.path().filename() == std::to_string(pid)) name += " (main)";
    out[name] += ns;
  }
  return out;
}

ProcSample e2e_sample_one(pid_t pid) {
  ProcSample s;
  for (const auto& [name, ns] : e2e_thread_ns(pid)) s.cpu_ns += ns;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) s.rss_kb = std::stoull(line.substr(6));
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    const auto kb = [&](std::string_view key) { return std::stoull(line.substr(key.size())); };
    if (line.starts_with("Pss:")) s.pss_kb = kb("Pss:");
    if (line.starts_with("Private_Clean:")) s.private_kb += kb("Private_Clean:");
    if (line.starts_with("Private_Dirty:")) s.private_kb += kb("Private_Dirty:");
  }
  s.processes = 1;
  return s;
}

// The process and every descendant (WebKit's web and network processes are the program's children).
std::vector<pid_t> e2e_tree_pids(pid_t root) { return kst::test::process_tree(root); }

ProcSample e2e_sample_tree(pid_t root) {
  const std::vector<pid_t> tree = e2e_tree_pids(root);
  ProcSample total;
  for (pid_t p : tree) {
    const ProcSample s = e2e_sample_one(p);
    total.cpu_ns += s.cpu_ns;
    total.rss_kb += s.rss_kb;
    total.pss_kb += s.pss_kb;
    total.private_kb += s.private_kb;
    total.processes += s.processes;
  }
  return total;
}

// Processor time of every thread of the tree under `root`, by thread id.
std::map<pid_t, std::uint64_t> e2e_tree_tid_ns(pid_t root) {
  std::map<pid_t, std::uint64_t> out;
  for (pid_t p : e2e_tree_pids(root)) {
    std::error_code ec;
    for (const auto& t : fs::directory_iterator(fs::path("/proc") / std::to_string(p) / "task", ec)) {
      std::ifstream sched(t.path() / "schedstat");
      std::uint64_t ns = 0;
      if (sched >> ns) out[static_cast<pid_t>(std::atoi(t.path().filename().c_str()))] = ns;
    }
  }
  return out;
}

// Percent of one core used by each tree over the same `span`, summed thread by thread: a total over the live threads
// falls when one of them ends during the span (its time leaves the sum) and would hide what the others used. A thread
// that started in the span counts whole; one that ended takes its share of the span with it.
std::vector<double> e2e_idle_cpu(const std::vector<pid_t>& roots, std::chrono::seconds span) {
  std::vector<std::map<pid_t, std::uint64_t>> before;
  for (pid_t r : roots) before.push_back(e2e_tree_tid_ns(r));
  const auto t0 = E2eClock::now();
  std::this_thread::sleep_for(span);
  const double secs = std::chrono::duration<double>(E2eClock::now() - t0).count();
  std::vector<double> out;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    std::uint64_t used = 0;
    for (const auto& [tid, ns] : e2e_tree_tid_ns(roots[i])) {
      const auto b = before[i].find(tid);
      const std::uint64_t from = b == before[i].end() ? 0 : b->second;
      if (ns > from) used += ns - from;
    }
    out.push_back(100.0 * static_cast<double>(used) / 1e9 / secs);
  }
  return out;
}

// Where an idle span went: the threads of one process that used the processor, most first.
void e2e_print_idle_threads(const char* phase, const std::string& process,
                            const std::map<std::string, std::uint64_t>& before,
                            const std::map<std::string, std::uint64_t>& after, double secs) {
  std::vector<std::pair<double, std::string>> used;
  for (const auto& [name, ns] : after) {
    const auto b = before.find(name);
    const std::uint64_t from = b == before.end() ? 0 : b->second;
    if (ns > from) used.emplace_back(100.0 * static_cast<double>(ns - from) / 1e9 / secs, name);
  }
  std::sort(used.rbegin(), used.rend());
  std::fprintf(stderr, "idle %s, %s threads (%% of a core):", phase, process.c_str());
  for (const auto& [pct, name] : used) std::fprintf(stderr, " %s %.3f", name.c_str(), pct);
  std::fprintf(stderr, "\n");
}

// Each process of the tree with its resident memory, for the log.
void e2e_print_tree(const char* phase, pid_t root) {
  std::fprintf(stderr, "processes %s:", phase);
  for (pid_t p : e2e_tree_pids(root)) {
    const std::string name = kst::test::process_name(p);
    const ProcSample m = e2e_sample_one(p);
    std::fprintf(stderr, " %s[%d] %.1f MB (PSS %.1f, private %.1f)", name.c_str(), static_cast<int>(p),
                 static_cast<double>(m.rss_kb) / 1024, static_cast<double>(m.pss_kb) / 1024,
                 static_cast<double>(m.private_kb) / 1024);
  }
  std::fprintf(stderr, "\n");
}

// ---- the X session ----

double e2e_ms(E2eClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Polls `ready` every millisecond until it holds or `timeout` passes: for waits that are timed.
bool e2e_wait_fine(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
  const auto deadline = E2eClock::now() + timeout;
  for (;;) {
    if (ready()) return true;
    if (E2eClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

double e2e_percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// WebKit's own small browser (a GTK window and a web view), shipped with the web view library.
constexpr const char* kE2eMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

struct E2eDevice {
  kst::test::TempDir tmp;
  std::unique_ptr<kst::test::XvfbFixture> x;
  std::unique_ptr<kst::test::SecretServiceFixture> keyring;
  std::optional<ChildProcess> program;
  std::optional<ChildProcess> owner;  // the xclip that holds what was copied last

  fs::path data_dir() const { return tmp.path() / "data" / "kestralon"; }
  fs::path log_path() const { return data_dir() / "logs" / "kestralon.log"; }
  std::string log_text() const { return fs::exists(log_path()) ? kst::test::read_file(log_path()) : ""; }
  bool log_has(const std::string& s) const { return log_text().find(s) != std::string::npos; }
  std::size_t log_count(const std::string& s) const {
    const std::string text = log_text();
    std::size_t n = 0;
    for (auto at = text.find(s); at != std::string::npos; at = text.find(s, at + s.size())) ++n;
    return n;
  }
  std::vector<std::string> env() const {
    return {"PATH=/usr/bin:/bin",
            "HOME=" + (tmp.path() / "home").string(),
            "XDG_RUNTIME_DIR=" + (tmp.path() / "run").string(),
            "XDG_CONFIG_HOME=" + (tmp.path() / "config").string(),
            "XDG_DATA_HOME=" + (tmp.path() / "data").string(),
            "XDG_STATE_HOME=" + (tmp.path() / "state").string(),
            "DISPLAY=" + x->display(),
            "DBUS_SESSION_BUS_ADDRESS=" + keyring->bus_address(),
            "NO_AT_BRIDGE=1"};
  }
  // The program's environment, with the NAME=VALUE words of KST_E2E_PROGRAM_ENV added (for trying
  // a library's switches without a rebuild).
  std::vector<std::string> program_env() const {
    std::vector<std::string> out = env();
    if (const char* extra = std::getenv("KST_E2E_PROGRAM_ENV")) {
      std::istringstream words(extra);
      for (std::string w; words >> w;) out.push_back(w);
    }
    return out;
  }
  // The program this bench built, or the one KST_E2E_PROGRAM names (another build, run beside it).
  static std::string program_file() {
    const char* other = std::getenv("KST_E2E_PROGRAM");
    return other && *other ? other : KST_KESTRALON_BIN;
  }
  std::optional<ChildProcess> start_program(int window_keep_s) const {
    std::vector<std::string> vars = program_env();
    vars.push_back("KESTRALON_WINDOW_KEEP_S=" + std::to_string(window_keep_s));
    return ChildProcess::start({{program_file()}, vars, tmp / "program.out", tmp / "program.err", std::nullopt});
  }
  // xclip takes the clipboard with `text`; returns once another client can paste it.
  bool copy(const std::string& text) {
    const fs::path in = tmp / "copied.txt";
    kst::test::write_file(in, text);
    owner.reset();
    owner = ChildProcess::start({{"xclip", "-quiet", "-selection", "clipboard", "-i", in.string()},
                                 env(),
                                 tmp / "xclip.out",
                                 tmp / "xclip.err",
                                 std::nullopt});
    return owner.has_value();
  }
  std::string paste() const {
    auto r = kst::test::run_command("env DISPLAY=" + x->display() + " xclip -selection clipboard -o 2>/dev/null");
    return r.exit_code == 0 ? r.out : "";
  }
};

std::int64_t e2e_rows(kst::sqlite::Connection& db) {
  auto v = db.query_int("SELECT count(*) FROM clips");
  return v && *v ? **v : -1;
}

// The first of `tools` this machine lacks, as the bench's skip reason; nothing when all are there.
std::string e2e_missing_tool(std::initializer_list<const char*> tools) {
  for (const char* tool : tools)
    if (!kst::test::find_program(tool)) return std::string(tool) + " is not installed";
  return {};
}

// A number the run's environment sets (`name`), when it is at least `least`; else `fallback`.
int e2e_env_int(const char* name, int fallback, int least) {
  const char* text = std::getenv(name);
  return text && std::atoi(text) >= least ? std::atoi(text) : fallback;
}

// A private X server and keyring for `d`, and a device set up on a synced folder; why not, or
// nothing.
std::string e2e_prepare(E2eDevice& d) {
  for (const char* sub : {"run", "home", "sync"}) fs::create_directories(d.tmp / sub);
  ::chmod((d.tmp / "run").c_str(), 0700);
  std::string why;
  d.x = kst::test::XvfbFixture::start(&why);
  if (d.x) d.keyring = kst::test::SecretServiceFixture::start("bench-pw", &why);
  if (!d.x || !d.keyring) return why.empty() ? "no private X server or keyring" : why;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", d.keyring->bus_address().c_str(), 1);
  return kst::test::prepare_synced_device(d.tmp / "sync", d.tmp / "home", d.tmp / "config" / "kestralon", d.data_dir());
}

// ---- the picker: every frame of a press, a picker left shown, CopyQ beside it ----

// One press of the hotkey, timed from just before xdotool starts (the frames shown while it is
// still running count) and read frame by frame from the X server every millisecond, as a user
// sees it: when the window was first viewable, what its first frame showed, how many frames
// showed the list of the show before, and when the current list was drawn (its first row the
// clip copied just before the press, told by the width of its text).
struct PickerPress {
  double press_ms = -1;  // xdotool alone, start to exit: the press itself
  double shown_ms = -1;  // the window viewable
  double drawn_ms = -1;  // the current list's first row drawn
  int stale_frames = 0;  // frames whose first row was another clip's
  bool first_stale = false;
};

PickerPress e2e_picker_press(const E2eDevice& d, Display* dpy, bool expect_wide) {
  PickerPress out;
  const auto t0 = E2eClock::now();
  auto press = ChildProcess::start(
      {{"xdotool", "key", "ctrl+shift+v"}, d.env(), d.tmp / "xdotool.out", d.tmp / "xdotool.err", std::nullopt});
  if (!press) return out;
  bool seen_frame = false;
  e2e_wait_fine(
      [&] {
        const double now = e2e_ms(E2eClock::now() - t0);
        if (out.press_ms < 0 && press->wait_for(std::chrono::milliseconds(0))) out.press_ms = now;
        if (!kst::test::x_window_viewable(dpy, kst::test::kPickerTitle)) return false;
        if (out.shown_ms < 0) out.shown_ms = now;
        const std::optional<int> ink = kst::test::picker_first_row_ink(dpy);
        const bool current = ink && (*ink > 900) == expect_wide;
        if (ink && !current) {
          ++out.stale_frames;
          if (!seen_frame) out.first_stale = true;
        }
        if (ink) seen_frame = true;
        if (current) out.drawn_ms = now;
        return current;
      },
      10s);
  if (out.press_ms < 0 && press->wait_for(10s)) out.press_ms = e2e_ms(E2eClock::now() - t0);
  return out;
}

// The clips the presses copy, told apart in the picker's first row by their text's width.
std::string e2e_picker_clip(int i, bool wide) {
  return (wide ? std::string(26, 'W') : std::string("i")) + std::to_string(i);
}

struct PickerRun {
  std::vector<PickerPress> presses;  // the first starts the window process; the others find it kept
  double shown_idle_pct = -1;        // the picker left shown, its search field focused
  std::string shown_threads;         // where that idle went
};

// `presses` presses, each after a fresh copy (in history before the press) and each closed again
// by the window manager's close, which hides the picker; then a press that leaves the picker
// shown for `idle_span`.
PickerRun e2e_picker_run(E2eDevice& d, kst::sqlite::Connection& db, int presses, std::chrono::seconds idle_span) {
  PickerRun run;
  if (!kst::test::find_program("xdotool")) return run;
  // A window may go between listing the root's children and reading one of them.
  ::XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* dpy = ::XOpenDisplay(d.x->display().c_str());
  if (!dpy) return run;
  const auto copy_then_press = [&](int i) {
    const bool wide = i % 2 == 0;
    const std::int64_t before = e2e_rows(db);
    if (!d.copy(e2e_picker_clip(i, wide)) || !kst::test::wait_until([&] { return e2e_rows(db) > before; }, 10s))
      return false;
    run.presses.push_back(e2e_picker_press(d, dpy, wide));
    return run.presses.back().drawn_ms >= 0;
  };
  for (int i = 0; i < presses; ++i) {
    if (!copy_then_press(i)) break;
    kst::test::x_close_window(d.x->display(), kst::test::kPickerTitle);
    if (!kst::test::wait_until([&] { return !kst::test::x_window_viewable(dpy, kst::test::kPickerTitle); }, 10s)) break;
    std::this_thread::sleep_for(500ms);  // hidden a while, as between two presses
  }
  if (static_cast<int>(run.presses.size()) == presses && copy_then_press(presses)) {
    run.presses.pop_back();           // this one is for the idle span
    std::this_thread::sleep_for(2s);  // the show's own work settles
    const auto threads = e2e_thread_ns(d.program->pid());
    std::map<pid_t, std::map<std::string, std::uint64_t>> before;
    for (pid_t p : e2e_tree_pids(d.program->pid())) before[p] = e2e_thread_ns(p);
    run.shown_idle_pct = e2e_idle_cpu({d.program->pid()}, idle_span)[0];
    for (const auto& [p, b] : before)
      e2e_print_idle_threads("with the picker shown", kst::test::process_name(p) + "[" + std::to_string(p) + "]", b,
                             e2e_thread_ns(p), std::chrono::duration<double>(idle_span).count());
    kst::test::x_close_window(d.x->display(), kst::test::kPickerTitle);
    kst::test::wait_until([&] { return !kst::test::x_window_viewable(dpy, kst::test::kPickerTitle); }, 10s);
  }
  ::XCloseDisplay(dpy);
  return run;
}

// CopyQ on the same display, with its own private settings: its idle with its window shown,
// and its memory with the window shown and hidden again. Nothing when it is not installed
// (bench/setup-deps installs it).
struct CopyqReference {
  double shown_idle_pct = -1;
  double shown_pss_mb = -1;
  double hidden_pss_mb = -1;
};

CopyqReference e2e_copyq_reference(const E2eDevice& d, std::chrono::seconds idle_span) {
  CopyqReference out;
  if (!kst::test::find_program("copyq")) return out;
  std::vector<std::string> env = d.env();
  for (auto& v : env)
    if (v.starts_with("XDG_CONFIG_HOME=")) v = "XDG_CONFIG_HOME=" + (d.tmp / "copyq-config").string();
  fs::create_directories(d.tmp / "copyq-config");
  auto server = ChildProcess::start({{"copyq"}, env, d.tmp / "copyq.out", d.tmp / "copyq.err", std::nullopt});
  if (!server) return out;
  const auto client = [&](const std::string& what) {
    return kst::test::run_program({"copyq", what}, env, 20s).exit_code == std::optional<int>(0);
  };
  // The server answers its clients once it is up.
  if (kst::test::wait_until([&] { return client("visible"); }, 30s) && client("show")) {
    std::this_thread::sleep_for(3s);
    out.shown_idle_pct = e2e_idle_cpu({server->pid()}, idle_span)[0];
    out.shown_pss_mb = static_cast<double>(e2e_sample_tree(server->pid()).pss_kb) / 1024;
    e2e_print_tree("CopyQ with its window shown", server->pid());
    client("hide");
    std::this_thread::sleep_for(3s);
    out.hidden_pss_mb = static_cast<double>(e2e_sample_tree(server->pid()).pss_kb) / 1024;
    e2e_print_tree("CopyQ with its window hidden", server->pid());
  }
  client("exit");
  (void)server->wait_for(10s);
  return out;
}

// The picker's rows: the first press (a new window process) and the kept presses after it, each
// to its window shown and to its current list drawn, the frames that showed the list before,
// the picker left shown, and CopyQ's figures beside them (-1 without CopyQ).
void e2e_picker_counters(benchmark::State& st, const PickerRun& run, const CopyqReference& copyq) {
  std::vector<double> shown, drawn, press;
  int stale_presses = 0, stale_first = 0;
  for (std::size_t i = 0; i < run.presses.size(); ++i) {
    const PickerPress& p = run.presses[i];
    press.push_back(p.press_ms);
    stale_presses += p.stale_frames > 0 ? 1 : 0;
    stale_first += p.first_stale ? 1 : 0;
    if (i == 0) continue;
    shown.push_back(p.shown_ms);
    drawn.push_back(p.drawn_ms);
  }
  const PickerPress first = run.presses.empty() ? PickerPress{} : run.presses.front();
  st.counters["picker_first_ms"] = first.shown_ms;
  st.counters["picker_first_drawn_ms"] = first.drawn_ms;
  st.counters["picker_shown"] = static_cast<double>(run.presses.size());
  st.counters["picker_kept_p50_ms"] = e2e_percentile(shown, 0.5);
  st.counters["picker_kept_p95_ms"] = e2e_percentile(shown, 0.95);
  st.counters["picker_drawn_p50_ms"] = e2e_percentile(drawn, 0.5);
  st.counters["picker_drawn_p95_ms"] = e2e_percentile(drawn, 0.95);
  st.counters["ref_keypress_p50_ms"] = e2e_percentile(press, 0.5);
  st.counters["picker_drawn_ratio"] = e2e_percentile(drawn, 0.5) / std::max(0.001, e2e_percentile(press, 0.5));
  // Presses with any frame of the list before, and those whose first drawn frame was one.
  st.counters["picker_stale_presses"] = stale_presses;
  st.counters["picker_stale_first_frames"] = stale_first;
  st.counters["picker_shown_idle_cpu_pct"] = run.shown_idle_pct;
  st.counters["ref_copyq_shown_idle_cpu_pct"] = copyq.shown_idle_pct;
  st.counters["picker_shown_idle_ratio"] =
      copyq.shown_idle_pct >= 0 ? run.shown_idle_pct / std::max(0.001, copyq.shown_idle_pct) : -1;
  st.counters["ref_copyq_shown_pss_mb"] = copyq.shown_pss_mb;
  st.counters["ref_copyq_hidden_pss_mb"] = copyq.hidden_pss_mb;
}

void desktop_e2e(benchmark::State& st) {
  if (std::string why = e2e_missing_tool({"xclip", "Xvfb", "dbus-daemon", "gnome-keyring-daemon"}); !why.empty())
    return st.SkipWithError(why.c_str());
  const char* texts_env = std::getenv("KST_E2E_TEXTS");
  const int texts = texts_env ? std::max(1, std::atoi(texts_env)) : 1000;
  const std::chrono::seconds idle_span(e2e_env_int("KST_E2E_IDLE_S", 20, 1));
  const char* keep_env = std::getenv("KST_E2E_PICKER_KEEP_S");
  const int picker_keep_s = keep_env && *keep_env ? std::max(0, std::atoi(keep_env)) : 15;
  const char* gap_env = std::getenv("KST_E2E_TEXT_GAP_MS");
  const std::chrono::milliseconds text_gap(gap_env ? std::max(0, std::atoi(gap_env)) : 0);

  for (auto _ : st) {
    E2eDevice d;
    if (std::string why = e2e_prepare(d); !why.empty()) return st.SkipWithError(why.c_str());
    // The main window comes up at start as it does after an exit with it open.
    {
      auto folders = kst::platform::make_memory_known_folders(
          {.home = d.tmp / "home", .config = d.tmp / "config" / "kestralon", .data = d.data_dir()});
      auto settings = kst::desktop::settings::SettingsStore::open(*folders);
      if (!settings.ok() ||
          !(*settings)->change([](kst::desktop::settings::AppConfig& c) { c.main_window_open = true; }).ok())
        return st.SkipWithError("the settings cannot be written");
    }

    // Start-up, to the loop's start line.
    const auto t_start = E2eClock::now();
    d.program = d.start_program(picker_keep_s);
    if (!d.program) return st.SkipWithError("the program did not start");
    if (!kst::test::wait_until([&] { return d.log_has("sync loop started"); }, 120s))
      return st.SkipWithError("the sync loop did not start");
    const double start_ms = e2e_ms(E2eClock::now() - t_start);

    // The reference: a plain X11 client holding a selection, measured beside the program.
    if (!d.copy("reference text")) return st.SkipWithError("xclip did not start");
    kst::test::wait_until([&] { return d.paste() == "reference text"; }, 10s);
    const pid_t ref_pid = d.owner->pid();

    // The main window, open from the start, then closed to the tray.
    const std::string page_loaded = "ui page load: window=main event=Finished";
    if (!kst::test::wait_until([&] { return d.log_has(page_loaded); }, 60s)) {
      std::fprintf(stderr, "%s\n%s\n", d.log_text().c_str(), kst::test::read_file(d.tmp / "program.err").c_str());
      return st.SkipWithError("the main window did not load");
    }
    const double first_window_ms = e2e_ms(E2eClock::now() - t_start);
    std::this_thread::sleep_for(5s);  // start-up's own work settles
    const ProcSample started = e2e_sample_tree(d.program->pid());
    // Every process of the open window, thread by thread: its time and its wakes.
    std::map<pid_t, std::map<std::string, std::uint64_t>> open_threads;
    std::map<pid_t, std::map<pid_t, kst::test::ThreadSwitches>> open_switches;
    for (pid_t p : e2e_tree_pids(d.program->pid())) {
      open_threads[p] = e2e_thread_ns(p);
      open_switches[p] = kst::test::thread_switches(p);
    }
    // The reference for the open window: a plain GTK window with a web view (WebKit's own
    // MiniBrowser) showing a static page, idle on the same display over the same span.
    std::optional<ChildProcess> ref_window;
    if (fs::exists(kE2eMiniBrowser)) {
      kst::test::write_file(d.tmp / "idle.html", "<!doctype html><title>idle</title><p>An idle page.</p>");
      ref_window = ChildProcess::start({{kE2eMiniBrowser, "file://" + (d.tmp / "idle.html").string()},
                                        d.env(),
                                        d.tmp / "minibrowser.out",
                                        d.tmp / "minibrowser.err",
                                        std::nullopt});
      // Its web process is up once the page is drawn; then it settles as the program did.
      if (ref_window) kst::test::wait_until([&] { return e2e_sample_tree(ref_window->pid()).processes >= 3; }, 30s);
      std::this_thread::sleep_for(5s);
    }
    const pid_t ref_window_pid = ref_window ? ref_window->pid() : ref_pid;
    const auto open_idle = e2e_idle_cpu({d.program->pid(), ref_pid, ref_window_pid}, idle_span);
    if (ref_window) {
      std::fprintf(stderr, "idle GTK/WebKit window (MiniBrowser, a static page): %.3f %% of a core\n", open_idle[2]);
      e2e_print_tree("the idle GTK/WebKit window", ref_window->pid());
      ref_window.reset();
    }
    for (const auto& [p, before] : open_threads) {
      const std::string process = kst::test::process_name(p) + "[" + std::to_string(p) + "]";
      const double secs = std::chrono::duration<double>(idle_span).count();
      e2e_print_idle_threads("with the window open", process, before, e2e_thread_ns(p), secs);
      std::fprintf(stderr, "idle with the window open, %s wakes per minute by thread: %s\n", process.c_str(),
                   kst::test::wakes_per_minute(open_switches[p], kst::test::thread_switches(p), secs).c_str());
    }
    const ProcSample open_mem = e2e_sample_tree(d.program->pid());
    e2e_print_tree("with the window open", d.program->pid());
    // KST_E2E_HOLD_OPEN_S: the open window is held this long for a profiler to attach (pids above).
    if (const char* hold = std::getenv("KST_E2E_HOLD_OPEN_S"))
      std::this_thread::sleep_for(std::chrono::seconds(std::atoi(hold)));
    const ProcSample ref_mem = e2e_sample_tree(ref_pid);
    const auto t_close = E2eClock::now();
    if (!kst::test::x_close_window(d.x->display(), "Kestralon")) return st.SkipWithError("no main window to close");
    if (!kst::test::wait_until([&] { return d.log_has("ui window: destroyed"); }, 20s))
      return st.SkipWithError("the main window was not destroyed");
    // The web processes go once the view is gone.
    kst::test::wait_until([&] { return e2e_sample_tree(d.program->pid()).processes <= 1; }, 20s);
    const double web_exit_ms = e2e_ms(E2eClock::now() - t_close);
    std::this_thread::sleep_for(3s);
    const auto tray_threads = e2e_thread_ns(d.program->pid());
    const auto tray_switches = kst::test::thread_switches(d.program->pid());
    const auto tray_idle = e2e_idle_cpu({d.program->pid(), ref_pid}, idle_span);
    const auto tray_switches_after = kst::test::thread_switches(d.program->pid());
    const double idle_secs = std::chrono::duration<double>(idle_span).count();
    e2e_print_idle_threads("in the tray", "main process", tray_threads, e2e_thread_ns(d.program->pid()), idle_secs);
    std::fprintf(stderr, "idle in the tray, wakes per minute by thread: %s\n",
                 kst::test::wakes_per_minute(tray_switches, tray_switches_after, idle_secs).c_str());
    const double tray_wakes = kst::test::total_wakes_per_minute(tray_switches, tray_switches_after, idle_secs);
    const ProcSample tray_mem = e2e_sample_tree(d.program->pid());
    const ProcSample tray_main_mem = e2e_sample_one(d.program->pid());
    e2e_print_tree("in the tray", d.program->pid());
    // KST_E2E_HOLD_S: the tray state is held this long for a profiler to attach (pid above).
    if (const char* hold = std::getenv("KST_E2E_HOLD_S"))
      std::this_thread::sleep_for(std::chrono::seconds(std::atoi(hold)));

    // The picker from the hotkey (xdotool, as a user's key press reaches the grab), after a fresh
    // copy each time, every frame read from the X server; then left shown for an idle span.
    auto db = kst::sqlite::Connection::open(d.data_dir() / "history.db", {.busy_timeout_ms = 5000});
    if (!db) return st.SkipWithError("history.db cannot be read");
    const PickerRun picker = e2e_picker_run(d, *db, 10, idle_span);
    // While the hidden picker is kept, then once the program has let its window process go (the
    // keep time shortened for the bench, `KST_E2E_PICKER_KEEP_S`): the tray's memory afterwards.
    const ProcSample picker_kept_mem = e2e_sample_tree(d.program->pid());
    e2e_print_tree("with the picker hidden and kept", d.program->pid());
    const auto t_hidden = E2eClock::now();
    const bool let_go = kst::test::wait_until([&] { return e2e_sample_tree(d.program->pid()).processes <= 1; },
                                              std::chrono::seconds(picker_keep_s + 60));
    const double picker_let_go_s = let_go ? std::chrono::duration<double>(E2eClock::now() - t_hidden).count() : -1;
    std::this_thread::sleep_for(3s);
    const ProcSample after_picker_mem = e2e_sample_tree(d.program->pid());
    e2e_print_tree("in the tray after the picker was let go", d.program->pid());

    // Captures: each text copied, then waited for in history.db; beside it, a paste by another client.
    std::vector<double> capture_ms, paste_ms;
    int lost = 0;
    for (int i = 0; i < texts; ++i) {
      const std::int64_t before = e2e_rows(*db);
      const std::string text =
          "bench text " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i % 97), 'x');
      const auto t0 = E2eClock::now();
      if (!d.copy(text)) return st.SkipWithError("xclip did not start");
      const bool pasted = kst::test::wait_until([&] { return d.paste() == text; }, 10s);
      paste_ms.push_back(pasted ? e2e_ms(E2eClock::now() - t0) : 10000.0);
      if (kst::test::wait_until([&] { return e2e_rows(*db) > before; }, 10s))
        capture_ms.push_back(e2e_ms(E2eClock::now() - t0));
      else
        ++lost;
      std::this_thread::sleep_for(text_gap);
    }
    std::this_thread::sleep_for(3s);
    const ProcSample after_texts = e2e_sample_tree(d.program->pid());

    // Reopening from the tray: a second launch hands over to the running copy, which makes the
    // window, its web context and the web processes anew; timed to the page's load, beside the
    // first window's load from the program's start (the same work and a whole start-up).
    // The split: to the page's load start (window, web context, web processes), then to its end.
    const std::string page_started = "ui page load: window=main event=Started";
    const std::size_t loads = d.log_count(page_loaded);
    const std::size_t starts = d.log_count(page_started);
    const auto t_reopen = E2eClock::now();
    auto second = ChildProcess::start(
        {{E2eDevice::program_file()}, d.program_env(), d.tmp / "second.out", d.tmp / "second.err", std::nullopt});
    const bool load_started = second && kst::test::wait_until([&] { return d.log_count(page_started) > starts; }, 60s);
    const double reopen_started_ms = load_started ? e2e_ms(E2eClock::now() - t_reopen) : -1;
    const bool reopened = second && kst::test::wait_until([&] { return d.log_count(page_loaded) > loads; }, 60s);
    const double reopen_ms = reopened ? e2e_ms(E2eClock::now() - t_reopen) : -1;
    if (second) (void)second->wait_for(10s);

    // CopyQ beside it on the same display, once the program's rows are taken.
    const CopyqReference copyq = e2e_copyq_reference(d, idle_span);

    d.owner.reset();
    ::kill(d.program->pid(), SIGTERM);
    const auto code = d.program->wait_for(30s);

    st.counters["start_to_loop_ms"] = start_ms;
    st.counters["idle_open_cpu_pct"] = open_idle[0];
    // Over the idle GTK/WebKit window's (0 when MiniBrowser is not installed).
    st.counters["ref_window_idle_cpu_pct"] = ref_window_pid != ref_pid ? open_idle[2] : 0;
    st.counters["idle_open_ratio"] = ref_window_pid != ref_pid ? open_idle[0] / std::max(0.001, open_idle[2]) : 0;
    st.counters["idle_closed_cpu_pct"] = tray_idle[0];
    st.counters["idle_closed_wakes_per_min"] = tray_wakes;
    st.counters["ref_idle_cpu_pct"] = (open_idle[1] + tray_idle[1]) / 2;
    st.counters["rss_start_mb"] = static_cast<double>(started.rss_kb) / 1024;
    st.counters["rss_open_mb"] = static_cast<double>(open_mem.rss_kb) / 1024;
    st.counters["rss_closed_mb"] = static_cast<double>(tray_mem.rss_kb) / 1024;
    st.counters["rss_closed_main_mb"] = static_cast<double>(tray_main_mem.rss_kb) / 1024;
    st.counters["rss_after_texts_mb"] = static_cast<double>(after_texts.rss_kb) / 1024;
    st.counters["pss_open_mb"] = static_cast<double>(open_mem.pss_kb) / 1024;
    st.counters["private_open_mb"] = static_cast<double>(open_mem.private_kb) / 1024;
    st.counters["pss_closed_mb"] = static_cast<double>(tray_mem.pss_kb) / 1024;
    st.counters["private_closed_mb"] = static_cast<double>(tray_mem.private_kb) / 1024;
    st.counters["ref_rss_mb"] = static_cast<double>(ref_mem.rss_kb) / 1024;
    st.counters["rss_after_texts_ratio"] =
        static_cast<double>(after_texts.rss_kb) / static_cast<double>(std::max<std::uint64_t>(1, ref_mem.rss_kb));
    st.counters["processes_open"] = open_mem.processes;
    st.counters["processes_closed"] = tray_mem.processes;
    st.counters["web_exit_ms"] = web_exit_ms;
    st.counters["first_window_ms"] = first_window_ms;
    st.counters["reopen_ms"] = reopen_ms;
    st.counters["reopen_load_started_ms"] = reopen_started_ms;
    st.counters["reopen_ratio"] = reopen_ms / std::max(0.001, first_window_ms);
    st.counters["capture_p50_ms"] = e2e_percentile(capture_ms, 0.5);
    st.counters["capture_p95_ms"] = e2e_percentile(capture_ms, 0.95);
    st.counters["ref_paste_p50_ms"] = e2e_percentile(paste_ms, 0.5);
    st.counters["capture_ratio"] = e2e_percentile(capture_ms, 0.5) / std::max(0.001, e2e_percentile(paste_ms, 0.5));
    st.counters["texts_lost"] = lost;
    e2e_picker_counters(st, picker, copyq);
    st.counters["pss_picker_kept_mb"] = static_cast<double>(picker_kept_mem.pss_kb) / 1024;
    st.counters["pss_picker_kept_ratio"] =
        copyq.hidden_pss_mb > 0 ? static_cast<double>(picker_kept_mem.pss_kb) / 1024 / copyq.hidden_pss_mb : -1;
    st.counters["pss_after_picker_mb"] = static_cast<double>(after_picker_mem.pss_kb) / 1024;
    st.counters["private_after_picker_mb"] = static_cast<double>(after_picker_mem.private_kb) / 1024;
    st.counters["processes_after_picker"] = after_picker_mem.processes;
    st.counters["picker_let_go_s"] = picker_let_go_s;
    st.counters["exit_code"] = code.value_or(-1);
  }
}
BENCHMARK(desktop_e2e)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

namespace {

// Start-up to ready with `st.range(0)` clips of the device's own in its history.db (the history
// limit at the count), beside the same program's start on the same device with an empty history,
// and a bare `kestralon --version` (the process, its loader and libraries, nothing of the start-up).
// Each figure is one of `KST_STARTUP_RUNS` (default 7) starts, after one start left untimed.
//
// "Ready" is what a user can use: the later of the tray's icon step (the set-up step's tray; with
// no StatusNotifier host on the bench's bus the program logs "tray: the icon is not shown", at the
// point where the icon would be handed to a host, just before the hotkey is registered) and "sync
// loop started", the program's own line once the recent list holds the history, which the picker
// shows from its first press. Each is timed from just before the program's exec; the program is
// then ended with SIGTERM and waited for before the next start.
struct StartupTimes {
  std::vector<double> tray_ms, loop_ms, ready_ms;
  std::string phases;  // the last start's "startup phases (ms)" line
};

bool e2e_startup_runs(E2eDevice& d, int runs, StartupTimes& out, std::string* why) {
  constexpr std::string_view kTray = "tray: the icon is not shown";
  constexpr std::string_view kLoop = "sync loop started";
  for (int i = -1; i < runs; ++i) {
    const std::size_t trays = d.log_count(std::string(kTray)), loops = d.log_count(std::string(kLoop));
    const auto t0 = E2eClock::now();
    d.program = d.start_program(0);
    if (!d.program) return *why = "the program did not start", false;
    double tray_ms = -1, loop_ms = -1;
    const bool ready = e2e_wait_fine(
        [&] {
          const std::string text = d.log_text();
          const auto count = [&](std::string_view s) {
            std::size_t n = 0;
            for (auto at = text.find(s); at != std::string::npos; at = text.find(s, at + s.size())) ++n;
            return n;
          };
          const double now = e2e_ms(E2eClock::now() - t0);
          if (tray_ms < 0 && count(kTray) > trays) tray_ms = now;
          if (loop_ms < 0 && count(kLoop) > loops) loop_ms = now;
          return tray_ms >= 0 && loop_ms >= 0;
        },
        60s);
    ::kill(d.program->pid(), SIGTERM);
    const auto code = d.program->wait_for(30s);
    d.program.reset();
    if (!ready) {
      std::fprintf(stderr, "%s\n", d.log_text().c_str());
      return *why = "the program did not become ready", false;
    }
    if (code != std::optional<int>(0)) return *why = "the program did not end cleanly", false;
    if (i < 0) continue;
    out.tray_ms.push_back(tray_ms);
    out.loop_ms.push_back(loop_ms);
    out.ready_ms.push_back(std::max(tray_ms, loop_ms));
  }
  const std::string text = d.log_text();
  if (const auto at = text.rfind("startup phases (ms)"); at != std::string::npos)
    out.phases = text.substr(at, text.find('\n', at) - at);
  return true;
}

void desktop_startup_ready(benchmark::State& st) {
  if (std::string why = e2e_missing_tool({"Xvfb", "dbus-daemon", "gnome-keyring-daemon"}); !why.empty())
    return st.SkipWithError(why.c_str());
  const auto clips = static_cast<std::size_t>(st.range(0));
  const int runs = e2e_env_int("KST_STARTUP_RUNS", 7, 1);
  for (auto _ : st) {
    E2eDevice d;
    if (std::string why = e2e_prepare(d); !why.empty()) return st.SkipWithError(why.c_str());
    std::string why;

    std::vector<double> bare_ms;
    for (int i = 0; i < runs; ++i) {
      const auto t0 = E2eClock::now();
      const auto ran = kst::test::run_program({E2eDevice::program_file(), "--version"}, d.program_env(), 10s);
      if (ran.exit_code != std::optional<int>(0)) return st.SkipWithError("kestralon --version failed");
      bare_ms.push_back(e2e_ms(E2eClock::now() - t0));
    }
    StartupTimes empty, full;
    if (!e2e_startup_runs(d, runs, empty, &why)) return st.SkipWithError(why.c_str());
    why = kst::test::prepare_device_history(d.tmp / "home", d.tmp / "config" / "kestralon", d.data_dir(), clips);
    if (!why.empty()) return st.SkipWithError(why.c_str());
    if (!e2e_startup_runs(d, runs, full, &why)) return st.SkipWithError(why.c_str());
    std::fprintf(stderr, "empty history, last start: %s\n%zu clips, last start: %s\n", empty.phases.c_str(), clips,
                 full.phases.c_str());
    const auto list = [](const std::vector<double>& v) {
      std::string s;
      for (double x : v) s += " " + std::to_string(static_cast<int>(x + 0.5));
      return s;
    };
    std::fprintf(stderr, "ready (ms), empty:%s; %zu clips:%s; --version:%s\n", list(empty.ready_ms).c_str(), clips,
                 list(full.ready_ms).c_str(), list(bare_ms).c_str());

    st.counters["ready_p50_ms"] = e2e_percentile(full.ready_ms, 0.5);
    st.counters["ready_p95_ms"] = e2e_percentile(full.ready_ms, 0.95);
    st.counters["tray_p50_ms"] = e2e_percentile(full.tray_ms, 0.5);
    st.counters["loop_p50_ms"] = e2e_percentile(full.loop_ms, 0.5);
    st.counters["empty_ready_p50_ms"] = e2e_percentile(empty.ready_ms, 0.5);
    st.counters["empty_ready_p95_ms"] = e2e_percentile(empty.ready_ms, 0.95);
    st.counters["version_p50_ms"] = e2e_percentile(bare_ms, 0.5);
    st.counters["ready_ratio"] =
        e2e_percentile(full.ready_ms, 0.5) / std::max(0.001, e2e_percentile(empty.ready_ms, 0.5));
    st.counters["version_ratio"] = e2e_percentile(full.ready_ms, 0.5) / std::max(0.001, e2e_percentile(bare_ms, 0.5));
  }
}
BENCHMARK(desktop_startup_ready)->Arg(10'000)->Arg(50'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// ---- the open window and the tray, idle, beside CopyQ ----

// What a process tree costs while idle over `span`: the processor (% of a core, summed thread by
// thread) and the wakes (context switches a minute, which the machine's load does not move), with
// each process's threads printed for where they went.
struct IdleCost {
  double cpu_pct = -1;
  double wakes_per_min = -1;
};

IdleCost e2e_idle_cost(pid_t root, std::chrono::seconds span, const char* phase) {
  std::map<pid_t, std::map<std::string, std::uint64_t>> threads;
  std::map<pid_t, std::map<pid_t, kst::test::ThreadSwitches>> switches;
  for (pid_t p : e2e_tree_pids(root)) {
    threads[p] = e2e_thread_ns(p);
    switches[p] = kst::test::thread_switches(p);
  }
  IdleCost out;
  out.cpu_pct = e2e_idle_cpu({root}, span)[0];
  const double secs = std::chrono::duration<double>(span).count();
  out.wakes_per_min = 0;
  for (const auto& [p, before] : threads) {
    const std::string process = kst::test::process_name(p) + "[" + std::to_string(p) + "]";
    const auto after = kst::test::thread_switches(p);
    out.wakes_per_min += kst::test::total_wakes_per_minute(switches[p], after, secs);
    e2e_print_idle_threads(phase, process, before, e2e_thread_ns(p), secs);
    std::fprintf(stderr, "idle %s, %s wakes per minute by thread: %s\n", phase, process.c_str(),
                 kst::test::wakes_per_minute(switches[p], after, secs).c_str());
  }
  std::fprintf(stderr, "idle %s: %.4f %% of a core, %.0f wakes a minute\n", phase, out.cpu_pct, out.wakes_per_min);
  return out;
}

// The texts `prepare_device_history` writes, for the reference to hold the same.
std::string e2e_history_text(std::size_t i) {
  std::string text = "Clip " + std::to_string(i) + " of this desk: ";
  while (text.size() < 200) text += "the quick brown fox jumps over the lazy dog ";
  return text;
}

// CopyQ on the same display with private settings and the same texts: idle with its window shown,
// then hidden to its tray. Nothing (every figure -1) when it is not installed (bench/setup-deps).
struct CopyqIdle {
  IdleCost shown, hidden;
};

CopyqIdle e2e_copyq_idle(const E2eDevice& d, std::size_t texts, std::chrono::seconds settle,
                         std::chrono::seconds span) {
  CopyqIdle out;
  if (!kst::test::find_program("copyq")) return out;
  std::vector<std::string> env = d.env();
  for (auto& v : env)
    if (v.starts_with("XDG_CONFIG_HOME=")) v = "XDG_CONFIG_HOME=" + (d.tmp / "copyq-config").string();
  fs::create_directories(d.tmp / "copyq-config");
  auto server = ChildProcess::start({{"copyq"}, env, d.tmp / "copyq.out", d.tmp / "copyq.err", std::nullopt});
  if (!server) return out;
  const auto client = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "copyq");
    return kst::test::run_program(args, env, 60s).exit_code == std::optional<int>(0);
  };
  if (kst::test::wait_until([&] { return client({"visible"}); }, 30s)) {
    bool added = true;
    for (std::size_t at = 0; added && at < texts; at += 100) {
      std::vector<std::string> args{"add"};
      for (std::size_t i = at; i < std::min(texts, at + 100); ++i) args.push_back(e2e_history_text(i));
      added = client(args);
    }
    if (added && client({"show"})) {
      std::this_thread::sleep_for(settle);
      out.shown = e2e_idle_cost(server->pid(), span, "CopyQ with its window shown");
      client({"hide"});
      std::this_thread::sleep_for(settle);
      out.hidden = e2e_idle_cost(server->pid(), span, "CopyQ with its window hidden");
    }
  }
  client({"exit"});
  (void)server->wait_for(10s);
  return out;
}

// The open main window and then the tray, each idle over `KST_E2E_IDLE_S` (default 60 s), on a
// device whose history holds `st.range(0)` clips, beside CopyQ holding the same texts on the same
// display, its window shown and then hidden. The tray is measured `KST_IDLE_TRAY_SETTLE_S`
// (default 70 s) after the window was closed, once what a closed window leaves behind (the
// watchdog's minute, its page's watches) is over: the tray as it idles for hours.
//   kst_bench --benchmark_filter=desktop_idle
void desktop_idle(benchmark::State& st) {
  if (std::string why = e2e_missing_tool({"Xvfb", "dbus-daemon", "gnome-keyring-daemon"}); !why.empty())
    return st.SkipWithError(why.c_str());
  const auto clips = static_cast<std::size_t>(st.range(0));
  const std::chrono::seconds span(e2e_env_int("KST_E2E_IDLE_S", 60, 1));
  const std::chrono::seconds tray_settle(e2e_env_int("KST_IDLE_TRAY_SETTLE_S", 70, 0));
  for (auto _ : st) {
    E2eDevice d;
    if (std::string why = e2e_prepare(d); !why.empty()) return st.SkipWithError(why.c_str());
    if (std::string why =
            kst::test::prepare_device_history(d.tmp / "home", d.tmp / "config" / "kestralon", d.data_dir(), clips);
        !why.empty())
      return st.SkipWithError(why.c_str());
    {
      auto folders = kst::platform::make_memory_known_folders(
          {.home = d.tmp / "home", .config = d.tmp / "config" / "kestralon", .data = d.data_dir()});
      auto settings = kst::desktop::settings::SettingsStore::open(*folders);
      if (!settings.ok() ||
          !(*settings)->change([](kst::desktop::settings::AppConfig& c) { c.main_window_open = true; }).ok())
        return st.SkipWithError("the settings cannot be written");
    }
    d.program = d.start_program(15);
    if (!d.program) return st.SkipWithError("the program did not start");
    if (!kst::test::wait_until([&] { return d.log_has("ui page load: window=main event=Finished"); }, 120s))
      return st.SkipWithError("the main window did not load");
    std::this_thread::sleep_for(10s);  // the page's first reads and start-up's own work settle
    const IdleCost open = e2e_idle_cost(d.program->pid(), span, "with the window open");
    if (!kst::test::x_close_window(d.x->display(), "Kestralon")) return st.SkipWithError("no main window to close");
    if (!kst::test::wait_until([&] { return d.log_has("ui window: destroyed"); }, 20s))
      return st.SkipWithError("the main window was not destroyed");
    kst::test::wait_until([&] { return e2e_sample_tree(d.program->pid()).processes <= 1; }, 30s);
    std::this_thread::sleep_for(tray_settle);
    const IdleCost tray = e2e_idle_cost(d.program->pid(), span, "in the tray");
    ::kill(d.program->pid(), SIGTERM);
    const auto code = d.program->wait_for(30s);
    d.program.reset();

    const CopyqIdle copyq = e2e_copyq_idle(d, clips, 10s, span);
    const auto ratio = [](double ours, double ref) { return ref > 0 ? ours / ref : -1; };
    st.counters["idle_open_cpu_pct"] = open.cpu_pct;
    st.counters["idle_open_wakes_per_min"] = open.wakes_per_min;
    st.counters["idle_tray_cpu_pct"] = tray.cpu_pct;
    st.counters["idle_tray_wakes_per_min"] = tray.wakes_per_min;
    st.counters["ref_copyq_shown_cpu_pct"] = copyq.shown.cpu_pct;
    st.counters["ref_copyq_shown_wakes_per_min"] = copyq.shown.wakes_per_min;
    st.counters["ref_copyq_hidden_cpu_pct"] = copyq.hidden.cpu_pct;
    st.counters["ref_copyq_hidden_wakes_per_min"] = copyq.hidden.wakes_per_min;
    // Over CopyQ's; a reference that woke not at all counts as one wake a minute.
    st.counters["idle_open_ratio"] = ratio(open.cpu_pct, copyq.shown.cpu_pct);
    st.counters["idle_open_wakes_ratio"] =
        copyq.shown.wakes_per_min < 0 ? -1 : open.wakes_per_min / std::max(1.0, copyq.shown.wakes_per_min);
    st.counters["idle_tray_wakes_ratio"] =
        copyq.hidden.wakes_per_min < 0 ? -1 : tray.wakes_per_min / std::max(1.0, copyq.hidden.wakes_per_min);
    st.counters["exit_code"] = code.value_or(-1);
  }
}
BENCHMARK(desktop_idle)->Arg(1'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
