// The history search over stored text clips, cold (empty plaintext cache) and warm (a second
// search over the same cache), each beside the work a search without a filter cannot avoid,
// measured in the same run: the SQL that reads the same rows newest first and a plain decrypt of
// each. The counters "cold_ratio" and "warm_ratio" are the search's time over that reference.
// - 5,000, 10,000 and 50,000 rows in history.db, none in the recent list (the search pages
//   through the file, opening every row, and stops after 5,000 rows);
// - 5,000, 10,000 and 50,000 rows that are all in the recent list as well, put there as start-up
//   puts them (each entry made and pushed as the seed does, with what the list keeps of it).
// The third argument is the needle: 0 a word no clip holds ("Zebra crossing": the entries'
// filters rule every clip out), 1 two letters none holds ("zq": too short for a filter, so every
// text is read), 2 a word every clip holds ("fox": every clip matches, 200 are returned).
// "opened" counts the envelopes the cold search opened; "list_mb" is the heap the recent list
// takes, "text_mb" what of it the list counts for its entries' texts.
// "cold_cpu_ratio" and "warm_cpu_ratio" are the same ratios in the process's processor time;
// "sql_ratio" is the cold search over the SQL alone (the same SELECT, nothing opened).
//
// `history_search_command` is the same search as the page's `search_history` runs it in the
// program (history.db opened, the list copied out of its lock, the hits kept for their ids), over
// 10,000 and 50,000 clips in the list, beside the same plain decrypt of every clip.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "core/format/clip_file.hpp"
#include "core/history/clip_rows.hpp"
#include "core/history/history_db.hpp"
#include "core/sqlite/connection.hpp"
#include "core/sync/clip_label.hpp"
#include "core/testing/manual_clock.hpp"
#include "desktop/history/history_commands.hpp"
#include "desktop/history/history_search.hpp"
#include "desktop/settings/settings_store.hpp"
#include "desktop/sync/recent_history.hpp"
#include "platform/memory/known_folders_memory.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

// The process's processor time (system time included): on a shared machine the wall clock also
// counts the waits for a core. The search and its reference are all the process does while they
// run, so a thread the search might start is counted too.
double search_bench_cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct SearchBenchTimer {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = search_bench_cpu_now();
  double wall_s() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(); }
  double cpu_s() const { return search_bench_cpu_now() - cpu; }
};

std::string search_bench_text(std::uint64_t i) {
  std::string text = "Clip number " + std::to_string(i) + ": ";
  while (text.size() < 400) text += "the quick brown fox jumps over the lazy dog ";
  return text;
}

std::string search_bench_name(std::uint64_t i) {
  char sfx[5];
  std::snprintf(sfx, sizeof sfx, "%04x", static_cast<unsigned>(i & 0xffff));
  return kst::format::clip_file_name_build({i, "0a1b2c3d", sfx});
}

// history.db with `rows` sealed texts, and the recent list as start-up leaves it (oldest pushed
// first, each entry whole, the limit at the count) when `in_recent`.
struct SearchBenchHistory {
  kst::test::TempDir dir;
  kst::desktop::history::HistoryShared shared;  // its file state is the program's: opened once
  kst::history::HistoryStore store;
  kst::crypto::VaultKeyring keys;
  double list_mb = 0;
  double text_mb = 0;

  SearchBenchHistory(std::uint64_t rows, bool in_recent)
      : store(kst::history::open_history_db(dir.path() / "history.db", shared.history_file,
                                            kst::history::HistoryOpenRole::kSyncLoop)
                  .value()) {
    for (auto& b : keys.current.bytes) b = 0x42;
    {
      auto tx = kst::sqlite::Transaction::begin(store.db).value();
      for (std::uint64_t i = 1; i <= rows; ++i) {
        const std::string text = search_bench_text(i);
        const kst::ManualClock c(static_cast<std::int64_t>(i));
        auto raw = kst::format::clip_file_seal_new(
                       kst::crypto::key_view(keys.current), {"0a1b2c3d", i, 1, "text/plain", false, 0},
                       kst::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), c)
                       .value();
        kst::history::history_insert_clip(store, search_bench_name(i), static_cast<std::int64_t>(i), raw, false, false);
      }
      (void)tx.commit();
    }
    const std::size_t heap_before = mallinfo2().uordblks;
    if (in_recent)
      for (std::uint64_t i = 1; i <= rows; ++i) {
        const std::string text = search_bench_text(i);
        const kst::ByteView payload(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        kst::desktop::sync::RecentClip clip{search_bench_name(i), "0a1b2c3d", "text/plain", i,
                                            kst::sync::clip_summary_label("text/plain", payload)};
        kst::desktop::sync::recent_history_push(shared, std::move(clip), payload, rows);
      }
    list_mb = static_cast<double>(mallinfo2().uordblks - heap_before) / 1e6;
    text_mb = static_cast<double>(shared.recent.lock()->text_bytes()) / 1e6;
  }
  // The reference: the newest `must_read` rows' envelopes read and opened, nothing else.
  double plain_decrypt_s(std::uint64_t must_read) {
    SearchBenchTimer t;
    auto sel =
        store.db
            .prepare("SELECT name, ts, raw FROM clips WHERE mime LIKE 'text/%' ORDER BY ts DESC, name DESC LIMIT ?1")
            .value();
    (void)sel.bind(1, must_read);
    std::size_t bytes = 0;
    while (sel.step().value())
      bytes += kst::format::clip_file_open(keys, sel.column_blob(2).value()).value().payload.size();
    benchmark::DoNotOptimize(bytes);
    return t.wall_s();
  }
};

static constexpr const char* kSearchNeedles[] = {"Zebra crossing", "zq", "fox"};

void history_search_rows(benchmark::State& st) {
  const auto rows = static_cast<std::uint64_t>(st.range(0));
  const bool in_recent = st.range(1) != 0;
  const std::string query = kSearchNeedles[st.range(2)];
  SearchBenchHistory history(rows, in_recent);
  auto& store = history.store;
  auto& keys = history.keys;
  const double list_mb = history.list_mb;
  const double text_mb = history.text_mb;
  std::vector<kst::desktop::history::HistoryEntry> recent;
  {
    auto q = history.shared.recent.lock();
    recent.assign(q->begin(), q->end());
  }
  kst::desktop::history::KeyringClipOpener opener(keys);
  auto snapshot = std::move(opener.snapshot().value());
  const kst::desktop::history::ClipTextOpener open_text = [&](kst::ByteView s) {
    return kst::desktop::history::clip_envelope_text(*snapshot, s);
  };
  std::atomic<std::uint64_t> ids{1};
  // The rows a search without filters must open: every recent entry, or the newest 5,000 of
  // history.db; with the recent entries' filters it opens only the latter.
  const std::uint64_t must_read = in_recent ? rows : std::min(rows, kst::desktop::history::kSearchMaxRows);
  // A needle the filters rule out opens nothing of the list.
  const bool filtered = st.range(2) == 0;
  std::uint64_t opened = 0;
  double cold = 0, warm = 0, plain = 0, sql = 0, cold_cpu = 0, warm_cpu = 0, plain_cpu = 0;
  for (auto _ : st) {
    SearchBenchTimer t;
    std::size_t bytes = 0;
    {
      auto sel =
          store.db
              .prepare("SELECT name, ts, raw FROM clips WHERE mime LIKE 'text/%' ORDER BY ts DESC, name DESC LIMIT ?1")
              .value();
      (void)sel.bind(1, must_read);
      while (sel.step().value()) bytes += sel.column_blob(2).value().size();
    }
    sql = t.wall_s();
    t = {};
    {
      auto sel =
          store.db
              .prepare("SELECT name, ts, raw FROM clips WHERE mime LIKE 'text/%' ORDER BY ts DESC, name DESC LIMIT ?1")
              .value();
      (void)sel.bind(1, must_read);
      while (sel.step().value())
        bytes += kst::format::clip_file_open(keys, sel.column_blob(2).value()).value().payload.size();
    }
    plain = t.wall_s();
    plain_cpu = t.cpu_s();
    benchmark::DoNotOptimize(bytes);

    kst::sync::PlaintextCache cache;
    t = {};
    auto r = kst::desktop::history::history_search(store, recent, open_text, cache, ids, {query, 200, 0});
    cold = t.wall_s();
    cold_cpu = t.cpu_s();
    opened = r.decrypted;
    // A search that filled its page stops there ("fox"), so it opens only what the page took.
    const bool page_full = r.items.size() == 200;
    if (!in_recent && !page_full && r.decrypted != must_read)
      st.SkipWithError("the cold search did not open the clips it must");
    if (in_recent && filtered && r.decrypted != 0) st.SkipWithError("the filters let a clip through");
    t = {};
    r = kst::desktop::history::history_search(store, recent, open_text, cache, ids, {query, 200, 0});
    warm = t.wall_s();
    warm_cpu = t.cpu_s();
    // Over 8 MiB of texts (20,000 of 400 bytes) the cache holds only part of them.
    if (must_read * 400 < kst::sync::kPlaintextCacheBudget / 2 && r.decrypted != 0)
      st.SkipWithError("the warm search decrypted again");
    benchmark::DoNotOptimize(r.matched);
  }
  st.counters["opened"] = static_cast<double>(opened);
  st.counters["list_mb"] = list_mb;
  st.counters["text_mb"] = text_mb;
  st.counters["sql_s"] = sql;
  st.counters["sql_ratio"] = cold / sql;
  st.counters["plain_decrypt_s"] = plain;
  st.counters["cold_s"] = cold;
  st.counters["warm_s"] = warm;
  st.counters["cold_ratio"] = cold / plain;
  st.counters["warm_ratio"] = warm / plain;
  st.counters["cold_cpu_ratio"] = cold_cpu / plain_cpu;
  st.counters["warm_cpu_ratio"] = warm_cpu / plain_cpu;
}
BENCHMARK(history_search_rows)
    ->ArgsProduct({{5000, 10000, 50000}, {0, 1}, {0, 1, 2}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void history_search_command(benchmark::State& st) {
  const auto rows = static_cast<std::uint64_t>(st.range(0));
  const std::string query = kSearchNeedles[st.range(1)];
  SearchBenchHistory history(rows, true);
  auto folders = kst::platform::make_memory_known_folders(
      {.home = history.dir / "home", .config = history.dir / "config", .data = history.dir / "data"});
  auto settings = kst::desktop::settings::SettingsStore::open(*folders).value();
  kst::desktop::settings::LiveSettings live;
  kst::desktop::history::HistoryLoopSlot loop;
  kst::desktop::history::EngineClipSlot engine;
  *engine.lock() = std::make_shared<kst::desktop::history::KeyringClipOpener>(history.keys);
  kst::desktop::history::SearchIdMap ids;
  kst::desktop::history::HistoryRuntime rt{
      *settings, live, history.shared, loop, engine, ids, history.dir.path() / "history.db", kst::system_clock()};
  double cold = 0, warm = 0, plain = 0;
  std::size_t hits = 0;
  // One iteration: the search's own cache of opened texts is empty only for the first search.
  for (auto _ : st) {
    plain = history.plain_decrypt_s(rows);
    SearchBenchTimer t;
    auto found = kst::desktop::history::search_history(rt, query, 200, 0);
    cold = t.wall_s();
    if (!found.ok()) return st.SkipWithError("the search failed");
    hits = found.value().size();
    t = {};
    found = kst::desktop::history::search_history(rt, query, 200, 0);
    warm = t.wall_s();
  }
  st.counters["hits"] = static_cast<double>(hits);
  st.counters["list_mb"] = history.list_mb;
  st.counters["text_mb"] = history.text_mb;
  st.counters["plain_decrypt_s"] = plain;
  st.counters["cold_s"] = cold;
  st.counters["warm_s"] = warm;
  st.counters["cold_ratio"] = cold / plain;
}
BENCHMARK(history_search_command)
    ->ArgsProduct({{10000, 50000}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
