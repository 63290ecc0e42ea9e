#pragma once
// Start-up's seed of the recent list from history.db: every stored clip of the newest rows read,
// opened and added to the list, oldest first, so the list and its order are those of one push per
// clip. A few helper threads open the clips (the AEAD, the header, the label, the content hash and
// the search filter are each clip's own), one reads the rows with their files ahead of them in one
// scan (`ClipSeedScan`), and the caller adds the entries in order, a batch under one lock and one
// change told; a clip that does not open is left out.

#include <cstddef>
#include <cstdint>

#include "core/crypto/key.hpp"
#include "core/history/clip_rows.hpp"
#include "core/history/history_db.hpp"
#include "desktop/sync/recent_history.hpp"

namespace kst::desktop::sync {

// The newest `count` stored clips; `subkeys` from `clip_file_subkeys`. The store is read on a
// thread of the seed's own while the call lasts.
void recent_seed_from_history(kst::history::HistoryStore& store, std::uint64_t count,
                              const crypto::VaultKeyring& subkeys, RecentHistory& recent, std::size_t limit);

}  // namespace kst::desktop::sync
