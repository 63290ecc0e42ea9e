// What one call through the web view costs: the real program under WebDriver, its main page
// making `KST_RT_CALLS` (default 400) calls one after another, each awaited before the next, and
// the processor time of the program and of its WebKit processes over the loop, from the
// scheduler's nanosecond counts in /proc (every thread of each process). The reference is the same
// loop in the page alone: each answer comes in a task of its own (a message the window posts to
// itself) and is parsed from JSON text, so `*_ratio` is what the bridge adds over an answer the page
// already holds. The page's own polls go on during the loops; their rate, measured over an idle
// span first, is taken off each loop's figure. `KST_RT_PROGRAM` drives another build of the
// program; `KST_RT_HOLD_S` holds the idle window for a profiler.
//
// Three loops: "one" (a command that does no work, `take_pending_tab`), "status" (the status
// refresh's seven reads made in one turn, as the page's 2 s poll makes them) and "local" (the
// reference).
//
//   kst_bench --benchmark_filter=webview_roundtrip
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/command.hpp"
#include "tests/support/process_stats.hpp"
#include "tests/support/real_app_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using RtClock = std::chrono::steady_clock;

// Processor nanoseconds of every thread of the program and the processes under it (its WebKit ones), keyed by
// process name and thread id, so a thread that ends during a span takes only its own time along.
using RtSample = std::map<std::pair<std::string, pid_t>, std::uint64_t>;

RtSample rt_sample(pid_t program) {
  const std::vector<pid_t> tree = kst::test::process_tree(program);
  RtSample out;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const std::string name = kst::test::process_name(tree[i]);
    std::error_code ec;
    for (const auto& t : fs::directory_iterator(fs::path("/proc") / std::to_string(tree[i]) / "task", ec)) {
      std::ifstream sched(t.path() / "schedstat"), comm(t.path() / "comm");
      std::uint64_t ns = 0;
      std::string thread;
      const auto tid = static_cast<pid_t>(std::atoi(t.path().filename().c_str()));
      // A process's main thread is told apart from the threads that took its name.
      if ((sched >> ns) && std::getline(comm, thread))
        out[{name + "/" + (tid == tree[i] ? std::string("main") : thread), tid}] = ns;
    }
  }
  return out;
}

// Microseconds of processor used between two samples, by process name, or by process and thread
// name ("WebKitWebProces/JSC Heap Colle").
std::map<std::string, double> rt_used_us(const RtSample& before, const RtSample& after, bool by_thread = false) {
  std::map<std::string, double> out;
  for (const auto& [key, ns] : after) {
    const auto b = before.find(key);
    const std::uint64_t from = b == before.end() ? 0 : b->second;
    if (ns > from)
      out[by_thread ? key.first : key.first.substr(0, key.first.find('/'))] += static_cast<double>(ns - from) / 1e3;
  }
  return out;
}

double rt_total(const std::map<std::string, double>& by_process) {
  double sum = 0;
  for (const auto& [name, us] : by_process) sum += us;
  return sum;
}

// The loop the page runs; `call()` is one awaited call. Ends with the loop's wall milliseconds.
std::string rt_loop_script(int calls, const std::string& call) {
  return "const done = arguments[arguments.length - 1];\n"
         "let pending = null;\n"
         "const tag = 'kst-rt-' + Math.random();\n"
         "const onMessage = (e) => { if (e.data !== tag || !pending) return; const r = pending; pending = null;\n"
         "  r(JSON.parse('null')); };\n"
         "window.addEventListener('message', onMessage);\n"
         "const local = () => new Promise((r) => { pending = r; window.postMessage(tag, '*'); });\n"
         "const reads = ['get_status', 'media_usage', 'get_peers', 'get_history', 'filesend_get_privacy',\n"
         "  'list_trusted_devices_v3', 'membership_view_cmd'];\n"
         "const call = () => " +
         call +
         ";\n"
         "(async () => {\n"
         "  const t0 = performance.now();\n"
         "  for (let i = 0; i < " +
         std::to_string(calls) +
         "; ++i) await call();\n"
         "  window.removeEventListener('message', onMessage);\n"
         "  done(performance.now() - t0);\n"
         "})().catch((e) => done('error: ' + String(e && e.message || e)));\n";
}

struct RtLoop {
  std::string name;
  std::string call;
};

void webview_roundtrip(benchmark::State& st) {
  if (auto missing = kst::test::RealApp::missing_tools()) return st.SkipWithError(missing->c_str());
  const char* calls_env = std::getenv("KST_RT_CALLS");
  const int calls = calls_env ? std::max(1, std::atoi(calls_env)) : 400;
  const auto idle_span = 10s;
  const std::vector<RtLoop> loops = {
      {"one", "window.kst.invoke('take_pending_tab', {})"},
      {"status", "Promise.all(reads.map((n) => window.kst.invoke(n, {})))"},
      {"local", "local()"},
  };

  for (auto _ : st) {
    std::string why;
    // KST_RT_PROGRAM: another build of the program to drive (a before-and-after comparison).
    const char* program = std::getenv("KST_RT_PROGRAM");
    auto app = kst::test::RealApp::start({.program = program ? program : KST_KESTRALON_BIN}, &why);
    if (!app) return st.SkipWithError(why.c_str());
    if (!app->wait_script("return document.querySelector('#running') !== null && "
                          "getComputedStyle(document.querySelector('#running')).display !== 'none'",
                          60s))
      return st.SkipWithError("the main page did not reach its running view");
    // Start-up's own work settles (KST_RT_SETTLE_S, default 5 s: the page's code is still being
    // compiled to higher tiers for a minute or more, so a later span reads lower).
    const char* settle = std::getenv("KST_RT_SETTLE_S");
    std::this_thread::sleep_for(std::chrono::seconds(settle ? std::atoi(settle) : 5));
    const pid_t program_pid = app->program_pid();

    // The page's polls alone.
    const RtSample idle0 = rt_sample(program_pid);
    const auto t_idle = RtClock::now();
    std::this_thread::sleep_for(idle_span);
    const double idle_s = std::chrono::duration<double>(RtClock::now() - t_idle).count();
    const RtSample idle1 = rt_sample(program_pid);
    const auto idle = rt_used_us(idle0, idle1);
    std::fprintf(stderr, "idle, %% of a core:");
    for (const auto& [name, us] : idle) std::fprintf(stderr, " %s %.3f", name.c_str(), us / 1e4 / idle_s);
    std::fprintf(stderr, "\nidle by thread:");
    for (const auto& [name, us] : rt_used_us(idle0, idle1, true))
      std::fprintf(stderr, " [%s] %.3f", name.c_str(), us / 1e4 / idle_s);
    std::fprintf(stderr, "\n");
    // KST_RT_HOLD_S: the idle window is held this long for a profiler to attach.
    if (const char* hold = std::getenv("KST_RT_HOLD_S")) {
      std::fprintf(stderr, "holding: program %d\n", static_cast<int>(program_pid));
      std::this_thread::sleep_for(std::chrono::seconds(std::atoi(hold)));
    }

    // What the polls send in a span: messages, the calls they carry (the page's handler wrapped
    // for the count; not during the timed spans) and the document changes they made.
    (void)app->execute(
        "const h = window.webkit.messageHandlers.kstBridge; const post = h.postMessage.bind(h);"
        "window.__rt = { messages: 0, calls: {}, mutations: {} };"
        "window.__rtWatch = new MutationObserver((records) => { for (const r of records) {"
        "  const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;"
        "  const at = (el && (el.id || el.className || el.nodeName)) + ' ' + (r.attributeName || r.type);"
        "  window.__rt.mutations[at] = (window.__rt.mutations[at] || 0) + 1; } });"
        "window.__rtWatch.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });"
        "window.__rtOwn = Object.prototype.hasOwnProperty.call(h, 'postMessage') ? h.postMessage : null;"
        "h.postMessage = (m) => { window.__rt.messages++;"
        "  const c = typeof m === 'string' ? JSON.parse(m) : m;"
        "  const names = c[0] === 'kst:batch' ? c[1].map((x) => x[0]) : [c[0]];"
        "  for (const n of names) window.__rt.calls[n] = (window.__rt.calls[n] || 0) + 1;"
        "  return post(m); };");
    std::this_thread::sleep_for(idle_span);
    std::fprintf(stderr, "polls in %lld s: %s\n", static_cast<long long>(idle_span.count()),
                 app->execute_text("return JSON.stringify(window.__rt)").c_str());
    (void)app->execute(
        "const h = window.webkit.messageHandlers.kstBridge;"
        "if (window.__rtOwn) h.postMessage = window.__rtOwn; else delete h.postMessage;"
        "window.__rtWatch.disconnect();");

    std::map<std::string, double> per_call;
    for (const RtLoop& loop : loops) {
      (void)app->execute_async(rt_loop_script(10, loop.call));  // warm-up
      const RtSample before = rt_sample(program_pid);
      const auto t0 = RtClock::now();
      const std::string answer = app->execute_async_text(rt_loop_script(calls, loop.call));
      const double secs = std::chrono::duration<double>(RtClock::now() - t0).count();
      const auto used = rt_used_us(before, rt_sample(program_pid));
      if (answer.starts_with("error") || answer.empty())
        return st.SkipWithError(("the " + loop.name + " loop failed: " + answer).c_str());
      std::fprintf(stderr, "%s: %d calls in %.1f ms of the page's time;", loop.name.c_str(), calls,
                   std::atof(answer.c_str()));
      double total = 0;
      for (const auto& [name, us] : used) {
        const auto i = idle.find(name);
        const double polls = i == idle.end() ? 0 : i->second * secs / idle_s;
        const double each = (us - polls) / calls;
        total += each;
        std::fprintf(stderr, " %s %.1f us/call", name.c_str(), each);
        st.counters[loop.name + "_" + name + "_us"] = each;
      }
      std::fprintf(stderr, "\n");
      per_call[loop.name] = total;
      st.counters[loop.name + "_us"] = total;
      st.counters[loop.name + "_wall_ms"] = 1e3 * secs / calls;
    }
    st.counters["idle_open_cpu_pct"] = rt_total(idle) / 1e4 / idle_s;
    st.counters["one_ratio"] = per_call["one"] / std::max(0.001, per_call["local"]);
    st.counters["status_ratio"] = per_call["status"] / std::max(0.001, per_call["local"]);
  }
}
BENCHMARK(webview_roundtrip)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
