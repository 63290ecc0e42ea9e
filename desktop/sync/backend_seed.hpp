#pragma once
// A newly chosen sync location starts with the clips the history holds: the newest ones that may
// leave this device and every pinned one, with their pin markers. A marker counts only when it is
// authenticated under the vault key (core/sync/clip_marker), so pin markers are written only with
// the keys at hand; without them (or with pin syncing off) none is written.

#include <cstdint>

#include "core/crypto/vault_keyring.hpp"
#include "core/history/history_db.hpp"
#include "core/storage/sync_backend.hpp"

namespace kst::desktop::sync {

struct SeedCounts {
  std::uint64_t copied = 0;
  std::uint64_t markers = 0;
  std::uint64_t already = 0;
  std::uint64_t failed = 0;
  friend bool operator==(const SeedCounts&, const SeedCounts&) = default;
};

// Never fails its caller; logs the outcome.
SeedCounts seed_new_backend(storage::SyncBackend& backend, ::kst::history::HistoryStore& history, std::uint64_t n,
                            const crypto::VaultKeyring* pin_keys);

}  // namespace kst::desktop::sync
