#pragma once
// A random source the tests can replace, to exercise the paths where the kernel refuses. Linked
// into a test binary, this library's os_random takes the place of the program's weak one
// (core/base/os_random), so the program itself never checks for a replacement.

#include <cstdint>
#include <functional>
#include <span>

#include "core/base/os_random.hpp"

namespace kst {

using RandomSource = std::function<Status(std::span<std::uint8_t>)>;
// Every later os_random call asks `source`; an empty function restores the kernel's.
void set_random_source_for_tests(RandomSource source);

}  // namespace kst
