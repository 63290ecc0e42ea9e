// The clip formats' cost beside the raw AEAD work on the same bytes: sealing and opening 1,000
// clips of 1 KiB and one of 20 MiB, and a clip-store save with 100 live clips and 100,000
// tombstones. Each "Raw" benchmark is the reference for the one above it.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/crypto/aead.hpp"
#include "core/crypto/derive_key.hpp"
#include "core/format/clip_file.hpp"
#include "core/json/record.hpp"
#include "core/store/clip_store.hpp"

namespace {

using namespace kst;

crypto::Key32 bench_key() {
  crypto::Key32 k;
  for (std::size_t i = 0; i < k.size(); ++i) k.bytes[i] = static_cast<std::uint8_t>(i);
  return k;
}

void seal_open_clips(benchmark::State& st) {
  const std::size_t count = static_cast<std::size_t>(st.range(0)), size = static_cast<std::size_t>(st.range(1));
  const crypto::Key32 key = bench_key();
  crypto::VaultKeyring ring;
  ring.current = key;
  const Bytes payload(size, 0x61);
  const format::ClipSealParams p{"0a1b2c3d", 1700000000000, 1, "text/plain", false, 0};
  for (auto _ : st) {
    for (std::size_t i = 0; i < count; ++i) {
      auto file = format::clip_file_seal_new(crypto::key_view(key), p, payload);
      benchmark::DoNotOptimize(format::clip_file_open(ring, *file));
    }
  }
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
      const crypto::Key32 sub = crypto::crypto_derive_key(crypto::key_view(key), crypto::kLabelClipEncryption);
      auto sealed = crypto::crypto_aead_seal(crypto::key_view(sub), nonce, {}, payload);
      benchmark::DoNotOptimize(crypto::crypto_aead_open(crypto::key_view(sub), nonce, {}, sealed));
    }
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * count * size));
}
BENCHMARK(raw_aead)->Name("ClipFile/SealOpen/RawAead")->Args({1000, 1024})->Args({1, 20 << 20});

store::ClipStore big_store(const std::filesystem::path& folder) {
  store::ClipStore s;
  s.path = folder / store::kClipStoreFileName;
  s.key = bench_key();
  const format::ClipSealParams p{"0a1b2c3d", 1700000000000, 1, "text/plain", false, 0};
  for (int i = 0; i < 100; ++i) {
    store::ClipRecord r;
    r.id = std::to_string(1700000000000 + i) + "-0a1b2c3d-0000.kst";
    r.device = "0a1b2c3d";
    r.ts = 1700000000000 + static_cast<std::uint64_t>(i);
    r.mime = "text/plain";
    r.kst_bytes = *format::clip_file_seal_new(crypto::key_view(s.key), p, Bytes(1024, 0x62));
    s.records.push_back(std::move(r));
  }
  for (int i = 0; i < 100'000; ++i) {
    store::ClipRecord t;
    t.id = std::to_string(1600000000000 + i) + "-ffffffff-0000.kst";
    t.tombstoned = true;
    s.records.push_back(std::move(t));
  }
  return s;
}

void store_save(benchmark::State& st) {
  const auto folder = std::filesystem::temp_directory_path() / "kst-bench-clip-store";
  std::filesystem::create_directories(folder);
  store::ClipStore s = big_store(folder);
  for (auto _ : st) benchmark::DoNotOptimize(store::clip_store_save(s, s.records, 1, s.version_vector));
  std::filesystem::remove_all(folder);
}
BENCHMARK(store_save)->Name("ClipStore/Save100Live100kTombstones")->Unit(benchmark::kMillisecond);

void store_save_raw(benchmark::State& st) {
  const auto folder = std::filesystem::temp_directory_path() / "kst-bench-clip-store-raw";
  std::filesystem::create_directories(folder);
  store::ClipStore s = big_store(folder);
  store::ClipStoreEnvelope env;
  env.records = s.records;
  const std::string json = json::record_encode(env);
  const crypto::Nonce24 nonce{};
  for (auto _ : st)
    benchmark::DoNotOptimize(crypto::crypto_aead_seal(crypto::key_view(s.key), nonce, {}, as_bytes(json)));
  std::filesystem::remove_all(folder);
}
BENCHMARK(store_save_raw)->Name("ClipStore/Save100Live100kTombstones/RawAead")->Unit(benchmark::kMillisecond);

}  // namespace
