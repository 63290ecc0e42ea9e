// The duplicate finder's two passes, each beside a reference measured in the same run.
//
// Similar: the similar-group scan over 10,000 text clips of mixed lengths (up to 2,000
// characters, prose-like, 400 seeds each copied about 25 times with a few letters changed), at 90 %, beside the full
// edit-distance table of the same pairs (the pairs the scan scores after its length-ratio cut-off). The full table over
// every pair would take hours, so it runs over an even sample of those pairs and its time is scaled to all of them:
// "ratio" is the scan's time over that reference, "cpu_ratio" the same in processor time (the figure to read on a
// loaded machine), and "groups_digest" a checksum of the groups found.
//
// Exact: SHA-256 of 10,000 payloads and the identical grouping, beside `sha256sum` of the same
// bytes in one file.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <numeric>
#include <random>
#include <string_view>

#include "core/base/utf8.hpp"
#include "core/crypto/sha256.hpp"
#include "core/dedupe/dedupe_groups.hpp"
#include "core/dedupe/edit_distance.hpp"
#include "core/dedupe/text_fingerprint.hpp"
#include "tests/support/command.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace dedupe = kst::dedupe;
using DedupeBenchClock = std::chrono::steady_clock;

// This thread's processor time: on a machine shared with other work the wall clock counts the
// waits for a core too, and the scan and its reference run on this one thread.
double dedupe_bench_cpu_s() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// FNV-1a over every group's kept key and members with their scores and relations: equal
// numbers across builds mean the same groups.
double dedupe_bench_groups_digest(const dedupe::SimilarScanResult& r) {
  std::uint32_t h = 2166136261u;
  auto mix = [&](std::string_view s) {
    for (const char c : s) {
      h ^= static_cast<std::uint8_t>(c);
      h *= 16777619u;
    }
    h ^= 0xff;
    h *= 16777619u;
  };
  for (const auto& g : r.groups) {
    mix(g.keep);
    for (const auto& m : g.others) {
      mix(m.key);
      mix(std::to_string(m.score) + "/" + std::to_string(static_cast<int>(m.relation)) + "/" +
          m.diff_tail.value_or("-"));
    }
  }
  return static_cast<double>(h);
}

std::vector<dedupe::DedupeTextItem> dedupe_bench_corpus(std::size_t n) {
  // Prose-like texts: words of 1 to 9 letters from a vocabulary of 3,000, drawn with Zipf-like
  // frequencies, so letter counts look alike across texts and the character bound passes most pairs.
  std::mt19937 rng(42);
  std::vector<std::string> vocab;
  for (int w = 0; w < 3000; ++w) {
    std::string word;
    for (std::size_t k = 1 + rng() % 9; k > 0; --k) word.push_back(static_cast<char>('a' + rng() % 26));
    vocab.push_back(word);
  }
  std::vector<double> weights;
  for (std::size_t r = 1; r <= vocab.size(); ++r) weights.push_back(1.0 / static_cast<double>(r));
  std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());
  std::vector<std::string> seeds;
  for (int s = 0; s < 400; ++s) {
    std::string t;
    const std::size_t target = 20 + rng() % 1980;
    while (t.size() < target) {
      t += vocab[pick(rng)];
      t += ' ';
    }
    seeds.push_back(t.substr(0, target));
  }
  std::vector<dedupe::DedupeTextItem> items;
  for (std::size_t i = 0; i < n; ++i) {
    std::string t = seeds[rng() % seeds.size()];
    for (std::size_t e = rng() % 30; e > 0 && !t.empty(); --e)
      t[rng() % t.size()] = static_cast<char>('a' + rng() % 26);
    items.push_back({std::to_string(i) + "-0a1b2c3d-0000.kst", t, i, false});
  }
  return items;
}

// The pairs the scan scores, in its order, within its budget.
std::vector<std::pair<std::u32string, std::u32string>> dedupe_bench_scored_pairs(
    const std::vector<dedupe::DedupeTextItem>& items, std::uint8_t t, std::uint64_t budget) {
  std::vector<std::u32string> cps;
  for (const auto& it : items)
    cps.push_back(kst::utf8::code_points(dedupe::text_collapse_whitespace(it.text).normalized));
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](auto x, auto y) { return cps[x].size() < cps[y].size(); });
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t h = 0; h < order.size() && pairs.size() < budget; ++h)
    for (std::size_t j = h + 1; j < order.size() && pairs.size() < budget; ++j) {
      const double ratio = cps[order[j]].empty() ? 1.0 : double(cps[order[h]].size()) / double(cps[order[j]].size());
      if (t / 100.0 > ratio) break;
      pairs.emplace_back(order[h], order[j]);
    }
  std::vector<std::pair<std::u32string, std::u32string>> out;
  const std::size_t step = std::max<std::size_t>(1, pairs.size() / 300);
  for (std::size_t i = 0; i < pairs.size(); i += step) out.emplace_back(cps[pairs[i].first], cps[pairs[i].second]);
  return out;
}

void dedupe_similar_scan(benchmark::State& st) {
  const auto items = dedupe_bench_corpus(static_cast<std::size_t>(st.range(0)));
  const dedupe::SimilarScanOptions options{10'000'000, 90};
  std::uint64_t all_pairs = 0;
  {
    // Count the scored pairs once (cheap: lengths only).
    std::vector<std::size_t> lens;
    for (const auto& it : items) lens.push_back(dedupe::text_collapse_whitespace(it.text).char_count);
    std::sort(lens.begin(), lens.end());
    for (std::size_t h = 0; h < lens.size(); ++h)
      for (std::size_t j = h + 1; j < lens.size() && all_pairs < options.max_comparisons; ++j) {
        if (0.9 > (lens[j] == 0 ? 1.0 : double(lens[h]) / double(lens[j]))) break;
        ++all_pairs;
      }
  }
  const auto sample = dedupe_bench_scored_pairs(items, 90, options.max_comparisons);
  double scan_s = 0, scan_cpu_s = 0, digest = 0;
  std::size_t groups = 0;
  for (auto _ : st) {
    const auto t0 = DedupeBenchClock::now();
    const double c0 = dedupe_bench_cpu_s();
    auto r = dedupe::dedupe_similar_groups(items, options);
    scan_cpu_s = dedupe_bench_cpu_s() - c0;
    scan_s = std::chrono::duration<double>(DedupeBenchClock::now() - t0).count();
    groups = r.groups.size();
    digest = dedupe_bench_groups_digest(r);
    benchmark::DoNotOptimize(r);
  }
  const auto t0 = DedupeBenchClock::now();
  const double c0 = dedupe_bench_cpu_s();
  std::size_t sink = 0;
  for (const auto& [a, b] : sample) sink += dedupe::levenshtein_plain(a, b);
  benchmark::DoNotOptimize(sink);
  const double sample_cpu_s = dedupe_bench_cpu_s() - c0;
  const double sample_s = std::chrono::duration<double>(DedupeBenchClock::now() - t0).count();
  const double scale = static_cast<double>(all_pairs) / static_cast<double>(sample.size());
  st.counters["pairs"] = static_cast<double>(all_pairs);
  st.counters["groups"] = static_cast<double>(groups);
  st.counters["groups_digest"] = digest;
  st.counters["scan_s"] = scan_s;
  st.counters["scan_cpu_s"] = scan_cpu_s;
  st.counters["plain_s"] = sample_s * scale;
  st.counters["ratio"] = scan_s / (sample_s * scale);
  st.counters["cpu_ratio"] = scan_cpu_s / (sample_cpu_s * scale);
}
BENCHMARK(dedupe_similar_scan)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void dedupe_exact_scan(benchmark::State& st) {
  std::mt19937 rng(5);
  std::vector<kst::Bytes> payloads;
  for (int i = 0; i < 10000; ++i) {
    kst::Bytes p(512 + rng() % 8192);
    for (auto& b : p) b = static_cast<std::uint8_t>(rng() % 4);  // few distinct, so repeats occur
    if (i % 10 == 0 && i > 0) p = payloads[static_cast<std::size_t>(i) - 1];
    payloads.push_back(std::move(p));
  }
  kst::test::TempDir dir;
  const auto file = dir.path() / "payloads.bin";
  {
    std::ofstream out(file, std::ios::binary);
    for (const auto& p : payloads)
      out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
  }
  double ours_s = 0;
  for (auto _ : st) {
    const auto t0 = DedupeBenchClock::now();
    std::vector<dedupe::DedupeHashItem> items;
    items.reserve(payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i)
      items.push_back({std::to_string(i), "text/plain", i, kst::crypto::core_sha256(payloads[i]), false});
    auto groups = dedupe::dedupe_exact_groups(items);
    ours_s = std::chrono::duration<double>(DedupeBenchClock::now() - t0).count();
    benchmark::DoNotOptimize(groups);
  }
  const auto t0 = DedupeBenchClock::now();
  const auto r = kst::test::run_command("sha256sum " + kst::test::shell_quote(file.string()));
  const double ref_s = std::chrono::duration<double>(DedupeBenchClock::now() - t0).count();
  if (r.exit_code != 0) st.SkipWithError("sha256sum failed");
  st.counters["ours_s"] = ours_s;
  st.counters["sha256sum_s"] = ref_s;
  st.counters["ratio"] = ours_s / ref_s;
}
BENCHMARK(dedupe_exact_scan)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
