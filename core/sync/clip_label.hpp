#pragma once
// The one-line label the history shows for a clip, and the size text inside it. A PNG's size is
// read from its header alone; nothing is ever decoded to label it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.hpp"

namespace kst::sync {

inline constexpr std::size_t kClipLabelTextChars = 80;

// "1023 bytes", "2 KB" (rounded up), "1.5 MB" (one decimal).
std::string clip_size_text(std::uint64_t bytes);

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Width and height from the IHDR chunk of a payload that starts with the PNG signature.
std::optional<PngSize> png_header_size(ByteView payload);

std::string clip_summary_label(std::string_view mime, ByteView payload);

}  // namespace kst::sync
