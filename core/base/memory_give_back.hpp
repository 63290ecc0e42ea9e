#pragma once
// Keeps the allocator from holding on to memory the program freed: its thresholds fixed at start,
// and its free pages handed back to the system after work that held large buffers for a while (a
// file's chunks on their pipeline's threads, an image's pixels). The C library keeps what its
// arenas freed for reuse, and left to itself it lets one large transfer or clip leave tens of
// megabytes mapped, unused, until the program ends.

#include <cstdint>

namespace kst {

// Blocks of this size or more (an image's pixels, a large clip's sealed forms) get a mapping of
// their own, unmapped when freed; a file's 1 MiB chunks stay below it and are reused.
inline constexpr std::uint64_t kMappedBlockBytes = std::uint64_t{2} << 20;
// A thread's arena gives back its free top once it passes this.
inline constexpr std::uint64_t kArenaTopKeptBytes = std::uint64_t{1} << 20;

// Fixes both thresholds, once at start-up. Left to itself the library raises them to the largest
// block freed so far (up to 32 MiB mapped, twice that kept), so after one large clip each thread's
// arena keeps its free top of tens of megabytes, which a trim never reaches: `malloc_trim` hands
// back the free pages inside every arena but shrinks the top of the main one only.
void memory_thresholds_fix();

// Work that held at least this much is followed by a give-back; smaller work is left alone.
inline constexpr std::uint64_t kGiveBackAfterBytes = 1u << 20;

void memory_give_back();

// Gives back at the end of the scope, when the work it guards held `bytes` or more (told at the
// start, or later, once known: declared first, it ends after what the scope allocated).
class GiveBackAtEnd {
 public:
  explicit GiveBackAtEnd(std::uint64_t bytes = 0) { held(bytes); }
  ~GiveBackAtEnd() {
    if (due_) memory_give_back();
  }
  GiveBackAtEnd(const GiveBackAtEnd&) = delete;
  GiveBackAtEnd& operator=(const GiveBackAtEnd&) = delete;
  void held(std::uint64_t bytes) { due_ = due_ || bytes >= kGiveBackAfterBytes; }

 private:
  bool due_ = false;
};

}  // namespace kst
