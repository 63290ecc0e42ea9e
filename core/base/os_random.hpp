#pragma once
// The operating system's random source. A failure is reported, never papered over.

#include <cstddef>
#include <span>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst {

// Fills `out` from getrandom(2). Fails only when the kernel refuses (as "random source failed: ...").
// Defined weak: a test binary may link one in its place (core/testing/random_override) that its
// tests can make fail; the program carries only this one.
Status os_random(std::span<std::uint8_t> out);
Result<Bytes> os_random_bytes(std::size_t n);
// getrandom(2) itself, which os_random reads.
Status os_random_kernel(std::span<std::uint8_t> out);

}  // namespace kst
