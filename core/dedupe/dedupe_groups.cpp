#include "core/dedupe/dedupe_groups.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <tuple>
#include <utility>

#include "core/base/utf8.hpp"
#include "core/dedupe/edit_distance.hpp"
#include "core/dedupe/text_fingerprint.hpp"

namespace kst::dedupe {

namespace {

// ---- identical ----

struct ExactKey {
  const std::string* mime;
  const crypto::Bytes32* digest;
  bool operator<(const ExactKey& o) const {
    if (int c = mime->compare(*o.mime); c != 0) return c < 0;
    return *digest < *o.digest;
  }
};

// ---- similar ----

enum class DistanceMode : std::uint8_t { kBounded, kPlain };

// One text with what its comparisons need, built once per call.
struct DedupeProfiled {
  const DedupeTextItem* item = nullptr;
  TextFingerprint fp;
  std::u32string cps;  // the normalised text's code points
  std::optional<std::vector<std::uint32_t>> trigrams;
  std::optional<std::vector<std::uint16_t>> short_grams;  // 16-bit trigram hashes, for the count filter
  // The same hashes counted in coarse buckets (none when a count would not fit a byte).
  std::optional<std::vector<std::uint8_t>> gram_buckets;
};

// Texts this long or longer are offered to the trigram count filter before the edit distance.
constexpr std::size_t kCountFilterMinChars = 64;

const std::vector<std::uint16_t>& dedupe_short_grams_of(DedupeProfiled& p) {
  if (!p.short_grams) {
    std::vector<std::uint16_t> g;
    if (p.cps.size() >= 3) {
      g.reserve(p.cps.size() - 2);
      for (std::size_t i = 0; i + 2 < p.cps.size(); ++i) {
        const std::uint64_t h = (std::uint64_t{p.cps[i]} * 0x9E3779B97F4A7C15ull) ^
                                (std::uint64_t{p.cps[i + 1]} * 0xC2B2AE3D27D4EB4Full) ^
                                (std::uint64_t{p.cps[i + 2]} * 0x165667B19E3779F9ull);
        g.push_back(static_cast<std::uint16_t>(h >> 48));
      }
      std::sort(g.begin(), g.end());
    }
    p.short_grams = std::move(g);
  }
  return *p.short_grams;
}

// The short hashes' top bits pick the bucket: a bucket's count is the sum of the counts of the
// hashes in it, and min(x1 + x2, y1 + y2) >= min(x1, y1) + min(x2, y2), so the shared count over
// buckets is never below the shared count over hashes and rejects no pair that one would keep.
constexpr unsigned kGramBucketBits = 10;
constexpr std::size_t kGramBuckets = std::size_t{1} << kGramBucketBits;

const std::vector<std::uint8_t>& dedupe_gram_buckets_of(DedupeProfiled& p) {
  if (!p.gram_buckets) {
    std::vector<std::uint8_t> b(kGramBuckets, 0);
    for (const std::uint16_t g : dedupe_short_grams_of(p)) {
      std::uint8_t& n = b[g >> (16 - kGramBucketBits)];
      if (n == UINT8_MAX) {
        b.clear();  // too many of one kind to count in a byte: this text skips the bucket step
        break;
      }
      ++n;
    }
    p.gram_buckets = std::move(b);
  }
  return *p.gram_buckets;
}

// Sum over the buckets of the smaller count: a plain loop over bytes that compilers turn into
// byte-wise minimum and sum instructions.
std::size_t dedupe_bucket_common(const std::uint8_t* x, const std::uint8_t* y) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kGramBuckets; ++i) sum += std::min(x[i], y[i]);
  return sum;
}

template <class T>
std::size_t dedupe_common_count(const std::vector<T>& x, const std::vector<T>& y) {
  std::size_t m = 0, i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    if (x[i] == y[j]) {
      ++m, ++i, ++j;
    } else if (x[i] < y[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  return m;
}

// The q-gram lemma: texts within edit distance k share at least (longest - 2) - 3k trigrams, as
// a multiset, since one edit touches at most three trigrams of the longer text. Hash collisions
// only add shared trigrams, so a pair this rejects is truly over the bound.
bool dedupe_count_filter_rejects(DedupeProfiled& a, DedupeProfiled& b, std::size_t longest, std::size_t bound) {
  if (a.cps.size() < kCountFilterMinChars || b.cps.size() < kCountFilterMinChars) return false;
  if (longest < 2 + 3 * bound + 1) return false;
  const std::size_t need = longest - 2 - 3 * bound;
  const auto& ba = dedupe_gram_buckets_of(a);
  const auto& bb = dedupe_gram_buckets_of(b);
  if (!ba.empty() && !bb.empty() && dedupe_bucket_common(ba.data(), bb.data()) < need) return true;
  return dedupe_common_count(dedupe_short_grams_of(a), dedupe_short_grams_of(b)) < need;
}

const std::vector<std::uint32_t>& dedupe_trigrams_of(DedupeProfiled& p) {
  if (!p.trigrams) p.trigrams = trigram_fingerprints(p.cps);
  return *p.trigrams;
}

std::uint8_t dedupe_clamp_score(double v) {
  const double f = std::floor(v);
  if (f <= 0) return 0;
  if (f >= 100) return 100;
  return static_cast<std::uint8_t>(f);
}

std::uint8_t dedupe_edit_score(std::size_t d, std::size_t longest) {
  return dedupe_clamp_score(100.0 * (1.0 - static_cast<double>(d) / static_cast<double>(longest)));
}

// The largest distance that still scores at least `t` between texts whose longer has `longest`
// characters, found with the score's own arithmetic so the bound never disagrees with it.
std::size_t dedupe_distance_bound(std::size_t longest, std::uint8_t t) {
  std::size_t k = longest * (100 - t) / 100;
  while (k < longest && dedupe_edit_score(k + 1, longest) >= t) ++k;
  while (k > 0 && dedupe_edit_score(k, longest) < t) --k;
  return k;
}

// A text can only sit inside another that holds each of its characters at least as often: most
// pairs fail this in a walk over two short histograms, before a substring search over the text.
bool dedupe_may_contain(const TextFingerprint& small, const TextFingerprint& large) {
  if (small.histogram.empty() || large.histogram.empty()) return true;  // not counted: the search decides
  std::size_t j = 0;
  for (const auto& [c, n] : small.histogram) {
    while (j < large.histogram.size() && large.histogram[j].first < c) ++j;
    if (j == large.histogram.size() || large.histogram[j].first != c || large.histogram[j].second < n) return false;
  }
  return true;
}

struct DedupeScore {
  std::uint8_t score = 0;
  bool contained = false;
};

// The score of two texts, 0..100, and whether the shorter sits inside the longer; a threshold above
// 0 lets a pair that cannot reach it stop early (0 scores every pair in full).
DedupeScore text_similarity_score(DedupeProfiled& a, DedupeProfiled& b, std::uint8_t threshold, DistanceMode mode) {
  DedupeProfiled& s = b.fp.char_count < a.fp.char_count ? b : a;
  DedupeProfiled& l = &s == &a ? b : a;
  const std::string& st = s.fp.normalized;
  const std::string& lt = l.fp.normalized;
  const bool contained =
      st.empty() || lt.starts_with(st) || (dedupe_may_contain(s.fp, l.fp) && lt.find(st) != std::string::npos);
  if (contained) {
    if (l.fp.char_count == 0) return {100, true};
    return {dedupe_clamp_score(100.0 * static_cast<double>(s.fp.char_count) / static_cast<double>(l.fp.char_count)),
            true};
  }
  if (a.fp.char_count > kEditDistanceMaxChars || b.fp.char_count > kEditDistanceMaxChars) {
    const auto& ta = dedupe_trigrams_of(a);
    const auto& tb = dedupe_trigrams_of(b);
    if (ta.empty() || tb.empty()) return {0, false};
    const std::size_t m = dedupe_common_count(ta, tb);
    const double f = 2.0 * static_cast<double>(m) / static_cast<double>(ta.size() + tb.size());
    return {dedupe_clamp_score(100.0 * f), false};
  }
  const std::size_t longest = l.fp.char_count;
  if (threshold != 0) {
    // Every character counted more often in one text than the other needs an edit; one edit
    // mends at most two such counts.
    std::uint64_t diff = 0;
    const auto& ha = a.fp.histogram;
    const auto& hb = b.fp.histogram;
    std::size_t i = 0, j = 0;
    while (i < ha.size() || j < hb.size()) {
      if (j == hb.size() || (i < ha.size() && ha[i].first < hb[j].first)) {
        diff += ha[i++].second;
      } else if (i == ha.size() || hb[j].first < ha[i].first) {
        diff += hb[j++].second;
      } else {
        diff += ha[i].second > hb[j].second ? ha[i].second - hb[j].second : hb[j].second - ha[i].second;
        ++i, ++j;
      }
    }
    const double allowed = static_cast<double>(100 - threshold) * static_cast<double>(longest) / 100.0;
    if (allowed < std::ceil(static_cast<double>(diff) / 2.0)) return {0, false};
  }
  if (mode == DistanceMode::kPlain) return {dedupe_edit_score(levenshtein_plain(a.cps, b.cps), longest), false};
  // No threshold (a group member described against the one kept): the exact distance, which is
  // never over the longer length.
  if (threshold == 0) return {dedupe_edit_score(levenshtein_myers(a.cps, b.cps, longest), longest), false};
  const std::size_t bound = dedupe_distance_bound(longest, threshold);
  if (dedupe_count_filter_rejects(a, b, longest, bound)) return {0, false};
  const std::size_t d = levenshtein_myers(a.cps, b.cps, bound);
  if (d > bound) return {0, false};  // below the threshold: the exact value is not needed
  return {dedupe_edit_score(d, longest), false};
}

// The first `n` characters of `s` from byte `from`.
std::string dedupe_chars(std::string_view s, std::size_t n) { return std::string(utf8::cut(s, n)); }

SimilarMember dedupe_describe(DedupeProfiled& member, DedupeProfiled& kept, DistanceMode mode) {
  const DedupeScore sc = text_similarity_score(member, kept, 0, mode);
  SimilarMember out;
  out.key = member.item->key;
  out.score = sc.score;
  if (!sc.contained) {
    out.relation = SimilarRelation::kSimilar;
    return out;
  }
  out.relation = member.fp.char_count < kept.fp.char_count ? SimilarRelation::kContainedIn : SimilarRelation::kContains;
  const bool member_shorter = !(kept.fp.char_count < member.fp.char_count);
  const std::string& shorter = member_shorter ? member.fp.normalized : kept.fp.normalized;
  const std::string& longer = member_shorter ? kept.fp.normalized : member.fp.normalized;
  const std::size_t p = shorter.empty() ? 0 : longer.find(shorter);
  std::string tail;
  if (p == std::string::npos) {
    tail.clear();
  } else if (p > 0) {
    tail = dedupe_chars(std::string_view(longer).substr(0, p), kDiffTailChars);
  } else if (shorter.size() != longer.size()) {
    tail = "..." + dedupe_chars(std::string_view(longer).substr(shorter.size()), kDiffTailChars);
  }
  out.diff_tail = std::move(tail);
  return out;
}

// Disjoint sets with path halving and union by rank.
struct DedupeForest {
  std::vector<std::size_t> parent;
  std::vector<std::uint8_t> rank;
  explicit DedupeForest(std::size_t n) : parent(n), rank(n, 0) { std::iota(parent.begin(), parent.end(), 0); }
  std::size_t find(std::size_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  }
  void unite(std::size_t a, std::size_t b) {
    const std::size_t ra = find(a), rb = find(b);
    if (ra == rb) return;
    if (rank[ra] == rank[rb]) {
      parent[rb] = ra;
      ++rank[ra];
    } else if (rank[ra] < rank[rb]) {
      parent[ra] = rb;
    } else {
      parent[rb] = ra;
    }
  }
};

SimilarScanResult dedupe_similar(const std::vector<DedupeTextItem>& items, const SimilarScanOptions& options,
                                 DistanceMode mode) {
  const std::uint8_t t = std::clamp(options.threshold, kSimilarThresholdMin, kSimilarThresholdMax);
  std::vector<DedupeProfiled> prof(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    prof[i].item = &items[i];
    prof[i].fp = text_collapse_whitespace(items[i].text);
    prof[i].cps = utf8::code_points(prof[i].fp.normalized);
  }
  std::vector<std::size_t> order(items.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return prof[x].fp.char_count < prof[y].fp.char_count; });

  SimilarScanResult result;
  DedupeForest forest(items.size());
  std::uint64_t scored = 0;
  const double cut = static_cast<double>(t) / 100.0;
  for (std::size_t h = 0; h < order.size() && !result.truncated; ++h) {
    DedupeProfiled& a = prof[order[h]];
    for (std::size_t j = h + 1; j < order.size(); ++j) {
      DedupeProfiled& b = prof[order[j]];
      const double ratio =
          b.fp.char_count == 0 ? 1.0 : static_cast<double>(a.fp.char_count) / static_cast<double>(b.fp.char_count);
      if (cut > ratio) break;
      if (scored >= options.max_comparisons) {
        result.truncated = true;
        break;
      }
      ++scored;
      // A pair already joined through others would change nothing: it counts against the budget
      // as before, but its score is not needed.
      if (forest.find(order[h]) == forest.find(order[j])) continue;
      if (text_similarity_score(a, b, t, mode).score >= t) forest.unite(order[h], order[j]);
    }
  }

  std::map<std::size_t, std::vector<std::size_t>> sets;
  for (std::size_t i = 0; i < items.size(); ++i) sets[forest.find(i)].push_back(i);
  for (auto& [root, members] : sets) {
    if (members.size() < 2) continue;
    auto rank_of = [&](std::size_t i) {
      return std::tie(items[i].pinned, prof[i].fp.char_count, items[i].ts, items[i].key);
    };
    std::size_t keep = members.front();
    for (std::size_t i : members)
      if (rank_of(i) >= rank_of(keep)) keep = i;
    SimilarGroup g;
    g.keep = items[keep].key;
    std::vector<std::pair<SimilarMember, std::uint64_t>> others;
    for (std::size_t i : members)
      if (i != keep) others.emplace_back(dedupe_describe(prof[i], prof[keep], mode), items[i].ts);
    std::sort(others.begin(), others.end(), [](const auto& x, const auto& y) {
      return std::tie(x.first.score, x.second, x.first.key) > std::tie(y.first.score, y.second, y.first.key);
    });
    for (auto& o : others) g.others.push_back(std::move(o.first));
    result.groups.push_back(std::move(g));
  }
  std::map<std::string, std::uint64_t> kept_ts;
  for (const auto& it : items) kept_ts[it.key] = it.ts;
  std::sort(result.groups.begin(), result.groups.end(), [&](const SimilarGroup& x, const SimilarGroup& y) {
    return std::forward_as_tuple(kept_ts[x.keep], x.keep) > std::forward_as_tuple(kept_ts[y.keep], y.keep);
  });
  return result;
}

}  // namespace

std::vector<IdenticalGroup> dedupe_exact_groups(const std::vector<DedupeHashItem>& items) {
  std::map<ExactKey, std::vector<std::size_t>> lists;
  for (std::size_t i = 0; i < items.size(); ++i) lists[ExactKey{&items[i].mime, &items[i].digest}].push_back(i);
  std::vector<std::pair<std::size_t, IdenticalGroup>> groups;
  for (const auto& [k, members] : lists) {
    if (members.size() < 2) continue;
    auto rank_of = [&](std::size_t i) { return std::tie(items[i].pinned, items[i].ts, items[i].key); };
    std::size_t keep = members.front();
    for (std::size_t i : members)
      if (rank_of(i) >= rank_of(keep)) keep = i;
    std::vector<std::size_t> others;
    for (std::size_t i : members)
      if (i != keep && !items[i].pinned) others.push_back(i);
    if (others.empty()) continue;
    std::sort(others.begin(), others.end(), [&](std::size_t x, std::size_t y) {
      return std::tie(items[x].ts, items[x].key) > std::tie(items[y].ts, items[y].key);
    });
    IdenticalGroup g;
    g.keep = items[keep].key;
    for (std::size_t i : others) g.others.push_back(items[i].key);
    groups.emplace_back(keep, std::move(g));
  }
  std::sort(groups.begin(), groups.end(), [&](const auto& x, const auto& y) {
    return std::tie(items[x.first].ts, items[x.first].key) > std::tie(items[y.first].ts, items[y.first].key);
  });
  std::vector<IdenticalGroup> out;
  out.reserve(groups.size());
  for (auto& g : groups) out.push_back(std::move(g.second));
  return out;
}

SimilarScanResult dedupe_similar_groups(const std::vector<DedupeTextItem>& items, const SimilarScanOptions& options) {
  return dedupe_similar(items, options, DistanceMode::kBounded);
}

SimilarScanResult dedupe_similar_groups_reference(const std::vector<DedupeTextItem>& items,
                                                  const SimilarScanOptions& options) {
  return dedupe_similar(items, options, DistanceMode::kPlain);
}

std::vector<std::uint32_t> trigram_fingerprints(std::u32string_view normalized) {
  std::vector<std::uint32_t> out;
  if (normalized.size() < 3) return out;
  out.reserve(normalized.size() - 2);
  for (std::size_t i = 0; i + 2 < normalized.size(); ++i) {
    std::uint32_t h = 2166136261u;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint32_t c = normalized[i + k];
      for (int byte = 0; byte < 4; ++byte) {
        h ^= (c >> (8 * byte)) & 0xffu;
        h *= 16777619u;
      }
    }
    out.push_back(h);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace kst::dedupe
