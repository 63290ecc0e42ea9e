#pragma once
// Start-up's seed of the recent list from history.db: every stored clip of the newest rows read,
// opened and added to the list, oldest first, so the list and its order are those of one push per
// clip. A few helper threads open the clips (the AEAD, the header, the label, the content hash and
// the search filter are each clip's own), one reads the rows ahead of them and the caller adds the
// entries in order; a clip that does not open, or whose row has gone, is left out.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/clip/fingerprint.hpp"
#include "core/crypto/key.hpp"
#include "core/history/clip_rows.hpp"
#include "core/history/history_db.hpp"
#include "desktop/sync/recent_history.hpp"

namespace kst::desktop::sync {

// `rows` oldest first, as `history_recent_clips` lists them; `subkeys` from `clip_file_subkeys`.
// The store is read on a thread of the seed's own while the call lasts. Answers the content
// fingerprint of the newest seeded clip that `own_device` made (none: no such text or image).
std::optional<clip::Fingerprint> recent_seed_from_history(kst::history::HistoryStore& store,
                                                          std::span<const kst::history::ClipRow> rows,
                                                          const crypto::VaultKeyring& subkeys, RecentHistory& recent,
                                                          std::size_t limit, std::string_view own_device = {});

}  // namespace kst::desktop::sync
