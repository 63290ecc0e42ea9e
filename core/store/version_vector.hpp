#pragma once
// What this device holds of every device's clips. Each device numbers its clips 1, 2, 3...; an entry
// says: all of 1..contiguous, and those of contiguous+1..highest that are not in gaps. Sequence 0 is
// never held. Entries read from JSON may be inconsistent (highest absent, so below contiguous), so
// every operation takes the highest held sequence as max(contiguous, highest).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/codec.hpp"

namespace kst::store {

struct DeviceProgress {
  std::uint64_t contiguous = 0;
  std::vector<std::uint64_t> gaps;  // ascending, each once (sequences above contiguous not held)
  std::uint64_t highest = 0;
  friend bool operator==(const DeviceProgress&, const DeviceProgress&) = default;
};
json::RecordSpec kst_record(const DeviceProgress*);

// Ordered by device id, byte-wise.
using VersionVector = std::map<std::string, DeviceProgress, std::less<>>;

// A run of sequences of one device, both ends included.
struct SeqRun {
  std::string device;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  friend bool operator==(const SeqRun&, const SeqRun&) = default;
};

// One recording may open at most this many new gaps: clip sequences are consecutive, so a jump
// further than this is not a real clip but a hostile or corrupt number, which would otherwise make
// the vector grow without bound.
inline constexpr std::uint64_t kMaxGapOpening = 1'000'000;

// Records sequence s (0 changes nothing). Refuses, changing nothing, a sequence more than
// kMaxGapOpening above the entry's highest held one.
Status version_vector_record(VersionVector& vv, std::string_view device, std::uint64_t s);
bool version_vector_contains(const VersionVector& vv, std::string_view device, std::uint64_t s);
std::uint64_t version_vector_contiguous(const VersionVector& vv, std::string_view device);
std::uint64_t version_vector_highest_held(const VersionVector& vv, std::string_view device);
void version_vector_set_floor(VersionVector& vv, std::string_view device, std::uint64_t floor);
// The sequences `source` holds and `target` does not, as ascending runs per device in map order.
// Works on ranges, so its cost follows the number of gaps, not the size of the numbers.
std::vector<SeqRun> version_vector_missing(const VersionVector& target, const VersionVector& source);

// Sorts and de-duplicates gaps after reading an entry (JSON allows any order and repeats).
void device_progress_normalise(DeviceProgress& p);
// Reads a version vector's JSON (an object of device id -> entry; a repeated id keeps the later).
Result<VersionVector> version_vector_decode(std::string_view json);
std::string version_vector_encode(const VersionVector& vv);

struct ClipOrigin {
  std::string device;
  std::uint64_t seq = 0;
};

inline constexpr std::uint64_t kClipMaxAgeMs = 7'776'000'000;  // 90 days

bool clip_wanted_by_peer(std::string_view clip_name, std::uint64_t ts_ms, const std::optional<ClipOrigin>& origin,
                         const std::set<std::string, std::less<>>& excluded, const VersionVector& peer_vv,
                         std::uint64_t now_ms, std::uint64_t max_age_ms);

}  // namespace kst::store
