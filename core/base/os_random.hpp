#pragma once
// The operating system's random source. A failure is reported, never papered over.

#include <cstddef>
#include <functional>
#include <span>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst {

// Fills `out` from getrandom(2). Fails only when the kernel refuses (as "random source failed: ...").
Status os_random(std::span<std::uint8_t> out);
Result<Bytes> os_random_bytes(std::size_t n);

// Tests replace the source to exercise failure paths; pass an empty function to restore it.
using RandomSource = std::function<Status(std::span<std::uint8_t>)>;
void set_random_source_for_tests(RandomSource source);

}  // namespace kst
