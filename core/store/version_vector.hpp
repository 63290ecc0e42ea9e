#pragma once
// What this device holds of every device's clips. Each device numbers its clips 1, 2, 3...; an entry
// says: all of 1..contiguous, those of contiguous+1..highest that are not in gaps, and the runs in
// `held` above highest. Sequence 0 is never held. Entries read from JSON may be inconsistent
// (highest absent, so below contiguous), so every operation takes the highest held sequence as the
// largest of contiguous, highest and the top of `held`.
//
// The first three fields are the form every peer and every stored file has always read, with each
// hole listed by number; they describe at most kListedGapsMax holes. Past that (a clip far ahead of
// the rest, many lost clips) the rest of what is held goes in `held` as runs, which older readers
// skip: they then see less than is held, and at worst offer a clip again, never too much. So one
// jump of a member's sequence costs one run, not one number per skipped sequence.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/json/codec_fwd.hpp"

namespace kst::store {

// A run of held sequences, both ends included.
using SeqSpan = std::pair<std::uint64_t, std::uint64_t>;

struct DeviceProgress {
  std::uint64_t contiguous = 0;
  std::vector<std::uint64_t> gaps;  // ascending, each once (sequences above contiguous not held)
  std::uint64_t highest = 0;
  std::vector<SeqSpan> held;  // ascending runs above highest + 1; JSON "held", left out when empty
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
// Holes an entry lists number by number before the rest goes into `held`.
inline constexpr std::size_t kListedGapsMax = 256;
// Holes one device's entry keeps. Past it the smallest hole (the lowest of equal ones) is taken as
// held: a clip that number alone stands for is given up rather than let one member's clips grow the
// vector, and every file and frame that carries it, without end.
inline constexpr std::size_t kGapRunsMax = 1'024;

// Records sequence s (0 changes nothing). Refuses, changing nothing, a sequence more than
// kMaxGapOpening above the entry's highest held one.
Status version_vector_record(VersionVector& vv, std::string_view device, std::uint64_t s);
bool version_vector_contains(const VersionVector& vv, std::string_view device, std::uint64_t s);
std::uint64_t version_vector_contiguous(const VersionVector& vv, std::string_view device);
std::uint64_t version_vector_highest_held(const VersionVector& vv, std::string_view device);
void version_vector_set_floor(VersionVector& vv, std::string_view device, std::uint64_t floor);
// Takes sequence s out of what the device's entry holds: a clip lost here, which peers then send
// again. An entry already at kGapRunsMax holes closes its smallest, which may be this one.
void version_vector_forget(VersionVector& vv, std::string_view device, std::uint64_t s);
// The sequences `source` holds and `target` does not, as ascending runs per device in map order.
// Works on runs, so its cost follows the number of holes, not the size of the numbers.
std::vector<SeqRun> version_vector_missing(const VersionVector& target, const VersionVector& source);

// Sorts and de-duplicates gaps, and sorts and joins `held` (JSON allows any order, repeats and
// overlaps; a run from 0 or ending before it starts is dropped). Every read of
// a DeviceProgress from JSON does this itself; the readers of whole vectors from outside are the two
// below.
void device_progress_normalise(DeviceProgress& p);
// What the entry holds as ascending runs, adjacent ones joined.
std::vector<SeqSpan> device_progress_spans(const DeviceProgress& p);
// The entry holding `spans` (ascending, joined) with at most `max_holes` holes, in its usual form:
// the holes listed up to kListedGapsMax, the rest in `held`.
DeviceProgress device_progress_from_spans(std::vector<SeqSpan> spans, std::size_t max_holes = kGapRunsMax);
// Brings every entry to its usual form with at most `max_holes` holes; true when one listed more
// than kListedGapsMax holes (a vector written before they were kept as runs), so the file that held
// it is worth writing again. A peer's vector is compacted with no bound on its holes: what it holds
// is not this device's to round up, and the LAN bounds have limited it already.
bool version_vector_compact(VersionVector& vv, std::size_t max_holes = kGapRunsMax);
// A version vector's JSON as this device stores it (the clip store's file, a LAN peer's vector
// kept in history.db): an object of device id -> entry, a repeated id keeping the later entry,
// each entry in its usual form (version_vector_compact, its holes kept). Failures are the JSON
// reader's.
Result<VersionVector> device_progress_deserialize(std::string_view json);
// The same reading of a LAN peer's version-vector frame; any failure is LanProtocol "peer sent an
// unrecognized version vector". The entries are only normalised: the caller applies the LAN bounds
// to them as sent, then compacts.
Result<VersionVector> device_progress_deserialize_lan(std::string_view payload);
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
