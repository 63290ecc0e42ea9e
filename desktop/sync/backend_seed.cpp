/*
 * Copies the history's seed rows into a sync location and gives pinned rows a pin marker when keys
 * are passed. The names listed at the start spare a put for clips already there. A failed put is
 * logged and counted, and the loop goes on with the next row.
 */
#include "desktop/sync/backend_seed.hpp"

#include <set>

#include "core/base/log.hpp"
#include "core/error/core_error.hpp"
#include "core/history/clip_rows.hpp"
#include "core/sync/clip_marker.hpp"

namespace kst::desktop::sync {

namespace {
bool seed_already_exists(const Error& e) {
  const CoreError* ce = as_core_error(e);
  return ce && ce->code == CoreErrorCode::kAlreadyExists;
}
}  // namespace

SeedCounts seed_new_backend(storage::SyncBackend& backend, ::kst::history::HistoryStore& history, std::uint64_t n,
                            const crypto::VaultKeyring* pin_keys) {
  std::set<std::string, std::less<>> present;
  // A failed listing just leaves the set empty: each clip is then put, and one already there comes
  // back as kAlreadyExists and still counts as `already`.
  if (auto listing = storage::sync_backend_list_entries(backend))
    present.insert(listing.value().begin(), listing.value().end());
  SeedCounts c;
  for (const auto& row : ::kst::history::history_clips_for_seed(history, n)) {
    if (present.contains(row.name)) {
      ++c.already;
    } else if (Status st = storage::sync_backend_put_clip(backend, row.name, row.raw); st) {
      ++c.copied;
    } else if (seed_already_exists(st.error())) {
      ++c.already;
    } else {
      log_line("error: seed clip failed: " + st.error().to_string());
      ++c.failed;
    }
    // Clips that were already there reach this step too, so their pin is still carried over.
    if (!row.pinned || pin_keys == nullptr) continue;
    if (Status pin = kst::sync::clip_marker_put(backend, *pin_keys, row.name + ".pin");
        pin || seed_already_exists(pin.error())) {
      ++c.markers;
    } else {
      log_line("error: seed pin marker failed: " + pin.error().to_string());
    }
  }
  log_fmt("seeded {} clips, {} markers to new sync backend ({} already present, {} failed)", c.copied, c.markers,
          c.already, c.failed);
  return c;
}

}  // namespace kst::desktop::sync
