#pragma once
// A newly chosen sync location starts with the clips the history holds: the newest ones that may
// leave this device and every pinned one, with their pin markers.

#include <cstdint>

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
SeedCounts seed_new_backend(storage::SyncBackend& backend, ::kst::history::HistoryStore& history, std::uint64_t n);

}  // namespace kst::desktop::sync
