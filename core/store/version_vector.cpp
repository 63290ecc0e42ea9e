#include "core/store/version_vector.hpp"

#include <algorithm>

#include "core/error/core_error.hpp"
#include "core/json/codec.hpp"
#include "core/json/record.hpp"

namespace kst::store {

// Every read of an entry, whatever holds it (a vector, the clip store's envelope, a LAN record),
// sorts and de-duplicates its gaps and sorts its runs before anyone sees it: the operations
// binary-search them.
json::RecordSpec kst_record(const DeviceProgress*) {
  using namespace json;
  return record("DeviceProgress", field("contiguous", &DeviceProgress::contiguous),
                field("gaps", &DeviceProgress::gaps), field("highest", &DeviceProgress::highest, kDefaulted),
                field("held", &DeviceProgress::held, kDefaulted | kSkipIfDefault))
      .then([](void* p) { device_progress_normalise(*static_cast<DeviceProgress*>(p)); });
}

namespace {

const DeviceProgress* find(const VersionVector& vv, std::string_view device) {
  const auto it = vv.find(device);
  return it == vv.end() ? nullptr : &it->second;
}

DeviceProgress& entry(VersionVector& vv, std::string_view device) {
  auto it = vv.find(device);
  if (it == vv.end()) it = vv.emplace(std::string(device), DeviceProgress{}).first;
  return it->second;
}

std::uint64_t top_of(const DeviceProgress& p) {
  const std::uint64_t listed = std::max(p.contiguous, p.highest);
  return p.held.empty() ? listed : std::max(listed, p.held.back().second);
}

bool holds(const DeviceProgress& p, std::uint64_t s) {
  if (s == 0) return false;
  if (s <= p.contiguous) return true;
  if (s <= p.highest && !std::binary_search(p.gaps.begin(), p.gaps.end(), s)) return true;
  // The last run starting at or below s.
  auto it = std::upper_bound(p.held.begin(), p.held.end(), s,
                             [](std::uint64_t v, const SeqSpan& span) { return v < span.first; });
  return it != p.held.begin() && std::prev(it)->second >= s;
}

// Sorted by start, overlapping or adjacent runs joined.
void join_spans(std::vector<SeqSpan>& spans) {
  std::sort(spans.begin(), spans.end());
  std::size_t w = 0;
  for (const SeqSpan& span : spans) {
    if (w > 0 && (spans[w - 1].second == UINT64_MAX || span.first <= spans[w - 1].second + 1)) {
      spans[w - 1].second = std::max(spans[w - 1].second, span.second);
      continue;
    }
    spans[w++] = span;
  }
  spans.resize(w);
}

// Takes the smallest holes (the lowest of equal ones) as held until at most `max_holes` remain.
// A hole before the first run counts as one.
void cap_holes(std::vector<SeqSpan>& spans, std::size_t max_holes) {
  if (spans.empty()) return;
  const bool leading = spans.front().first > 1;
  const std::size_t holes = spans.size() - 1 + (leading ? 1 : 0);
  if (holes <= max_holes) return;
  // Hole i lies just below run i (the leading one below run 0).
  std::vector<std::pair<std::uint64_t, std::size_t>> sizes;
  sizes.reserve(holes);
  if (leading) sizes.emplace_back(spans.front().first - 1, 0);
  for (std::size_t i = 1; i < spans.size(); ++i) sizes.emplace_back(spans[i].first - spans[i - 1].second - 1, i);
  std::sort(sizes.begin(), sizes.end());
  std::vector<bool> close(spans.size(), false);
  for (std::size_t k = 0; k < holes - max_holes; ++k) close[sizes[k].second] = true;
  if (close[0]) spans.front().first = 1;
  std::size_t w = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i > 0 && close[i]) {
      spans[w - 1].second = spans[i].second;
      continue;
    }
    spans[w++] = spans[i];
  }
  spans.resize(w);
}

}  // namespace

std::vector<SeqSpan> device_progress_spans(const DeviceProgress& p) {
  std::vector<SeqSpan> out;
  if (p.contiguous > 0) out.emplace_back(1, p.contiguous);
  if (p.highest > p.contiguous) {
    std::uint64_t next = p.contiguous + 1;  // below highest, so no overflow
    bool open = true;
    for (const std::uint64_t g : p.gaps) {
      if (g < next) continue;
      if (g > p.highest) break;
      if (g > next) out.emplace_back(next, g - 1);
      if (g == p.highest) {
        open = false;
        break;
      }
      next = g + 1;
    }
    if (open) out.emplace_back(next, p.highest);
  }
  for (const auto& [first, last] : p.held)
    if (first != 0 && first <= last) out.emplace_back(first, last);
  join_spans(out);
  return out;
}

DeviceProgress device_progress_from_spans(std::vector<SeqSpan> spans, std::size_t max_holes) {
  cap_holes(spans, max_holes);
  DeviceProgress p;
  std::size_t i = 0;
  if (!spans.empty() && spans.front().first == 1) p.contiguous = spans[i++].second;
  p.highest = p.contiguous;
  for (; i < spans.size(); ++i) {
    const std::uint64_t hole = spans[i].first - p.highest - 1;
    if (hole > kListedGapsMax - p.gaps.size()) break;
    for (std::uint64_t g = p.highest + 1; g < spans[i].first; ++g) p.gaps.push_back(g);
    p.highest = spans[i].second;
  }
  p.held.assign(spans.begin() + static_cast<std::ptrdiff_t>(i), spans.end());
  return p;
}

bool version_vector_compact(VersionVector& vv, std::size_t max_holes) {
  bool listed_too_many = false;
  for (auto& [device, p] : vv) {
    const bool long_list = p.gaps.size() > kListedGapsMax;
    listed_too_many = listed_too_many || long_list;
    if (long_list || !p.held.empty()) p = device_progress_from_spans(device_progress_spans(p), max_holes);
  }
  return listed_too_many;
}

Status version_vector_record(VersionVector& vv, std::string_view device, std::uint64_t s) {
  if (s == 0) return {};
  if (const auto* p = find(vv, device)) {
    const std::uint64_t top = top_of(*p);
    if (s > top && s - top > kMaxGapOpening)
      return core_error(CoreError::malformed_clip("clip sequence is implausibly far above the highest one held"));
    if (holds(*p, s)) return {};
  } else if (s > kMaxGapOpening) {
    return core_error(CoreError::malformed_clip("clip sequence is implausibly far above the highest one held"));
  }
  DeviceProgress& p = entry(vv, device);
  std::vector<SeqSpan> spans = device_progress_spans(p);
  spans.emplace_back(s, s);
  join_spans(spans);
  p = device_progress_from_spans(std::move(spans));
  return {};
}

bool version_vector_contains(const VersionVector& vv, std::string_view device, std::uint64_t s) {
  const auto* p = find(vv, device);
  return p && holds(*p, s);
}

std::uint64_t version_vector_contiguous(const VersionVector& vv, std::string_view device) {
  const auto* p = find(vv, device);
  return p ? p->contiguous : 0;
}

std::uint64_t version_vector_highest_held(const VersionVector& vv, std::string_view device) {
  const auto* p = find(vv, device);
  return p ? top_of(*p) : 0;
}

void version_vector_set_floor(VersionVector& vv, std::string_view device, std::uint64_t floor) {
  if (floor == 0) return;
  DeviceProgress& p = entry(vv, device);
  std::vector<SeqSpan> spans = device_progress_spans(p);
  spans.emplace_back(1, floor);
  join_spans(spans);
  p = device_progress_from_spans(std::move(spans));
}

void version_vector_forget(VersionVector& vv, std::string_view device, std::uint64_t s) {
  const auto it = vv.find(device);
  if (it == vv.end() || !holds(it->second, s)) return;
  std::vector<SeqSpan> spans;
  for (const auto& [first, last] : device_progress_spans(it->second)) {
    if (s < first || s > last) {
      spans.emplace_back(first, last);
      continue;
    }
    if (first < s) spans.emplace_back(first, s - 1);
    if (s < last) spans.emplace_back(s + 1, last);
  }
  it->second = device_progress_from_spans(std::move(spans));
}

// Per device of the source: its held runs less the target's, walked side by side.
std::vector<SeqRun> version_vector_missing(const VersionVector& target, const VersionVector& source) {
  std::vector<SeqRun> out;
  for (const auto& [device, src] : source) {
    const std::vector<SeqSpan> have = device_progress_spans(src);
    const DeviceProgress* found = find(target, device);
    const std::vector<SeqSpan> mine = found ? device_progress_spans(*found) : std::vector<SeqSpan>{};
    auto m = mine.begin();
    for (auto [lo, hi] : have) {
      while (m != mine.end() && m->second < lo) ++m;
      auto k = m;
      bool done = false;
      for (; k != mine.end() && k->first <= hi; ++k) {
        if (k->first > lo) out.push_back(SeqRun{device, lo, k->first - 1});
        if (k->second >= hi) {
          done = true;
          break;
        }
        lo = k->second + 1;
      }
      if (!done) out.push_back(SeqRun{device, lo, hi});
    }
  }
  return out;
}

void device_progress_normalise(DeviceProgress& p) {
  std::sort(p.gaps.begin(), p.gaps.end());
  p.gaps.erase(std::unique(p.gaps.begin(), p.gaps.end()), p.gaps.end());
  std::erase_if(p.held, [](const SeqSpan& span) { return span.first == 0 || span.first > span.second; });
  join_spans(p.held);
}

Result<VersionVector> device_progress_deserialize(std::string_view json) {
  KST_TRY(VersionVector vv, json::record_decode<VersionVector>(json));
  version_vector_compact(vv, SIZE_MAX);
  return vv;
}

Result<VersionVector> device_progress_deserialize_lan(std::string_view payload) {
  auto vv = json::record_decode<VersionVector>(payload);
  if (!vv.ok()) return core_error(CoreError::lan_protocol("peer sent an unrecognized version vector"));
  return vv;
}

std::string version_vector_encode(const VersionVector& vv) { return json::record_encode(vv); }

bool clip_wanted_by_peer(std::string_view clip_name, std::uint64_t ts_ms, const std::optional<ClipOrigin>& origin,
                         const std::set<std::string, std::less<>>& excluded, const VersionVector& peer_vv,
                         std::uint64_t now_ms, std::uint64_t max_age_ms) {
  const std::uint64_t age = ts_ms > now_ms ? 0 : now_ms - ts_ms;
  if (age >= max_age_ms) return false;
  if (!excluded.empty() && excluded.count(clip_name)) return false;
  if (!origin) return true;
  if (origin->seq == 0) return false;
  return !version_vector_contains(peer_vv, origin->device, origin->seq);
}

}  // namespace kst::store
