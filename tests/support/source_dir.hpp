#pragma once
// The source tree the tests were built from (for tests that read the project's own files).

#include <filesystem>

namespace kst::test {

std::filesystem::path source_dir();

}  // namespace kst::test
