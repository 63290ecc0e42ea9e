/*
 * Builds a short label from a clip's mime type and payload, choosing the form by content kind. A
 * payload that does not parse as its kind still gets a label: "[file]", "[files]" or the generic
 * form with mime type and byte count. Sizes go through clip_size_text, except in the kFile and
 * generic forms.
 */
#include "core/sync/clip_label.hpp"

#include <fmt/format.h>

#include <array>

#include "core/base/text.hpp"
#include "core/base/utf8.hpp"
#include "core/format/clip_payload.hpp"

namespace kst::sync {

namespace {

constexpr std::array<std::uint8_t, 8> kLabelPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Reads four bytes without a bounds check, so the caller must have checked the length.
std::uint32_t label_be32(ByteView p, std::size_t at) {
  return (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) | (std::uint32_t{p[at + 2]} << 8) |
         std::uint32_t{p[at + 3]};
}

}  // namespace

std::string clip_size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} bytes", bytes);
  // 1025 bytes give "2 KB"; just below the next step, 1048575 bytes give "1024 KB".
  if (bytes < 1048576) return fmt::format("{} KB", (bytes + 1023) / 1024);
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0);
}

std::optional<PngSize> png_header_size(ByteView p) {
  // 24 bytes cover the signature (0 to 7), the chunk length, the type at 12, the width at 16 and
  // the height at 20.
  if (p.size() < 24 || !std::equal(kLabelPngSignature.begin(), kLabelPngSignature.end(), p.begin())) return {};
  if (p[12] != 'I' || p[13] != 'H' || p[14] != 'D' || p[15] != 'R') return {};
  return PngSize{label_be32(p, 16), label_be32(p, 20)};
}

std::string clip_summary_label(std::string_view mime, ByteView payload) {
  switch (format::clip_content_kind(mime)) {
    case format::ClipContentKind::kPng:
      if (auto size = png_header_size(payload))
        return fmt::format("{} x {} - {}", size->width, size->height, clip_size_text(payload.size()));
      break;
    case format::ClipContentKind::kText: {
      const std::string text =
          utf8::lossy(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
      std::string label = text_truncate_chars(text, kClipLabelTextChars);
      // Fewer bytes than the full text means it was cut, so a text of exactly 80 characters gets
      // no dots.
      if (label.size() < text.size()) label += "...";
      return label;
    }
    case format::ClipContentKind::kFile: {
      auto file = format::file_payload_decode(payload);
      if (!file) return "[file]";
      return fmt::format("[file] {} ({} KB)", file.value().meta.name,
                         (std::uint64_t{file.value().length} + 1023) / 1024);
    }
    case format::ClipContentKind::kFiles: {
      auto files = format::files_payload_decode(payload);
      if (!files || files.value().empty()) return "[files]";
      const auto& list = files.value();
      if (list.size() == 1)
        return fmt::format("[file] {} ({})", list.front().entry.name, clip_size_text(list.front().entry.size));
      std::uint64_t total = 0;
      // A sum smaller than `total` has wrapped, so the total then stays at the maximum instead of
      // showing a small size.
      for (const auto& f : list) total = total + f.entry.size < total ? UINT64_MAX : total + f.entry.size;
      return fmt::format("[{} files] {}", list.size(), clip_size_text(total));
    }
    case format::ClipContentKind::kOtherText:
    case format::ClipContentKind::kOtherImage:
    case format::ClipContentKind::kOther:
      break;
  }
  return fmt::format("[{} - {} bytes]", mime, payload.size());
}

}  // namespace kst::sync
