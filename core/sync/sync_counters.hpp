#pragma once
// Counts of clip files that the poll could not take at once, listed by name in the diagnostics.
// Part of the engine's state: raised and read under the engine lock.

#include <cstdint>

namespace kst::sync {

struct FolderClipCounters {
  std::uint64_t truncated_retries = 0;
  std::uint64_t undecryptable = 0;
  std::uint64_t given_up = 0;
  std::uint64_t second_copy_fetched = 0;
};

}  // namespace kst::sync
