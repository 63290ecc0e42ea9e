#include "core/store/version_vector.hpp"

#include <algorithm>

#include "core/error/core_error.hpp"
#include "core/json/record.hpp"

namespace kst::store {

json::RecordSpec kst_record(const DeviceProgress*) {
  using namespace json;
  return record("DeviceProgress", field("contiguous", &DeviceProgress::contiguous),
                field("gaps", &DeviceProgress::gaps), field("highest", &DeviceProgress::highest, kDefaulted));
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

bool in_gaps(const std::vector<std::uint64_t>& gaps, std::uint64_t s) {
  return std::binary_search(gaps.begin(), gaps.end(), s);
}

void erase_gap(std::vector<std::uint64_t>& gaps, std::uint64_t s) {
  const auto it = std::lower_bound(gaps.begin(), gaps.end(), s);
  if (it != gaps.end() && *it == s) gaps.erase(it);
}

bool holds(const DeviceProgress& p, std::uint64_t s) {
  if (s == 0) return false;
  if (s <= p.contiguous) return true;
  return s <= p.highest && !in_gaps(p.gaps, s);
}

}  // namespace

Status version_vector_record(VersionVector& vv, std::string_view device, std::uint64_t s) {
  if (s == 0) return {};
  if (const auto* p = find(vv, device)) {
    const std::uint64_t top = std::max(p->contiguous, p->highest);
    if (s > top && s - top > kMaxGapOpening)
      return core_error(CoreError::malformed_clip("clip sequence is implausibly far above the highest one held"));
  } else if (s > kMaxGapOpening) {
    return core_error(CoreError::malformed_clip("clip sequence is implausibly far above the highest one held"));
  }
  DeviceProgress& p = entry(vv, device);
  if (s <= p.contiguous) {
    erase_gap(p.gaps, s);
    return {};
  }
  if (s > p.highest) {
    // The new gaps lie above every existing one, so appending keeps the list sorted.
    for (std::uint64_t g = std::max(p.contiguous, p.highest) + 1; g < s; ++g) p.gaps.push_back(g);
    p.highest = s;
  }
  erase_gap(p.gaps, s);
  if (p.contiguous < p.highest) {
    if (p.gaps.empty()) {
      p.contiguous = p.highest;
    } else {
      // Advance to just below the first gap above contiguous.
      const auto first = std::upper_bound(p.gaps.begin(), p.gaps.end(), p.contiguous);
      const std::uint64_t stop = first == p.gaps.end() ? p.highest : std::min(*first - 1, p.highest);
      p.contiguous = std::max(p.contiguous, stop);
    }
  }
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
  return p ? std::max(p->contiguous, p->highest) : 0;
}

void version_vector_set_floor(VersionVector& vv, std::string_view device, std::uint64_t floor) {
  if (floor == 0) return;
  DeviceProgress& p = entry(vv, device);
  p.contiguous = std::max(p.contiguous, floor);
  p.gaps.erase(p.gaps.begin(), std::upper_bound(p.gaps.begin(), p.gaps.end(), floor));
  p.highest = std::max(p.highest, floor);
}

namespace {

// Collects ascending sequences into runs of consecutive numbers.
class RunBuilder {
 public:
  RunBuilder(std::string_view device, std::vector<SeqRun>& out) : device_(device), out_(out) {}
  void add_range(std::uint64_t first, std::uint64_t last) {  // first <= last, ascending calls
    if (open_ && first <= last_ + 1) {
      last_ = std::max(last_, last);
      return;
    }
    flush();
    open_ = true;
    first_ = first;
    last_ = last;
  }
  void flush() {
    if (open_) out_.push_back(SeqRun{std::string(device_), first_, last_});
    open_ = false;
  }

 private:
  std::string_view device_;
  std::vector<SeqRun>& out_;
  bool open_ = false;
  std::uint64_t first_ = 0, last_ = 0;
};

}  // namespace

// The candidates are (a) every s in (max(mine.contiguous, mine.highest), top] and (b) every gap of
// mine at or below top — in both cases leaving out the source's gaps. Walking (a) as a range split
// by the source's gaps, merged with the sorted list (b), gives the runs in order.
std::vector<SeqRun> version_vector_missing(const VersionVector& target, const VersionVector& source) {
  std::vector<SeqRun> out;
  static const DeviceProgress kEmpty;
  for (const auto& [device, src] : source) {
    const std::uint64_t top = std::max(src.contiguous, src.highest);
    const DeviceProgress* found = find(target, device);
    const DeviceProgress& mine = found ? *found : kEmpty;
    RunBuilder runs(device, out);

    // (b) mine's gaps <= top, not in source gaps (sorted, unique).
    std::vector<std::uint64_t> singles;
    for (std::uint64_t g : mine.gaps) {
      if (g > top) break;
      if (g != 0 && !in_gaps(src.gaps, g)) singles.push_back(g);
    }
    // The Part's candidates start above mine.contiguous; a gap at or below it (inconsistent input)
    // still counts through (b), as there.
    const std::uint64_t range_lo = std::max(mine.contiguous, mine.highest) + 1;
    auto single = singles.begin();
    auto emit_singles_below = [&](std::uint64_t bound) {  // singles < bound
      while (single != singles.end() && *single < bound) {
        runs.add_range(*single, *single);
        ++single;
      }
    };
    if (range_lo <= top && range_lo != 0) {
      std::uint64_t lo = range_lo;
      auto gap = std::lower_bound(src.gaps.begin(), src.gaps.end(), lo);
      while (lo <= top) {
        const std::uint64_t hi = (gap != src.gaps.end() && *gap <= top) ? *gap - 1 : top;
        if (lo <= hi) {
          emit_singles_below(lo);
          runs.add_range(lo, hi);
          while (single != singles.end() && *single <= hi) ++single;
        }
        if (gap == src.gaps.end() || *gap > top || *gap == UINT64_MAX) break;
        lo = *gap + 1;
        ++gap;
      }
    }
    emit_singles_below(UINT64_MAX);
    if (single != singles.end()) runs.add_range(*single, *single);  // a gap of UINT64_MAX itself
    runs.flush();
  }
  return out;
}

void device_progress_normalise(DeviceProgress& p) {
  std::sort(p.gaps.begin(), p.gaps.end());
  p.gaps.erase(std::unique(p.gaps.begin(), p.gaps.end()), p.gaps.end());
}

Result<VersionVector> version_vector_decode(std::string_view json) {
  KST_TRY(VersionVector vv, json::record_decode<VersionVector>(json));
  for (auto& [device, p] : vv) device_progress_normalise(p);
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
