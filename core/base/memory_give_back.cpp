#include "core/base/memory_give_back.hpp"

#include <malloc.h>

namespace kst {

void memory_give_back() { (void)::malloc_trim(0); }

}  // namespace kst
