// The clip formats' cost beside the raw AEAD work on the same bytes: sealing and opening 1,000
// clips of 1 KiB and one of 20 MiB, and a clip-store save with 100 live clips and 100,000
// tombstones. Each "Raw" benchmark is the reference for the one above it. Then one clip stored
// into a store of 100 live clips as the program stores it (`Upsert`, flushed to disk), beside the
// whole write of that store that a change cost before the store kept a journal (`WholeWrite`).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/crypto/aead.hpp"
#include "core/crypto/derive_key.hpp"
#include "core/format/clip_file.hpp"
#include "core/json/record.hpp"
#include "core/store/clip_store.hpp"
#include "core/testing/manual_clock.hpp"

namespace {

using namespace kst;

// Bytes 0, 1, 2 and so on up to the key's size. Every call gives the same key, so clips sealed in
// one helper and a store made in another agree on it.
crypto::Key32 bench_key() {
  crypto::Key32 k;
  for (std::size_t i = 0; i < k.size(); ++i) k.bytes[i] = static_cast<std::uint8_t>(i);
  return k;
}

void seal_open_clips(benchmark::State& st) {
  // The two numbers of each `Args` pair: {1000, 1024} is 1,000 clips of 1 KiB, {1, 20 << 20} one
  // clip of 20,971,520 bytes.
  const std::size_t count = static_cast<std::size_t>(st.range(0)), size = static_cast<std::size_t>(st.range(1));
  const crypto::Key32 key = bench_key();
  crypto::VaultKeyring ring;
  ring.current = key;
  const Bytes payload(size, 0x61);
  const format::ClipSealParams p{"0a1b2c3d", 1700000000000, 1, "text/plain", false, 0};
  for (auto _ : st) {
    for (std::size_t i = 0; i < count; ++i) {
      // Both directions are inside the timed loop, so one iteration is `count` seals and `count`
      // opens.
      auto file = format::clip_file_seal_new(crypto::key_view(key), p, payload, system_clock());
      benchmark::DoNotOptimize(format::clip_file_open(ring, *file));
    }
  }
  // Each payload counts once although it is both sealed and opened: 1000 * 1024 is 1,024,000 bytes
  // an iteration. `raw_aead` counts alike, so the two rates compare directly.
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * count * size));
}
BENCHMARK(seal_open_clips)->Name("ClipFile/SealOpen")->Args({1000, 1024})->Args({1, 20 << 20});

void raw_aead(benchmark::State& st) {
  const std::size_t count = static_cast<std::size_t>(st.range(0)), size = static_cast<std::size_t>(st.range(1));
  const crypto::Key32 key = bench_key();
  const Bytes payload(size, 0x61);
  const crypto::Nonce24 nonce{};
  for (auto _ : st) {
    for (std::size_t i = 0; i < count; ++i) {
      // Derived again for each clip, not once before the loop, so the reference carries one key
      // derivation per clip as well as the seal and the open.
      const crypto::Key32 sub = crypto::crypto_derive_key(crypto::key_view(key), crypto::kLabelClipEncryption);
      auto sealed = crypto::crypto_aead_seal(crypto::key_view(sub), nonce, {}, payload);
      benchmark::DoNotOptimize(crypto::crypto_aead_open(crypto::key_view(sub), nonce, {}, sealed));
    }
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * count * size));
}
// The arguments must stay equal to those of `ClipFile/SealOpen`, or the rows no longer describe
// the same bytes.
BENCHMARK(raw_aead)->Name("ClipFile/SealOpen/RawAead")->Args({1000, 1024})->Args({1, 20 << 20});

// 100 live clips of 1 KiB and 100,000 tombstones.
std::vector<store::ClipRecord> big_store_records() {
  const crypto::Key32 key = bench_key();
  std::vector<store::ClipRecord> records;
  const format::ClipSealParams p{"0a1b2c3d", 1700000000000, 1, "text/plain", false, 0};
  // The live clips go in first: `live_records` relies on this order and on the count of 100.
  for (int i = 0; i < 100; ++i) {
    store::ClipRecord r;
    // The id starts with the same number as `ts`: for i = 5 both are 1700000000005.
    r.id = std::to_string(1700000000000 + i) + "-0a1b2c3d-0000.kst";
    r.device = "0a1b2c3d";
    r.ts = 1700000000000 + static_cast<std::uint64_t>(i);
    r.mime = "text/plain";
    r.kst_bytes = *format::clip_file_seal_new(crypto::key_view(key), p, Bytes(1024, 0x62), system_clock());
    records.push_back(std::move(r));
  }
  for (int i = 0; i < 100'000; ++i) {
    store::ClipRecord t;
    // A tombstone gets only an id and its flag, no payload. The numbers run from 1600000000000 to
    // 1600000099999, below those of the live clips, so no id occurs twice.
    t.id = std::to_string(1600000000000 + i) + "-ffffffff-0000.kst";
    t.tombstoned = true;
    records.push_back(std::move(t));
  }
  return records;
}

void store_save(benchmark::State& st) {
  const auto folder = std::filesystem::temp_directory_path() / "kst-bench-clip-store";
  // The folder is made before the store that writes its file there.
  std::filesystem::create_directories(folder);
  const store::ClipStore s(folder / store::kClipStoreFileName, crypto::key_view(bench_key()));
  // Built before the loop: sealing 100 clips and making 100,000 ids is not part of the save's
  // time.
  const std::vector<store::ClipRecord> records = big_store_records();
  for (auto _ : st) benchmark::DoNotOptimize(store::clip_store_save(s, records, 1, s.version_vector()));
  std::filesystem::remove_all(folder);
}
BENCHMARK(store_save)->Name("store::ClipStore/Save100Live100kTombstones")->Unit(benchmark::kMillisecond);

void store_save_raw(benchmark::State& st) {
  const auto folder = std::filesystem::temp_directory_path() / "kst-bench-clip-store-raw";
  std::filesystem::create_directories(folder);
  const crypto::Key32 key = bench_key();
  store::ClipStoreEnvelope env;
  env.records = big_store_records();
  // The records are encoded once, outside the loop, so the loop times only the seal of the
  // finished JSON, with no encoding and no file write in it.
  const std::string json = json::record_encode(env);
  const crypto::Nonce24 nonce{};
  for (auto _ : st)
    benchmark::DoNotOptimize(crypto::crypto_aead_seal(crypto::key_view(key), nonce, {}, as_bytes(json)));
  std::filesystem::remove_all(folder);
}
BENCHMARK(store_save_raw)->Name("store::ClipStore/Save100Live100kTombstones/RawAead")->Unit(benchmark::kMillisecond);

// The process id in the name keeps two runs at the same time out of each other's folder; `what`
// separates the benchmarks of one run.
std::filesystem::path bench_store_folder(const char* what) {
  return std::filesystem::temp_directory_path() / ("kst-bench-" + std::string(what) + "-" + std::to_string(::getpid()));
}

std::vector<store::ClipRecord> live_records() {
  auto records = big_store_records();
  // Keeps the first 100 records, which are the live ones, and drops every tombstone behind them.
  records.resize(100);
  return records;
}

void store_upsert(benchmark::State& st) {
  const auto folder = bench_store_folder("clip-store-upsert");
  // Cleared first, so the store opens on an empty folder even if an earlier process with the same
  // id left one behind.
  std::filesystem::remove_all(folder);
  const ManualClock clock(1700000000000);
  auto s = store::clip_store_open_at(folder, crypto::key_view(bench_key()), clock);
  if (!s.ok()) return st.SkipWithError("the store did not open");
  // The 100 live clips are stored before the timed loop.
  for (auto& r : live_records()) (void)store::clip_store_upsert(*s, std::move(r));
  // A template for the clips stored below: it keeps its sealed bytes, device and type, and only
  // the id and the time change.
  store::ClipRecord next = live_records()[0];
  std::uint64_t i = 0;
  for (auto _ : st) {
    // A new id each iteration makes every upsert a new clip, not a replacement. The numbers start
    // at 1800000000000, past the last live clip's 1700000000099. The next line takes the same `i`
    // and then advances it, so these two lines must keep their order.
    next.id = std::to_string(1800000000000 + i) + "-0a1b2c3d-0000.kst";
    next.ts = 1800000000000 + i++;
    if (!store::clip_store_upsert(*s, next).ok()) return st.SkipWithError("a change failed");
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(store_upsert)->Name("store::ClipStore/Upsert100Live")->Unit(benchmark::kMicrosecond);

void store_whole_write(benchmark::State& st) {
  const auto folder = bench_store_folder("clip-store-whole");
  std::filesystem::create_directories(folder);
  const store::ClipStore s(folder / store::kClipStoreFileName, crypto::key_view(bench_key()));
  // The same 100 live clips that `store_upsert` starts from, without tombstones, so the two rows
  // differ in how the change is written and not in what the store holds at the start.
  const std::vector<store::ClipRecord> records = live_records();
  for (auto _ : st) benchmark::DoNotOptimize(store::clip_store_save(s, records, 1, s.version_vector()));
  std::filesystem::remove_all(folder);
}
BENCHMARK(store_whole_write)->Name("store::ClipStore/Upsert100Live/WholeWrite")->Unit(benchmark::kMicrosecond);

}  // namespace
