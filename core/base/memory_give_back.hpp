#pragma once
// Hands the allocator's free pages back to the system after work that held large buffers for a
// while (a file's chunks on their pipeline's threads, an image's pixels). The C library keeps
// what its arenas freed for reuse, and buffers of a megabyte or two set its thresholds so high
// that after one large transfer tens of megabytes stay mapped, unused, until the program ends.

#include <cstdint>

namespace kst {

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
