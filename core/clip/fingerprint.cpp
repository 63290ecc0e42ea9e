/*
 * Hashes a label, a zero byte and the content into one SHA-256, where the label keeps text and
 * images apart. clip_content_fingerprint picks the form by MIME type and sends a PNG through the
 * decoder to image_rgba_fingerprint, which also serves callers that already hold raw pixels. The
 * order and width of the hashed fields must stay fixed, or equal content would stop matching
 * earlier fingerprints.
 */
#include "core/clip/fingerprint.hpp"

#include <array>

#include "core/clip/png.hpp"
#include "core/crypto/sha256.hpp"
#include "core/format/clip_payload.hpp"

namespace kst::clip {

namespace {

// The text's label is its clip type: fingerprints already stored were made with these bytes.
constexpr std::string_view kFingerprintTextLabel = format::kMimeText;
constexpr std::string_view kFingerprintImageLabel = "image/rgba";
constexpr std::uint8_t kFingerprintSeparator[1] = {0};

std::array<std::uint8_t, 8> fingerprint_u64_le(std::uint64_t v) {
  std::array<std::uint8_t, 8> out{};
  // Shifting fixes the byte order whatever the machine: 258 gives 02 01 and six zero bytes.
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

}  // namespace

Fingerprint image_rgba_fingerprint(std::uint64_t width, std::uint64_t height, ByteView rgba) {
  crypto::Sha256 h;
  const auto w = fingerprint_u64_le(width);
  const auto hh = fingerprint_u64_le(height);
  // The dimensions are hashed because the same eight pixel bytes could be a 2x1 or a 1x2 image.
  h.update(as_bytes(kFingerprintImageLabel)).update(kFingerprintSeparator).update(w).update(hh).update(rgba);
  return h.finish();
}

std::optional<Fingerprint> clip_content_fingerprint(std::string_view mime, ByteView payload) {
  switch (format::clip_content_kind(mime)) {
    case format::ClipContentKind::kText: {
      crypto::Sha256 h;
      h.update(as_bytes(kFingerprintTextLabel)).update(kFingerprintSeparator).update(payload);
      return h.finish();
    }
    case format::ClipContentKind::kPng: {
      auto image = png_decode_rgba(payload);
      if (!image) return std::nullopt;
      return image_rgba_fingerprint(image->width, image->height, image->pixels);
    }
    case format::ClipContentKind::kFile:
    case format::ClipContentKind::kFiles:
    case format::ClipContentKind::kOtherText:
    case format::ClipContentKind::kOtherImage:
    case format::ClipContentKind::kOther:
      break;
  }
  return std::nullopt;
}

}  // namespace kst::clip
