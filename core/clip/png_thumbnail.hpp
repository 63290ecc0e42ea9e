#pragma once
// Preview thumbnails of image clips: the picture scaled down (never up) to fit a square, as PNG.

#include <cstdint>

#include "core/base/bytes.hpp"
#include "core/base/result.hpp"

namespace kst::clip {

// Decodes the PNG, averages each block of source pixels into one (aspect ratio kept, each side at
// least 1 pixel) and encodes the result. The error carries the decoder's or encoder's text.
Result<Bytes> preview_thumbnail(ByteView png, std::uint32_t max_side);

}  // namespace kst::clip
