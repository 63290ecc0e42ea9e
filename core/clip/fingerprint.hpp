#pragma once
// Clip fingerprints: a SHA-256 that says whether two clips hold the same content. Text is hashed
// as stored; images over their decoded pixels, so a PNG clip and a bitmap read from the clipboard
// with the same pixels compare equal, and so do two PNG files that encode them differently.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/bytes.hpp"
#include "core/crypto/key.hpp"

namespace kst::clip {

using Fingerprint = Bytes32;

// SHA-256 of "image/rgba", 0x00, width and height as u64 little-endian, then the pixel bytes as
// given (their count is not checked against the dimensions).
Fingerprint image_rgba_fingerprint(std::uint64_t width, std::uint64_t height, ByteView rgba);

// "text/plain": SHA-256 of "text/plain", 0x00 and the payload. "image/png": the image fingerprint
// of the decoded pixels, none when the PNG does not decode. Any other MIME type (compared exactly,
// so "text/plain;charset=utf-8" too): none.
std::optional<Fingerprint> clip_content_fingerprint(std::string_view mime, ByteView payload);

}  // namespace kst::clip
