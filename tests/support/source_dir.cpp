#include "tests/support/source_dir.hpp"

// KST_SOURCE_DIR is defined for this file alone: a definition on every test file would make each
// clone's command lines differ and miss the compiler cache.
namespace kst::test {

std::filesystem::path source_dir() { return KST_SOURCE_DIR; }

}  // namespace kst::test
