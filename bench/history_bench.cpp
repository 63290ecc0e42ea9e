// history.db beside raw SQLite on the same rows, in the same run. Each benchmark times our
// operation and the plain SQLite statements that do the same work, and reports the ratio
// (ours / raw): "ratio" near 1 means the history layer costs little over the database itself.
//
// Capture: one clip stored through history_insert_clip plus the retention pass (history limit at
// the row count, so every capture also removes the oldest clip), at 1k, 10k and 50k rows. The raw
// reference inserts the row and deletes the oldest. "pass_us" is the retention pass alone;
// "snapshot_us" is what reading every row's facts would add to each pass. The pass keeps them
// instead, so its cost must not follow the row count.
//
// Read: the newest 50,000 rows as ClipRows (what fills the history list), beside the same SELECT.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "core/crypto/sha256.hpp"
#include "core/format/clip_file.hpp"
#include "core/history/clip_rows.hpp"
#include "core/history/history_db.hpp"
#include "core/history/retention.hpp"
#include "core/testing/manual_clock.hpp"
#include "desktop/sync/history_seed.hpp"
#include "desktop/sync/recent_history.hpp"

namespace {

using kst::Bytes;
using kst::history::HistoryStore;
namespace history = kst::history;
namespace sqlite = kst::sqlite;
using BenchClock = std::chrono::steady_clock;

constexpr std::string_view kRawSchema =
    "CREATE TABLE IF NOT EXISTS clips (name TEXT PRIMARY KEY, ts INTEGER NOT NULL, raw BLOB NOT NULL, "
    "pinned INTEGER NOT NULL DEFAULT 0, saved_path TEXT, mime TEXT, sensitive INTEGER NOT NULL DEFAULT 0, "
    "local_only INTEGER NOT NULL DEFAULT 0); CREATE INDEX IF NOT EXISTS clips_ts ON clips(ts)";

Bytes bench_sealed(std::uint64_t ts) {
  kst::crypto::Key32 key;
  for (auto& b : key.bytes) b = 7;
  const kst::format::ClipSealParams p{"0a1b2c3d", ts, 1, "image/png", false, 0};
  const kst::ManualClock clock(static_cast<std::int64_t>(ts));
  return kst::format::clip_file_seal_new(kst::crypto::key_view(key), p, Bytes(1024, 0x61), clock).value();
}

std::string bench_name(std::int64_t ts) { return std::to_string(ts) + "-0a1b2c3d-0000.kst"; }

struct BenchFiles {
  std::filesystem::path dir;
  explicit BenchFiles(const char* tag) : dir(std::filesystem::temp_directory_path() / tag) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~BenchFiles() { std::filesystem::remove_all(dir); }
};

// Rows at times 1..n into both files, one transaction each.
void bench_fill(HistoryStore& store, sqlite::Connection& raw, std::int64_t n, const Bytes& clip) {
  for (sqlite::Connection* db : {&store.db, &raw}) {
    (void)db->exec("BEGIN");
    auto st = db->prepare("INSERT INTO clips (name, ts, raw, mime) VALUES (?1, ?2, ?3, 'image/png')");
    for (std::int64_t i = 1; i <= n; ++i) {
      (void)st->bind_all(bench_name(i), i, clip);
      (void)st->run();
    }
    (void)db->exec("COMMIT");
  }
}

double bench_us(BenchClock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void capture_to_row(benchmark::State& st) {
  const std::int64_t rows = st.range(0);
  BenchFiles files("kst-bench-history-capture");
  HistoryStore store = history::open_history_db(files.dir / "history.db", std::make_shared<history::HistoryFileState>(),
                                                history::HistoryOpenRole::kSyncLoop)
                           .value();
  sqlite::Connection raw = sqlite::Connection::open(files.dir / "raw.db").value();
  (void)raw.exec(kRawSchema);
  const Bytes clip = bench_sealed(1);
  bench_fill(store, raw, rows, clip);
  history::HistoryLimits limits{.history_limit = static_cast<std::uint64_t>(rows), .current_ms = 0};
  (void)history::history_enforce_limits(store, limits);  // the first pass reads every row once

  std::int64_t next = rows + 1, oldest = 1;
  BenchClock::duration ours{}, reference{}, snapshot{}, pass{};
  for (auto _ : st) {
    const std::string name = bench_name(next);
    auto t0 = BenchClock::now();
    history::history_insert_clip(store, name, next, clip, false, false);
    auto tp = BenchClock::now();
    auto outcome = history::history_enforce_limits(store, limits);
    auto t1 = BenchClock::now();
    pass += t1 - tp;
    if (outcome.removed.size() != 1) st.SkipWithError("the pass did not remove the oldest clip");
    {
      auto ins = raw.prepare("INSERT INTO clips (name, ts, raw, mime) VALUES (?1, ?2, ?3, 'image/png')");
      (void)ins->bind_all(name, next, clip);
      (void)ins->run();
    }
    {
      auto del = raw.prepare("DELETE FROM clips WHERE name = ?1");
      (void)del->bind(1, bench_name(oldest));
      (void)del->run();
    }
    auto t2 = BenchClock::now();
    {
      auto snap =
          raw.prepare("SELECT name, ts, LENGTH(raw), pinned, mime, sensitive, local_only FROM clips ORDER BY ts DESC");
      std::int64_t n = 0;
      while (*snap->step()) n += *snap->column_int(1);
      benchmark::DoNotOptimize(n);
    }
    auto t3 = BenchClock::now();
    ours += t1 - t0;
    reference += t2 - t1;
    snapshot += t3 - t2;
    st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    ++next;
    ++oldest;
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["ours_us"] = bench_us(ours) / n;
  st.counters["raw_us"] = bench_us(reference) / n;
  st.counters["ratio"] = bench_us(ours) / bench_us(reference);
  st.counters["pass_us"] = bench_us(pass) / n;
  st.counters["snapshot_us"] = bench_us(snapshot) / n;
}
BENCHMARK(capture_to_row)
    ->Name("History/CaptureToRow")
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(50'000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(300);

// Start-up's read of the stored history: the seed's scan of every row with its file, in the
// seed's runs, beside the same SELECT on a plain table of the same rows.
void read_history(benchmark::State& st) {
  const std::int64_t rows = st.range(0);
  BenchFiles files("kst-bench-history-read");
  HistoryStore store = history::open_history_db(files.dir / "history.db", std::make_shared<history::HistoryFileState>(),
                                                history::HistoryOpenRole::kSyncLoop)
                           .value();
  sqlite::Connection raw = sqlite::Connection::open(files.dir / "raw.db").value();
  (void)raw.exec(kRawSchema);
  bench_fill(store, raw, rows, bench_sealed(1));
  BenchClock::duration ours{}, reference{};
  for (auto _ : st) {
    auto t0 = BenchClock::now();
    {
      auto scan = history::ClipSeedScan::open(store, static_cast<std::uint64_t>(rows)).value();
      std::size_t got = 0;
      for (auto run = scan.next(256, 1 << 20); !run.empty(); run = scan.next(256, 1 << 20)) got += run.size();
      benchmark::DoNotOptimize(got);
    }
    auto t1 = BenchClock::now();
    {
      auto sel = raw.prepare("SELECT name, ts, pinned, saved_path, mime, raw FROM clips ORDER BY ts DESC LIMIT ?1");
      (void)sel->bind(1, rows);
      std::size_t bytes = 0;
      while (*sel->step()) bytes += sel->column_text(0)->size() + sel->column_blob(5)->size();
      benchmark::DoNotOptimize(bytes);
    }
    auto t2 = BenchClock::now();
    ours += t1 - t0;
    reference += t2 - t1;
    st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  st.counters["ratio"] = bench_us(ours) / bench_us(reference);
  st.counters["raw_ms"] = bench_us(reference) / 1000.0 / static_cast<double>(st.iterations());
}
BENCHMARK(read_history)->Name("History/SeedScanRead")->Arg(50'000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Start-up's replay of the stored history into the recent list: `rows` texts pushed oldest first
// (the history limit at the row count), beside the SHA-256 of the same payloads that every push
// computes anyway. "per_push_us" must stay flat from 10,000 to 50,000 rows: the list is indexed,
// so a push costs a few hash lookups however long the list is.
void recent_seed(benchmark::State& st) {
  const auto rows = static_cast<std::size_t>(st.range(0));
  std::vector<kst::Bytes> payloads;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string t = "stored text " + std::to_string(i) + " with a little more to hash";
    payloads.emplace_back(t.begin(), t.end());
  }
  double ours = 0, reference = 0;
  for (auto _ : st) {
    kst::desktop::sync::MemoryRecentHistory recent;
    auto t0 = BenchClock::now();
    for (std::size_t i = 0; i < rows; ++i)
      recent.push({std::to_string(1000 + i) + "-0a1b2c3d-0000.kst", "0a1b2c3d", "text/plain", 1000 + i, "preview", true,
                   std::nullopt, false},
                  payloads[i], rows);
    auto t1 = BenchClock::now();
    kst::crypto::Bytes32 sum{};
    for (const auto& p : payloads) sum[0] ^= kst::crypto::core_sha256(p)[0];
    benchmark::DoNotOptimize(sum);
    auto t2 = BenchClock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    reference += std::chrono::duration<double>(t2 - t1).count();
    if (recent.snapshot().size() != rows) st.SkipWithError("the list lost entries");
  }
  st.counters["per_push_us"] = 1e6 * ours / static_cast<double>(rows * st.iterations());
  st.counters["seed_ms"] = 1e3 * ours / static_cast<double>(st.iterations());
  st.counters["ratio"] = ours / reference;
}
BENCHMARK(recent_seed)
    ->Name("History/RecentSeed")
    ->Arg(10'000)
    ->Arg(20'000)
    ->Arg(50'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Start-up's share that grows with the history: history.db opened as the sync loop opens it (a
// fresh file state, so the first open's fills run), then every stored clip read, opened and pushed
// into the recent list, oldest first, by the loop's own seed. The reference is the SQL alone on
// the same file: one SELECT of the same rows and their envelopes, newest first ("ratio" is ours
// over it; "sql_ms" the reference). "open_ms" is the file's opening alone.
void startup_seed(benchmark::State& st) {
  const auto rows = static_cast<std::uint64_t>(st.range(0));
  BenchFiles files("kst-bench-history-startup");
  const auto path = files.dir / "history.db";
  kst::crypto::VaultKeyring keys;
  for (auto& b : keys.current.bytes) b = 0x42;
  {
    HistoryStore store = history::open_history_db(path, std::make_shared<history::HistoryFileState>(),
                                                  history::HistoryOpenRole::kSyncLoop)
                             .value();
    auto tx = sqlite::Transaction::begin(store.db).value();
    for (std::uint64_t i = 1; i <= rows; ++i) {
      std::string text = "Clip number " + std::to_string(i) + ": ";
      while (text.size() < 200) text += "the quick brown fox jumps over the lazy dog ";
      const kst::ManualClock c(static_cast<std::int64_t>(i));
      auto raw = kst::format::clip_file_seal_new(
                     kst::crypto::key_view(keys.current), {"0a1b2c3d", i, 1, "text/plain", false, 0},
                     kst::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), c)
                     .value();
      history::history_insert_clip(store, bench_name(static_cast<std::int64_t>(i)), static_cast<std::int64_t>(i), raw,
                                   false, false);
    }
    (void)tx.commit();
  }
  double ours = 0, open = 0, reference = 0;
  for (auto _ : st) {
    auto t0 = BenchClock::now();
    HistoryStore store = history::open_history_db(path, std::make_shared<history::HistoryFileState>(),
                                                  history::HistoryOpenRole::kSyncLoop)
                             .value();
    auto t1 = BenchClock::now();
    kst::desktop::sync::MemoryRecentHistory recent;
    kst::desktop::sync::recent_seed_from_history(store, rows, kst::format::clip_file_subkeys(keys), recent, rows);
    auto t2 = BenchClock::now();
    {
      sqlite::Connection raw = sqlite::Connection::open(path).value();
      auto sel = raw.prepare("SELECT name, ts, pinned, saved_path, mime, raw FROM clips ORDER BY ts DESC LIMIT ?1");
      (void)sel->bind(1, rows);
      std::size_t bytes = 0;
      while (*sel->step()) bytes += sel->column_blob(5)->size() + sel->column_text(0)->size();
      benchmark::DoNotOptimize(bytes);
    }
    auto t3 = BenchClock::now();
    if (recent.snapshot().size() != rows) st.SkipWithError("the seed lost clips");
    ours += std::chrono::duration<double>(t2 - t0).count();
    open += std::chrono::duration<double>(t1 - t0).count();
    reference += std::chrono::duration<double>(t3 - t2).count();
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["ours_ms"] = 1e3 * ours / n;
  st.counters["open_ms"] = 1e3 * open / n;
  st.counters["sql_ms"] = 1e3 * reference / n;
  st.counters["ratio"] = ours / reference;
}
BENCHMARK(startup_seed)
    ->Name("History/StartupSeed")
    ->Arg(10'000)
    ->Arg(50'000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
