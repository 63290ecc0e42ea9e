// The sync loop over a real sync folder, each figure beside a reference measured in the same run.
//
// Latency: two in-process loops (devices A and B, each with its own clipboard, engine, clip store
// and history.db) run on their own "sync" threads with the real 500 ms pass and the real clock over
// one folder. A copies a new text, at a random phase of B's poll cycle, and the time until B's
// clipboard holds it is taken; median and p95 over 50 copies, each also as a ratio to the loop's
// own floor, the 2 s between two polls (4 passes of 500 ms). A copy waits for A's next pass
// (up to 500 ms), its file, and B's next poll, so the median should sit near 1.25 s and the p95
// near 2.4 s (ratios near 0.6 and 1.2): higher ones mean the loop adds delay of its own.
//
// Idle pass: the CPU time of one `SyncLoop::pass()` with nothing copied, on the X11 clipboard of a
// private Xvfb, over a folder holding 100 clips of another device; polling passes (every 4th) and
// the others apart; with an empty clipboard and with one holding a text captured before. The
// references are one sequence read of the same clipboard and one read of its text (a round trip
// to the X server). Skipped when Xvfb is missing.
//
// Start-up at 10,000 clips: the loop's whole start (its writer, history.db's opening, the recent
// list's seed, the folder's rebuild and first poll, the transport) over a history.db holding
// 10,000 of the device's clips, the history limit at the count, beside the SQL alone on the same
// file (one SELECT of the same rows and envelopes, "sql_ms"; "ratio" is ours over it). "seed_ms" is
// the loop's own "history seed" phase from its "startup phases (ms)" line.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "core/base/log.hpp"
#include "core/format/clip_file.hpp"
#include "core/history/clip_rows.hpp"
#include "core/history/history_db.hpp"
#include "core/sqlite/connection.hpp"
#include "core/storage/folder_backend.hpp"
#include "core/store/clip_store.hpp"
#include "core/testing/manual_clock.hpp"
#include "desktop/sync/engine_host.hpp"
#include "desktop/sync/sync_loop.hpp"
#include "platform/memory/clipboard_memory.hpp"
#include "platform/threads.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/xvfb_fixture.hpp"

namespace {

namespace sync = kst::desktop::sync;
using namespace std::chrono_literals;
using LoopBenchClock = std::chrono::steady_clock;

// The bench keeps its own log quiet (every pass would otherwise print), but holds the last lines
// so that a failed run can show what the loops were doing.
class LoopBenchSilentLog final : public kst::LogSink {
 public:
  void write(const kst::LogRecord& r) override {
    std::lock_guard l(m_);
    lines_.emplace_back(r.text);
    if (lines_.size() > 200) lines_.pop_front();
  }
  std::vector<std::string> lines() {
    std::lock_guard l(m_);
    return {lines_.begin(), lines_.end()};
  }
  void dump() {
    std::lock_guard l(m_);
    for (const auto& line : lines_) std::fprintf(stderr, "  log: %s\n", line.c_str());
  }

 private:
  std::mutex m_;
  std::deque<std::string> lines_;
};

double loop_bench_cpu_s() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One device's engine and loop values over the shared folder.
struct LoopBenchDevice {
  LoopBenchDevice(const kst::vault::SyncFolder& folder, const std::filesystem::path& home, const std::string& id,
                  kst::platform::Clipboard& clipboard, const kst::Clock& clock) {
    kst::crypto::VaultKeyring keys;
    std::fill(std::begin(keys.current.bytes), std::end(keys.current.bytes), std::uint8_t{7});
    engine = std::make_shared<sync::EngineHandle>();
    engine->engine = kst::sync::sync_engine_new(std::make_shared<kst::storage::FolderBackend>(folder), keys, id,
                                                kst::sync::EngineLimits{1 << 20, 200, false, false});
    if (auto store = kst::store::clip_store_open_at(home / "store", kst::crypto::key_view(keys.current), clock))
      engine->engine.clip_store.emplace(std::move(store).value());
    start.requests = requests;
    start.engine = engine;
    start.status = std::make_shared<sync::EngineStatus>();
    start.history_limit = 200;
    env = std::make_unique<sync::SyncLoopEnv>(sync::SyncLoopEnv{clipboard, clock,
                                                                kst::platform::linux_thread_launcher(), nullptr,
                                                                nullptr, home / "history.db", std::nullopt, nullptr});
  }
  std::shared_ptr<sync::SyncRequestQueue> requests = std::make_shared<sync::SyncRequestQueue>();
  std::shared_ptr<sync::EngineHandle> engine;
  sync::SyncLoopStart start;
  std::unique_ptr<sync::SyncLoopEnv> env;
};

std::size_t loop_bench_clip_files(const kst::vault::SyncFolder& folder) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder.clips))
    if (e.path().extension() == ".kst") ++n;
  return n;
}

void sync_loop_copy_latency(benchmark::State& st) {
  auto held = std::make_shared<LoopBenchSilentLog>();
  auto quiet = kst::set_log_sink(held);
  const auto copies = static_cast<std::size_t>(st.range(0));
  kst::test::TempDir dir;
  auto folder = kst::vault::sync_folder_open(dir / "loc");
  if (!folder) return st.SkipWithError("no sync folder");
  kst::platform::MemoryClipboard clip_a;
  kst::platform::MemoryClipboard clip_b;
  LoopBenchDevice a(*folder, dir / "a", "0a0a0a0a", clip_a, kst::system_clock());
  LoopBenchDevice b(*folder, dir / "b", "0b0b0b0b", clip_b, kst::system_clock());
  sync::ClipboardSyncLoop runner_a(kst::platform::linux_thread_launcher(), *a.env);
  sync::ClipboardSyncLoop runner_b(kst::platform::linux_thread_launcher(), *b.env);
  auto thread_a = runner_a.spawn(a.start);
  auto thread_b = runner_b.spawn(b.start);
  if (!thread_a || !thread_b) return st.SkipWithError("no sync thread");
  // A copy made before B's loop has started is older than B's clipboard as B first sees it: B
  // keeps it in its history and rightly leaves its clipboard alone. So the copies begin once both
  // loops run.
  const auto started = LoopBenchClock::now();
  bool ready = true;
  while (ready && (!a.start.status->loop_started.load() || !b.start.status->loop_started.load())) {
    ready = LoopBenchClock::now() - started < 60s;
    std::this_thread::sleep_for(1ms);
  }

  std::mt19937 rng(7);
  std::uniform_int_distribution<int> phase_ms(0, 1999);
  std::vector<double> latency_s;
  bool lost = false;
  for (auto _ : st) {
    latency_s.clear();
    for (std::size_t i = 0; i < copies && ready && !lost; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(phase_ms(rng)));
      const std::string text = "copy " + std::to_string(i) + " made on A";
      const auto t0 = LoopBenchClock::now();
      clip_a.set_external(kst::platform::MemoryClipboardContent{text});
      while (clip_b.content().text != text) {
        if (LoopBenchClock::now() - t0 > 30s) {
          lost = true;
          break;
        }
        std::this_thread::sleep_for(1ms);
      }
      latency_s.push_back(std::chrono::duration<double>(LoopBenchClock::now() - t0).count());
    }
  }
  for (auto* d : {&a, &b}) d->requests->post(kst::desktop::settings::ShutdownRequest{});
  thread_a.value()->join();
  thread_b.value()->join();
  kst::set_log_sink(quiet);
  if (!ready) return st.SkipWithError("the loops did not start");
  if (lost) {
    std::fprintf(stderr, "copy %zu of %zu did not reach B; B's clipboard holds \"%s\"\n", latency_s.size(), copies,
                 clip_b.content().text ? clip_b.content().text->c_str() : "");
    held->dump();
    return st.SkipWithError("a copy did not reach B within 30 s");
  }

  std::sort(latency_s.begin(), latency_s.end());
  const auto at = [&](double q) {
    return latency_s[std::min(latency_s.size() - 1,
                              static_cast<std::size_t>(q * static_cast<double>(latency_s.size())))];
  };
  const double floor_s = std::chrono::duration<double>(sync::kLoopTick * sync::kPollEveryTicks).count();
  st.counters["median_ms"] = at(0.5) * 1e3;
  st.counters["p95_ms"] = at(0.95) * 1e3;
  st.counters["poll_floor_ms"] = floor_s * 1e3;
  st.counters["median_over_floor"] = at(0.5) / floor_s;
  st.counters["p95_over_floor"] = at(0.95) / floor_s;
  st.counters["clip_files"] = static_cast<double>(loop_bench_clip_files(*folder));
}
BENCHMARK(sync_loop_copy_latency)->Arg(50)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void sync_loop_idle_pass_cpu(benchmark::State& st) {
  std::string why;
  auto x = kst::test::XvfbFixture::start(&why);
  if (!x) return st.SkipWithError(("no Xvfb: " + why).c_str());
  auto clipboard = kst::platform::make_x11_clipboard(x->display());
  if (!clipboard || !clipboard->available()) return st.SkipWithError("no X11 clipboard");
  auto quiet = kst::set_log_sink(std::make_shared<LoopBenchSilentLog>());
  kst::test::TempDir dir;
  auto folder = kst::vault::sync_folder_open(dir / "loc");
  if (!folder) return st.SkipWithError("no sync folder");
  kst::ManualClock clock(1'700'000'000'000);

  // Another device fills the folder with 100 clips first.
  {
    kst::platform::MemoryClipboard other_clip;
    LoopBenchDevice other(*folder, dir / "other", "0b0b0b0b", other_clip, clock);
    sync::SyncLoop loop(other.start, *other.env);
    loop.start_up();
    for (int i = 0; i < 100; ++i) {
      other_clip.set_external(kst::platform::MemoryClipboardContent{"clip " + std::to_string(i) + " of the other"});
      loop.pass();
      clock.advance(500ms);
      loop.after_sleep();
    }
    const auto deadline = LoopBenchClock::now() + 30s;
    while (loop_bench_clip_files(*folder) < 100 && LoopBenchClock::now() < deadline) std::this_thread::sleep_for(5ms);
    loop.finish();
  }
  LoopBenchDevice idle(*folder, dir / "idle", "0a0a0a0a", *clipboard, clock);
  sync::SyncLoop loop(idle.start, *idle.env);
  loop.start_up();
  if (st.range(0) == 1) {
    // A text copied before and already captured: the passes find the same generation.
    if (!clipboard->write_text("copied a while ago", false)) return st.SkipWithError("no clipboard write");
    for (int i = 0; i < 2; ++i) {
      loop.pass();
      clock.advance(500ms);
      loop.after_sleep();
    }
  }
  double poll_s = 0, plain_s = 0;
  std::uint64_t polls = 0, plains = 0;
  for (auto _ : st) {
    const bool polling = loop.tick() % sync::kPollEveryTicks == 0;
    const double t0 = loop_bench_cpu_s();
    benchmark::DoNotOptimize(loop.pass());
    const double spent = loop_bench_cpu_s() - t0;
    (polling ? poll_s : plain_s) += spent;
    ++(polling ? polls : plains);
    clock.advance(500ms);
    loop.after_sleep();
  }
  loop.finish();

  const int refs = 2000;
  double t0 = loop_bench_cpu_s();
  std::uint64_t sink = 0;
  for (int i = 0; i < refs; ++i) sink += clipboard->sequence();
  benchmark::DoNotOptimize(sink);
  const double seq_s = (loop_bench_cpu_s() - t0) / refs;
  t0 = loop_bench_cpu_s();
  for (int i = 0; i < refs / 10; ++i) benchmark::DoNotOptimize(clipboard->read_text());
  const double text_s = (loop_bench_cpu_s() - t0) / (refs / 10);
  kst::set_log_sink(quiet);

  const double pass_s = (poll_s + plain_s) / static_cast<double>(std::max<std::uint64_t>(1, polls + plains));
  st.counters["pass_us"] = pass_s * 1e6;
  st.counters["polling_pass_us"] = polls ? poll_s / static_cast<double>(polls) * 1e6 : 0;
  st.counters["plain_pass_us"] = plains ? plain_s / static_cast<double>(plains) * 1e6 : 0;
  st.counters["sequence_read_us"] = seq_s * 1e6;
  st.counters["text_read_us"] = text_s * 1e6;
  st.counters["pass_over_sequence_read"] = seq_s > 0 ? pass_s / seq_s : 0;
  st.counters["pass_over_text_read"] = text_s > 0 ? pass_s / text_s : 0;
  st.counters["cpu_per_s_of_idle_pct"] = pass_s / 0.5 * 100;
}
// 0: the clipboard is empty (it counts as changed on every pass, so each pass reads it again);
// 1: it holds a text captured earlier.
BENCHMARK(sync_loop_idle_pass_cpu)->Arg(0)->Arg(1)->Iterations(400)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The number after `label` in the loop's last "startup phases (ms)" line; -1 when none.
double loop_bench_phase_ms(LoopBenchSilentLog& log, std::string_view label) {
  const auto lines = log.lines();
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const auto at = it->find("startup phases (ms)");
    if (at == std::string::npos) continue;
    const auto p = it->find(label, at);
    if (p == std::string::npos) return -1;
    return std::strtod(it->c_str() + p + label.size(), nullptr);
  }
  return -1;
}

void sync_loop_startup(benchmark::State& st) {
  const auto rows = static_cast<std::uint64_t>(st.range(0));
  auto held = std::make_shared<LoopBenchSilentLog>();
  auto quiet = kst::set_log_sink(held);
  kst::test::TempDir dir;
  auto folder = kst::vault::sync_folder_open(dir / "loc");
  if (!folder) return st.SkipWithError("no sync folder");
  kst::platform::MemoryClipboard clipboard;
  const auto home = dir / "a";
  std::filesystem::create_directories(home);
  {
    kst::crypto::VaultKeyring keys;
    std::fill(std::begin(keys.current.bytes), std::end(keys.current.bytes), std::uint8_t{7});
    auto store = kst::history::open_history_db(home / "history.db", std::make_shared<kst::history::HistoryFileState>(),
                                               kst::history::HistoryOpenRole::kSyncLoop)
                     .value();
    auto tx = kst::sqlite::Transaction::begin(store.db).value();
    for (std::uint64_t i = 1; i <= rows; ++i) {
      std::string text = "Clip number " + std::to_string(i) + ": ";
      while (text.size() < 200) text += "the quick brown fox jumps over the lazy dog ";
      const std::uint64_t ts = 1'700'000'000'000 + i;
      const kst::ManualClock c(static_cast<std::int64_t>(ts));
      auto raw = kst::format::clip_file_seal_new(
                     kst::crypto::key_view(keys.current), {"0a0a0a0a", ts, i, "text/plain", false, 0},
                     kst::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), c)
                     .value();
      kst::history::history_insert_clip(store, std::to_string(ts) + "-0a0a0a0a-0000.kst", static_cast<std::int64_t>(ts),
                                        raw, false, false);
    }
    (void)tx.commit();
  }
  double ours = 0, seed = 0, reference = 0;
  std::size_t listed = 0;
  for (auto _ : st) {
    LoopBenchDevice device(*folder, home, "0a0a0a0a", clipboard, kst::system_clock());
    device.start.history_limit = rows;
    device.engine->engine.limits.history_limit = rows;
    auto recent = std::make_shared<sync::MemoryRecentHistory>();
    device.env->recent = recent;
    {
      sync::SyncLoop loop(device.start, *device.env);
      const auto t0 = LoopBenchClock::now();
      loop.start_up();
      ours += std::chrono::duration<double>(LoopBenchClock::now() - t0).count();
      loop.finish();
    }
    seed += loop_bench_phase_ms(*held, "history seed ");
    listed = recent->snapshot().size();
    const auto t1 = LoopBenchClock::now();
    {
      auto raw = kst::sqlite::Connection::open(home / "history.db").value();
      auto sel = raw.prepare("SELECT name, ts, pinned, saved_path, mime, raw FROM clips ORDER BY ts DESC LIMIT ?1");
      (void)sel->bind(1, rows);
      std::size_t bytes = 0;
      while (*sel->step()) bytes += sel->column_blob(5)->size() + sel->column_text(0)->size();
      benchmark::DoNotOptimize(bytes);
    }
    reference += std::chrono::duration<double>(LoopBenchClock::now() - t1).count();
  }
  kst::set_log_sink(quiet);
  if (listed != rows) {
    held->dump();
    return st.SkipWithError("the loop's list does not hold every stored clip");
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["ours_ms"] = 1e3 * ours / n;
  st.counters["seed_ms"] = seed / n;
  st.counters["sql_ms"] = 1e3 * reference / n;
  st.counters["ratio"] = ours / reference;
}
BENCHMARK(sync_loop_startup)
    ->Name("SyncLoop/StartupReady")
    ->Arg(10'000)
    ->Arg(50'000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
