#include "core/base/memory_give_back.hpp"

#include <malloc.h>

namespace kst {

void memory_thresholds_fix() {
  // Either call also stops the library from raising its thresholds to the largest block freed.
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlockBytes));
  (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kArenaTopKeptBytes));
}

void memory_give_back() { (void)::malloc_trim(0); }

}  // namespace kst
