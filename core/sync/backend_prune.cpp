/*
 * Removes clip files from the shared location to keep it within a history limit and a byte budget,
 * or empties it of clips. Each operation takes one fresh listing, derives the pinned names from
 * its markers where pins matter, and deletes from the oldest sequence upwards. Deleted names also
 * leave engine.header_index, which supplies the sizes and origins used to choose. An error stops
 * the operation, and deletions made before it stay done.
 */
#include "core/sync/backend_prune.hpp"

#include <algorithm>
#include <limits>

#include "core/error/core_error.hpp"
#include "core/format/clip_file.hpp"
#include "core/storage/sync_backend.hpp"
#include "core/sync/clip_marker.hpp"
#include "core/sync/selection_rules.hpp"

namespace kst::sync {

namespace {

bool prune_error_is(const Error& e, CoreErrorCode code) {
  const CoreError* ce = as_core_error(e);
  return ce && ce->code == code;
}

// The index answers without touching the disk. Failing that, the file in the local folder is
// measured, and a clip whose size cannot be learned counts as 0 bytes towards the budget.
std::uint64_t prune_clip_size(const SyncEngine& engine, const PruneInput& input, const std::string& name) {
  if (auto it = engine.header_index.find(name); it != engine.header_index.end()) return it->second.size;
  if (!input.clip_folder) return 0;
  std::error_code ec;
  // The error_code form reports a missing file through `ec` instead of throwing.
  const auto n = std::filesystem::file_size(*input.clip_folder / name, ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

// Stops at the maximum, since a wrapped sum would look like a small total and the budget would
// seem to be met.
std::uint64_t prune_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Deletes one clip file; an absent one counts as deleted.
Status prune_delete(SyncEngine& engine, const std::string& name) {
  Status st = storage::sync_backend_delete_clip(*engine.backend, name);
  if (!st && !prune_error_is(st.error(), CoreErrorCode::kNotFound)) return st;
  engine.header_index.erase(name);
  return {};
}

// Sequences of different devices can be equal, so the name settles ties and the order does not
// depend on the listing.
bool prune_oldest_first(const ClipFileEntry& a, const ClipFileEntry& b) {
  return a.seq != b.seq ? a.seq < b.seq : a.name < b.name;
}

}  // namespace

Result<PruneReport> sync_backend_prune(SyncEngine& engine, const PruneInput& input) {
  auto listing = storage::sync_backend_list_entries(*engine.backend);
  if (!listing) return std::move(listing).error();
  const NameSet listed(listing.value().begin(), listing.value().end());
  // Entries of files that are gone would otherwise still be offered as clips with an origin below.
  std::erase_if(engine.header_index, [&](const auto& kv) { return !listed.contains(kv.first); });

  const NameSet pinned = pinned_names_from_markers(listing.value());
  const NameSet tombstoned = engine.clip_store ? store::clip_store_tombstone_ids(*engine.clip_store) : NameSet{};
  std::vector<ClipFileEntry> candidates = clip_files_with_seq(listing.value());
  std::sort(candidates.begin(), candidates.end(), prune_oldest_first);

  // Pinned clips are never candidates for deletion here, but their bytes take up room in the
  // budget.
  std::uint64_t pinned_bytes = 0;
  std::vector<ClipFileEntry> unpinned;
  for (const auto& c : candidates) {
    if (pinned.contains(c.name)) {
      pinned_bytes = prune_add(pinned_bytes, prune_clip_size(engine, input, c.name));
    } else {
      unpinned.push_back(c);
    }
  }

  ClipIndex index;
  for (const auto& [name, facts] : engine.header_index) index[name] = store::ClipOrigin{facts.device_id, facts.seq};
  std::vector<std::optional<store::VersionVector>> states(input.peers.begin(), input.peers.end());
  // These are the clips still wanted by a peer, judged from the peers' version vectors, the
  // tombstones and the age limit.
  const NameSet held = clips_still_wanted(unpinned, index, tombstoned, states, input.now_ms, input.max_age_ms);

  PruneReport report;
  NameSet removed;
  const std::vector<std::string> own = own_clip_names(unpinned, engine.device_id);
  if (own.size() > engine.limits.history_limit) {
    // With a limit of 100 and 103 own clips, the first three are looked at. One that is held stays
    // and is counted, and no newer clip goes in its place, so the history may remain above the
    // limit.
    const std::size_t over = own.size() - engine.limits.history_limit;
    for (std::size_t i = 0; i < over; ++i) {
      if (held.contains(own[i])) {
        ++report.kept_for_members;
        continue;
      }
      KST_TRY_STATUS(prune_delete(engine, own[i]));
      removed.insert(own[i]);
      ++report.removed;
    }
  }

  std::uint64_t total = pinned_bytes;
  std::vector<std::pair<std::string, std::uint64_t>> unheld_left;
  std::vector<std::pair<std::string, std::uint64_t>> held_left;
  for (const auto& c : unpinned) {
    if (removed.contains(c.name)) continue;
    const std::uint64_t size = prune_clip_size(engine, input, c.name);
    total = prune_add(total, size);
    (held.contains(c.name) ? held_left : unheld_left).emplace_back(c.name, size);
  }
  // Deletes from the front until the total fits. With a budget of 100, a total of 130 and sizes
  // 20, 20 and 40, the first two go and the walk stops at 90.
  auto walk = [&](const std::vector<std::pair<std::string, std::uint64_t>>& names, std::uint64_t& count) -> Status {
    for (const auto& [name, size] : names) {
      if (total <= input.budget_bytes) return {};
      KST_TRY_STATUS(prune_delete(engine, name));
      total = total > size ? total - size : 0;
      ++count;
    }
    return {};
  };
  if (total > input.budget_bytes) {
    // Clips nobody waits for go first. If that is not enough, held ones go too: the budget
    // outranks what the members still want.
    KST_TRY_STATUS(walk(unheld_left, report.over_budget_unheld));
    KST_TRY_STATUS(walk(held_left, report.over_budget_held));
  }
  return report;
}

Result<std::uint64_t> sync_backend_prune_own_old(SyncEngine& engine) {
  auto listing = storage::sync_backend_list_entries(*engine.backend);
  if (!listing) return std::move(listing).error();
  std::vector<ClipFileEntry> own = own_clip_files(listing.value(), engine.device_id);
  // Pins are taken out before counting, so they neither use up the history limit nor get deleted.
  drop_pinned_candidates(own, pinned_names_from_markers(listing.value()));
  // This return also keeps the subtraction below from wrapping.
  if (own.size() <= engine.limits.history_limit) return std::uint64_t{0};
  std::sort(own.begin(), own.end(), prune_oldest_first);
  const std::size_t over = own.size() - engine.limits.history_limit;
  for (std::size_t i = 0; i < over; ++i) {
    KST_TRY_STATUS(storage::sync_backend_delete_clip(*engine.backend, own[i].name));
    engine.header_index.erase(own[i].name);
  }
  return static_cast<std::uint64_t>(over);
}

Result<std::uint64_t> sync_backend_clear_remote(SyncEngine& engine) {
  auto listing = storage::sync_backend_list_entries(*engine.backend);
  if (!listing) return std::move(listing).error();
  std::uint64_t cleared = 0;
  for (const std::string& entry : listing.value()) {
    if (entry.size() >= 4 && entry.ends_with(".pin")) {
      Status st = storage::sync_backend_delete_clip(*engine.backend, entry);
      if (!st && !prune_error_is(st.error(), CoreErrorCode::kNotFound)) return std::move(st).error();
      // Forgetting the pin here keeps the next poll from reporting its absence as a pin change.
      engine.remote_pin_names.erase(entry.substr(0, entry.size() - 4));
      continue;
    }
    // Deletion markers stay, as they are what tells the other devices that a clip is gone.
    if (entry.size() >= 4 && entry.ends_with(".del")) continue;
    // Only clip files: anything else in the folder is not ours to remove.
    if (!format::is_clip_file_name(entry)) continue;
    // The marker first: once it stands, no device's copy can bring the clip back.
    Status marked = clip_marker_put(*engine.backend, engine.keys, entry + ".del");
    // A marker that already stands serves as well, so a call that was cut short can be repeated.
    if (!marked && !prune_error_is(marked.error(), CoreErrorCode::kAlreadyExists)) return std::move(marked).error();
    KST_TRY_STATUS(storage::sync_backend_delete_clip(*engine.backend, entry));
    engine.header_index.erase(entry);
    // The local tombstone is written after the remote copy is gone, and the clip is counted last;
    // removed pins are not part of the count.
    if (engine.clip_store) KST_TRY_STATUS(store::clip_store_tombstone(*engine.clip_store, entry));
    ++cleared;
  }
  return cleared;
}

}  // namespace kst::sync
