#pragma once
// Keeping the sync location within its bounds, and emptying it on the user's request. The prune
// removes this device's clips beyond the history limit (sparing those a recently seen member
// still lacks) and then the oldest clips of any device while the clip folder is over its byte
// budget; pinned clips are never removed. The caller holds the engine lock.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/base/result.hpp"
#include "core/store/version_vector.hpp"
#include "core/sync/sync_engine.hpp"

namespace kst::sync {

inline constexpr std::uint64_t kPruneMaxAgeMs = 7'776'000'000;     // 90 days
inline constexpr std::uint64_t kPruneBudgetBytes = 2'147'483'648;  // 2 GiB

struct PruneInput {
  std::vector<store::VersionVector> peers;  // one per member taken into account
  std::uint64_t now_ms = 0;
  std::uint64_t max_age_ms = kPruneMaxAgeMs;
  std::uint64_t budget_bytes = kPruneBudgetBytes;
  // The sync folder's clip directory, for the size of a clip the index does not know (0 without).
  std::optional<std::filesystem::path> clip_folder;
};

struct PruneReport {
  std::uint64_t removed = 0;
  std::uint64_t kept_for_members = 0;
  std::uint64_t over_budget_unheld = 0;
  std::uint64_t over_budget_held = 0;
  friend bool operator==(const PruneReport&, const PruneReport&) = default;
};

Result<PruneReport> sync_backend_prune(SyncEngine& engine, const PruneInput& input);
// Without members' state: this device's oldest unpinned clips beyond the history limit.
Result<std::uint64_t> sync_backend_prune_own_old(SyncEngine& engine);
// Every clip file of the location, each first marked deleted (so no device brings it back), then
// removed and tombstoned; pin markers go, deletion markers stay. Answers the clips cleared.
Result<std::uint64_t> sync_backend_clear_remote(SyncEngine& engine);

}  // namespace kst::sync
