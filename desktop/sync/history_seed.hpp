#pragma once
// Start-up's seed of the recent list from history.db: every stored clip of the newest rows read,
// opened and added to the list, oldest first, so the list and its order are those of one push per
// clip. A few helper threads open the clips (the AEAD, the header, the label, the content hash and
// the search filter are each clip's own), one reads the rows with their files ahead of them in one
// scan (`ClipSeedScan`), and the caller adds the entries in order, a batch under one lock and one
// change told; a clip that does not open is left out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/clip/fingerprint.hpp"
#include "core/crypto/key.hpp"
#include "core/history/clip_rows.hpp"
#include "core/history/history_db.hpp"
#include "desktop/sync/recent_history.hpp"

namespace kst::desktop::sync {

// The newest seeded clip that this device made, as what the clipboard would hold of it: a text's
// or an image's content fingerprint, or a copy of files' `files_fingerprint`.
struct NewestOwnClip {
  std::optional<clip::Fingerprint> content;
  std::optional<crypto::Bytes32> files;
};

// One file of a copy: its name and the SHA-256 of its bytes.
struct FileDigest {
  std::string name;
  crypto::Bytes32 digest;
};
// The SHA-256 of each file's name, a zero byte and its digest, in order: the same files, whatever
// folder they are copied from.
crypto::Bytes32 files_fingerprint(std::span<const FileDigest> files);

// The newest `count` stored clips; `subkeys` from `clip_file_subkeys`. The store is read on a
// thread of the seed's own while the call lasts. Answers the newest seeded clip that `own_device`
// made (nothing in it: none).
NewestOwnClip recent_seed_from_history(kst::history::HistoryStore& store, std::uint64_t count,
                                       const crypto::VaultKeyring& subkeys, RecentHistory& recent, std::size_t limit,
                                       std::string_view own_device = {});

}  // namespace kst::desktop::sync
