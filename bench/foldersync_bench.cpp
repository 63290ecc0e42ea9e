// The folder-sync engine beside the reference tools on the same files, in the same run; each
// figure is reported with the reference's time and the ratio (ours / reference).
//
// Scan + hash: foldersync_scan and a hash pass from an empty state over 100,000 files of 1 KiB, and
// over one 2 GiB file (exactly the pass's budget), beside `find -type f` piped to
// `b3sum --num-threads 1` over the same tree. Both read from a warm page cache: the first round of
// each is a warm-up that is not counted.
//
// Safe copy: foldersync_copy_entry of a 1 GiB file (4 MiB blocks, each forced to disk and recorded
// in the ledger) beside `cp` followed by `sync`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/clock.hpp"
#include "core/foldersync/folder_scan.hpp"
#include "core/foldersync/safe_copy.hpp"
#include "tests/support/command.hpp"

namespace {

namespace fs = std::filesystem;
namespace engine = kst::foldersync;
using BenchClock = std::chrono::steady_clock;

struct FolderBenchTree {
  fs::path dir;
  explicit FolderBenchTree(const char* tag) : dir(fs::temp_directory_path() / tag) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~FolderBenchTree() { fs::remove_all(dir); }
};

std::string folder_bench_block(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

void folder_bench_write(const fs::path& p, std::size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  const std::string block = folder_bench_block(std::min<std::size_t>(bytes, std::size_t{1} << 20), 7);
  for (std::size_t left = bytes; left > 0;) {
    const std::size_t n = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

double folder_bench_seconds(BenchClock::duration d) { return std::chrono::duration<double>(d).count(); }

double scan_and_hash(const fs::path& root) {
  engine::JobConfig cfg;
  cfg.name = "bench";
  const auto t0 = BenchClock::now();
  auto scan = engine::foldersync_scan(root, cfg, kst::system_clock());
  auto hashed = engine::foldersync_hash_pass(root, scan->entries, {}, engine::kHashBudgetBytes);
  const auto t1 = BenchClock::now();
  if (!hashed || scan->entries.empty() || !scan->entries.begin()->second.hash) std::abort();
  return folder_bench_seconds(t1 - t0);
}

double reference_hash(const fs::path& root) {
  const auto t0 = BenchClock::now();
  const auto r = kst::test::run_command("cd " + kst::test::shell_quote(root.string()) +
                                        " && find . -type f -print0 | xargs -0 b3sum --num-threads 1 > /dev/null");
  const auto t1 = BenchClock::now();
  if (r.exit_code != 0) std::abort();
  return folder_bench_seconds(t1 - t0);
}

void report(benchmark::State& st, double ours, double ref) {
  st.counters["ours_s"] = ours;
  st.counters["reference_s"] = ref;
  st.counters["ratio"] = ours / ref;
}

void folder_scan_hash(benchmark::State& st) {
  const auto files = static_cast<std::size_t>(st.range(0));
  const auto size = static_cast<std::size_t>(st.range(1));
  FolderBenchTree tree("kst-bench-foldersync-scan");
  const fs::path root = tree.dir / "root";
  for (std::size_t i = 0; i < files; ++i)
    folder_bench_write(root / std::to_string(i % 100) / (std::to_string(i) + ".bin"), size);
  (void)scan_and_hash(root);
  (void)reference_hash(root);
  double ours = 0;
  double ref = 0;
  for (auto _ : st) {
    ours += scan_and_hash(root);
    ref += reference_hash(root);
  }
  report(st, ours, ref);
}
BENCHMARK(folder_scan_hash)
    ->Args({100000, 1024})
    ->Args({1, std::int64_t{2} << 30})
    ->Iterations(2)
    ->Unit(benchmark::kSecond);

void folder_safe_copy(benchmark::State& st) {
  const auto size = static_cast<std::size_t>(st.range(0));
  FolderBenchTree tree("kst-bench-foldersync-copy");
  folder_bench_write(tree.dir / "src" / "big.bin", size);
  fs::create_directories(tree.dir / "dst");
  double ours = 0;
  double ref = 0;
  for (auto _ : st) {
    fs::remove(tree.dir / "dst" / "big.bin");
    fs::remove(tree.dir / "cp.bin");
    const auto t0 = BenchClock::now();
    auto out = engine::foldersync_copy_entry(tree.dir / "src", tree.dir / "dst", "big.bin", false);
    const auto t1 = BenchClock::now();
    if (!out) std::abort();
    const auto r = kst::test::run_command("cp " + kst::test::shell_quote((tree.dir / "src" / "big.bin").string()) +
                                          " " + kst::test::shell_quote((tree.dir / "cp.bin").string()) + " && sync");
    const auto t2 = BenchClock::now();
    if (r.exit_code != 0) std::abort();
    ours += folder_bench_seconds(t1 - t0);
    ref += folder_bench_seconds(t2 - t1);
  }
  report(st, ours, ref);
}
BENCHMARK(folder_safe_copy)->Arg(std::int64_t{1} << 30)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
