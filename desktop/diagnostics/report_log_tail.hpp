#pragma once
// The newest part of a long text (the log, a crash text), cut so that it starts at a character
// boundary and, where cheap, at the start of a whole line.

#include <cstddef>
#include <string>
#include <string_view>

namespace kst::desktop::diagnostics {

// How far into the tail a line break is looked for.
inline constexpr std::size_t kTailLineSearchBytes = 512;

// The last `max_bytes` bytes of `text`, the start moved forward to a character boundary and then
// past the first line break when that lies within the first 512 bytes; shorter text comes whole.
std::string report_log_tail(std::string_view text, std::size_t max_bytes);

}  // namespace kst::desktop::diagnostics
