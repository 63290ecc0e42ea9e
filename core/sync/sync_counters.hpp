#pragma once
// Process-wide counters of clip files that the poll could not take at once, listed by name in the
// diagnostics. Atomic: the poll raises them under the engine lock, the diagnostics read them freely.

#include <atomic>
#include <cstdint>

namespace kst::sync {

struct FolderClipCounters {
  std::atomic<std::uint64_t> truncated_retries{0};
  std::atomic<std::uint64_t> undecryptable{0};
  std::atomic<std::uint64_t> given_up{0};
  std::atomic<std::uint64_t> second_copy_fetched{0};
};

FolderClipCounters& folder_clip_counters();

}  // namespace kst::sync
